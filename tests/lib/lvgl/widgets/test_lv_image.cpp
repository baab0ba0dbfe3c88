// The image widget on the device's two displays (72x16 RGB888, 160x80 L8): its source rules, its size,
// and the pixels it draws, compared with the blend rules applied by hand.
#include "image_assets.h"
#include "image_test_drive.h"
#include "image_widget_support.h"
#include "core/memmgr.h"
#include "host_drive.h"
#include "lvgl_addons/assets/builtin_images.h"

#include <cstring>
#include <string>

namespace {

struct PanelFormat {
    const char* name;
    lv_color_format_t cf;
    int32_t w, h;
};
const PanelFormat kPanels[] = {{"RGB888 72x16", LV_COLOR_FORMAT_RGB888, 72, 16},
                               {"L8 160x80", LV_COLOR_FORMAT_L8, 160, 80}};

lv_obj_t* image_at(lv_obj_t* parent, int32_t x, int32_t y, const void* src) {
    lv_obj_t* img = lv_image_create(parent);
    lv_obj_set_pos(img, x, y);
    lv_image_set_src(img, src);
    return img;
}

// Every pixel of the image's box shows the asset's palette colour over black, the rest stays black.
void expect_asset_at(const TestPanel& p, const ImageAsset& asset, int32_t x0, int32_t y0) {
    const int32_t w = (int32_t)asset.rows[0].size();
    const int32_t h = (int32_t)asset.rows.size();
    for(int32_t y = 0; y < h; y++) {
        for(int32_t x = 0; x < w; x++) {
            const uint32_t c = asset.palette[image_asset_index(asset, (uint32_t)x, (uint32_t)y)];
            EXPECT_EQ(p.at(x0 + x, y0 + y), p.over_black((int)(c >> 16 & 0xFF), (int)(c >> 8 & 0xFF),
                                                         (int)(c & 0xFF), (int)(c >> 24)))
                << asset.name << " at " << x << "," << y;
        }
    }
    EXPECT_TRUE(p.black_outside(x0, y0, x0 + w - 1, y0 + h - 1)) << asset.name;
}

const ImageAsset& asset_named(const char* name) {
    for(const ImageAsset& a : image_assets()) {
        if(a.name == name) {
            return a;
        }
    }
    throw std::invalid_argument(name);
}

} // namespace

TEST(LvImage, TheBuiltInIconsAreDrawnAtTheirPlaceOnBothDisplays) {
    const std::pair<const char*, const lv_image_dsc_t*> icons[] = {
        {"I_install_back_12x12", &I_install_back_12x12},
        {"I_error_back_11x11", &I_error_back_11x11},
        {"I_error_front_8x8", &I_error_front_8x8},
        {"I_load_error_9x9", &I_load_error_9x9},
    };
    for(const PanelFormat& f : kPanels) {
        for(const auto& icon : icons) {
            SCOPED_TRACE(std::string(f.name) + " " + icon.first);
            image_test_run([&] {
                TestPanel p(f.cf, f.w, f.h);
                lv_obj_t* img = image_at(p.black_screen(), 5, 2, icon.second);
                p.refresh();
                EXPECT_EQ(lv_obj_get_width(img), (int32_t)icon.second->header.w);
                EXPECT_EQ(lv_obj_get_height(img), (int32_t)icon.second->header.h);
                expect_asset_at(p, asset_named(icon.first), 5, 2);
            });
        }
    }
}

TEST(LvImage, TheCardsImageFilesAreDrawnAtTheirPlaceOnBothDisplays) {
    for(const PanelFormat& f : kPanels) {
        for(const char* name : {"checkmark_front_8x8", "checkmark_back_11x11"}) {
            SCOPED_TRACE(std::string(f.name) + " " + name);
            image_test_run([&] {
                lv_fs_init();
                host_drive_register();
                TestPanel p(f.cf, f.w, f.h);
                const std::string path = std::string(CARD_IMAGES_DIR) + "/" + name + ".image";
                image_at(p.black_screen(), 7, 3, path.c_str());
                p.refresh();
                expect_asset_at(p, asset_named(name), 7, 3);
            });
        }
    }
}

TEST(LvImage, ARefusedSourceLeavesNoSourceAndSizeZero) {
    image_test_run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        TestImage good(LV_COLOR_FORMAT_ARGB8888, 2, 3, 8, std::vector<uint8_t>(24, 0xFF));
        std::vector<uint8_t> file =
            image_header_bytes(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_ARGB8888, 0, 2, 3, 8);
        file.resize(file.size() + 24, 0xFF);
        drive.files["/img/good.image"] = file;
        drive.files["/img/good.bin"] = file; // the same bytes under a name the decoder does not take
        drive.files["/img/short.image"] = std::vector<uint8_t>(file.begin(), file.end() - 1);
        TestImage zero_width(LV_COLOR_FORMAT_ARGB8888, 0, 3, 8, std::vector<uint8_t>(24, 0xFF));
        TestImage compressed(LV_COLOR_FORMAT_ARGB8888, 2, 3, 8, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        compressed.dsc.header.flags = LV_IMAGE_FLAGS_COMPRESSED;
        const struct {
            const char* name;
            const void* src;
        } refused[] = {
            {"missing file", "/img/none.image"},
            {".bin file", "/img/good.bin"},
            {"short file", "/img/short.image"},
            {"zero width", &zero_width.dsc},
            {"compressed", &compressed.dsc},
            {"symbol", "\xEF\x80\x8C"},
            {"null", nullptr},
        };
        TestPanel p(LV_COLOR_FORMAT_RGB888, 72, 16);
        lv_obj_t* scr = p.black_screen();
        for(const auto& r : refused) {
            SCOPED_TRACE(r.name);
            for(const void* before : {(const void*)&good.dsc, (const void*)"/img/good.image"}) {
                lv_obj_t* img = image_at(scr, 1, 1, before);
                lv_obj_update_layout(img);
                ASSERT_NE(lv_image_get_src(img), nullptr);
                ASSERT_EQ(lv_obj_get_width(img), 2);
                p.refresh();
                ASSERT_EQ(p.at(1, 1), (std::array<int, 3>{255, 255, 255}));
                lv_image_set_src(img, r.src);
                EXPECT_EQ(lv_image_get_src(img), nullptr);
                EXPECT_EQ(lv_obj_get_self_width(img), 0);
                EXPECT_EQ(lv_obj_get_self_height(img), 0);
                lv_obj_update_layout(img);
                EXPECT_EQ(lv_obj_get_width(img), 0);
                EXPECT_EQ(lv_obj_get_height(img), 0);
                // The old picture is gone from the screen.
                p.refresh();
                EXPECT_TRUE(p.black_outside(0, 0, -1, -1));
                lv_obj_delete(img);
            }
        }
    });
}

TEST(LvImage, ADescriptorIsKeptByAddressAPathAsACopy) {
    image_test_run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        std::vector<uint8_t> file = image_header_bytes(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 0, 3, 2, 3);
        file.insert(file.end(), {10, 20, 30, 40, 50, 60});
        drive.files["/img/grey.image"] = file;
        TestPanel p(LV_COLOR_FORMAT_L8, 160, 80);
        lv_obj_t* img = lv_image_create(p.black_screen());
        TestImage dsc(LV_COLOR_FORMAT_L8, 3, 2, 3, {1, 2, 3, 4, 5, 6});
        lv_image_set_src(img, &dsc.dsc);
        EXPECT_EQ(lv_image_get_src(img), &dsc.dsc);
        EXPECT_EQ(lv_image_src_get_type(lv_image_get_src(img)), LV_IMAGE_SRC_VARIABLE);

        char path[32];
        strcpy(path, "/img/grey.image");
        lv_image_set_src(img, path);
        const void* kept = lv_image_get_src(img);
        EXPECT_NE(kept, (const void*)path);
        EXPECT_STREQ((const char*)kept, "/img/grey.image");
        EXPECT_EQ(lv_image_src_get_type(kept), LV_IMAGE_SRC_FILE);
        // The caller's text is its own again: the image still reads its file.
        strcpy(path, "/img/other.image");
        p.refresh();
        const int grey[] = {10, 20, 30, 40, 50, 60};
        for(int i = 0; i < 6; i++) {
            EXPECT_EQ(p.at(i % 3, i / 3)[0], grey[i]);
        }
        // The image's own path set again: copied before the old copy is freed.
        lv_image_set_src(img, lv_image_get_src(img));
        EXPECT_STREQ((const char*)lv_image_get_src(img), "/img/grey.image");
        EXPECT_EQ(lv_obj_get_self_width(img), 3);
    });
}

TEST(LvImage, PathCopiesAndDrawBuffersGoBackToTheHeap) {
    image_test_run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        std::vector<uint8_t> file = image_header_bytes(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 0, 2, 1, 2);
        file.insert(file.end(), {10, 20});
        drive.files["/a.image"] = file;
        drive.files["/b.image"] = file;
        TestPanel p(LV_COLOR_FORMAT_L8, 160, 80);
        lv_obj_t* scr = p.black_screen();
        p.refresh();
        const size_t free_before = xPortGetFreeHeapSize();
        lv_obj_t* img = lv_image_create(scr);
        // Each path replaces the copy of the one before; a descriptor and a refused source free it too.
        for(const void* src :
            {(const void*)"/a.image", (const void*)"/b.image", (const void*)&I_load_error_9x9,
             (const void*)"/a.image", (const void*)"/none.image", (const void*)"/b.image"}) {
            lv_image_set_src(img, src);
            p.refresh(); // a file is loaded and freed again by each draw
        }
        EXPECT_EQ(p.at(0, 0)[0], 10);
        lv_obj_delete(img);
        p.refresh();
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
    });
}

TEST(LvImage, TheSizeFollowsTheSourceAndTheImageSitsInTheContentArea) {
    image_test_run([] {
        TestPanel p(LV_COLOR_FORMAT_RGB888, 72, 16);
        lv_obj_t* scr = p.black_screen();
        lv_obj_t* img = image_at(scr, 4, 0, &I_load_error_9x9);
        lv_obj_set_style_pad_left(img, 2, 0);
        lv_obj_set_style_pad_right(img, 3, 0);
        lv_obj_set_style_pad_top(img, 2, 0);
        lv_obj_set_style_pad_bottom(img, 3, 0);
        p.refresh();
        // Sized by its content: the image and the paddings, the picture at the content area's origin.
        EXPECT_EQ(lv_obj_get_width(img), 9 + 5);
        EXPECT_EQ(lv_obj_get_height(img), 9 + 5);
        expect_asset_at(p, asset_named("I_load_error_9x9"), 6, 2);
        // A larger source lays the image out again and is drawn whole; a smaller one leaves nothing of the
        // old behind.
        lv_image_set_src(img, &I_install_back_12x12);
        p.refresh();
        EXPECT_EQ(lv_obj_get_width(img), 12 + 5);
        expect_asset_at(p, asset_named("I_install_back_12x12"), 6, 2);
        lv_image_set_src(img, &I_error_front_8x8);
        p.refresh();
        EXPECT_EQ(lv_obj_get_height(img), 8 + 5);
        expect_asset_at(p, asset_named("I_error_front_8x8"), 6, 2);
        // A fixed size larger than the picture: centred in the content area (15 - 8 = 7 columns and
        // 11 - 8 = 3 rows left, the odd one right and below: 3 and 1 before).
        lv_obj_set_size(img, 20, 16);
        p.refresh();
        expect_asset_at(p, asset_named("I_error_front_8x8"), 4 + 2 + 3, 0 + 2 + 1);
    });
}

TEST(LvImage, ImageOpacityParentOpacityAndRecolourApply) {
    // A white opaque 2 x 1 picture over black.
    struct Case {
        const char* name;
        lv_opa_t image_opa, parent_opa;
        lv_color_t recolor;
        lv_opa_t recolor_opa;
        int r, g, b, a; // the colour and opacity it is blended with
    };
    const Case cases[] = {
        {"image opa 51", 51, 255, lv_color_black(), 0, 255, 255, 255, 51},
        // mix(51, 128) = (51 * 128 + 127) / 255 = 26
        {"image opa 51 under a parent at 128", 51, 128, lv_color_black(), 0, 255, 255, 255, 26},
        // (0 * 204 + 255 * 51 + 127) / 255 = 51 in green and blue
        {"recoloured red at 204", 255, 255, lv_color_make(255, 0, 0), 204, 255, 51, 51, 255},
        {"recolour at 0 changes nothing", 255, 255, lv_color_make(255, 0, 0), 0, 255, 255, 255, 255},
    };
    for(const PanelFormat& f : kPanels) {
        for(const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + " " + c.name);
            image_test_run([&] {
                TestPanel p(f.cf, f.w, f.h);
                TestImage white(LV_COLOR_FORMAT_ARGB8888, 2, 1, 8, std::vector<uint8_t>(8, 0xFF));
                lv_obj_t* parent = plain_box(p.black_screen(), 10, 4, 10, 10);
                lv_obj_set_style_opa(parent, c.parent_opa, 0);
                lv_obj_t* img = image_at(parent, 1, 1, &white.dsc);
                lv_obj_set_style_image_opa(img, c.image_opa, 0);
                lv_obj_set_style_image_recolor(img, c.recolor, 0);
                lv_obj_set_style_image_recolor_opa(img, c.recolor_opa, 0);
                p.refresh();
                EXPECT_EQ(p.at(11, 5), p.over_black(c.r, c.g, c.b, c.a));
                EXPECT_EQ(p.at(12, 5), p.over_black(c.r, c.g, c.b, c.a));
                EXPECT_TRUE(p.black_outside(11, 5, 12, 5));
            });
        }
    }
}

TEST(LvImage, ASmallerParentClipsThePicture) {
    for(const PanelFormat& f : kPanels) {
        SCOPED_TRACE(f.name);
        image_test_run([&] {
            TestPanel p(f.cf, f.w, f.h);
            // A 9 x 9 picture at (-2, 1) in a 5 x 5 parent at (10, 3): columns 2..6 of rows 0..3 show, at
            // (10..14, 4..7).
            lv_obj_t* parent = plain_box(p.black_screen(), 10, 3, 5, 5);
            image_at(parent, -2, 1, &I_load_error_9x9);
            p.refresh();
            const ImageAsset& asset = asset_named("I_load_error_9x9");
            for(int32_t y = 0; y < 4; y++) {
                for(int32_t x = 2; x < 7; x++) {
                    const uint32_t c = asset.palette[image_asset_index(asset, (uint32_t)x, (uint32_t)y)];
                    EXPECT_EQ(p.at(8 + x, 4 + y), p.over_black((int)(c >> 16 & 0xFF), (int)(c >> 8 & 0xFF),
                                                               (int)(c & 0xFF), (int)(c >> 24)));
                }
            }
            EXPECT_TRUE(p.black_outside(10, 4, 14, 7));
        });
    }
}
