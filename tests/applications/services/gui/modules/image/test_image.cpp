// The image module: a file from the card's images or a built-in descriptor is shown at its size; a source
// that cannot be shown gives false and the magenta crossed square, read back from the panel's pixels.

#include "../module_test.h"
#include "host_drive.h"
#include "image_i.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "misuse.h"

#include <vector>

namespace {

// The load-error picture as it must look over black: '#' magenta, '.' black (its transparent pixels).
const std::vector<std::string> kCrossedSquare = {
    "#########", "##.....##", "#.#...#.#", "#..#.#..#", "#...#...#",
    "#..#.#..#", "#.#...#.#", "##.....##", "#########",
};

// The 9 x 9 pixels at (x0, y0): '#' magenta (B, G, R = 255, 0, 255), '.' black, '?' anything else.
std::vector<std::string> picture_at(const TestPanel& panel, int32_t x0, int32_t y0) {
    std::vector<std::string> rows;
    for(int32_t y = y0; y < y0 + 9; y++) {
        std::string row;
        for(int32_t x = x0; x < x0 + 9; x++) {
            const std::array<int, 3> p = panel.at(x, y);
            row +=
                p == std::array<int, 3>{255, 0, 255} ? '#' : (p == std::array<int, 3>{0, 0, 0} ? '.' : '?');
        }
        rows.push_back(row);
    }
    return rows;
}

Image* image_at(TestPanel& panel, int32_t x, int32_t y) {
    Image* image = image_alloc(module_test_screen(panel));
    widget_set_pos(image_get_base(image), x, y);
    return image;
}

const std::string kGoodFile = std::string(CARD_IMAGES_DIR) + "/checkmark_front_8x8.image";

} // namespace

TEST(Image, StartsWithoutASourceAndSizedByItsContent) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Image* image = image_at(panel, 0, 0);
        lv_obj_t* obj = module_test_obj(image_get_base(image));
        lv_obj_update_layout(obj);
        EXPECT_STREQ(lv_obj_get_class(obj)->name, "widget-image");
        EXPECT_EQ(lv_image_get_src(image->image), nullptr);
        EXPECT_EQ(image->raw_source_dsc, nullptr);
        EXPECT_EQ(image->raw_source_buffer, nullptr);
        EXPECT_EQ(lvgl_test_box(obj), "0,0 0x0");
    });
}

TEST(Image, AFileOrADescriptorIsShownAtItsSize) {
    lvgl_test_run([] {
        lv_fs_init();
        host_drive_register();
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Image* image = image_at(panel, 3, 2);
        lv_obj_t* obj = module_test_obj(image_get_base(image));
        EXPECT_TRUE(image_set_source(image, kGoodFile.c_str()));
        lv_obj_update_layout(obj);
        EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(image->image)), kGoodFile.c_str());
        EXPECT_EQ(lvgl_test_box(obj), "3,2 8x8");
        panel.refresh();
        EXPECT_FALSE(panel.black_outside(0, 0, -1, -1)); // the check mark is drawn
        EXPECT_TRUE(panel.black_outside(3, 2, 10, 9));   // within the image's box

        EXPECT_TRUE(image_set_source(image, reinterpret_cast<const char*>(&I_error_back_11x11)));
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_image_get_src(image->image), &I_error_back_11x11);
        EXPECT_EQ(lvgl_test_box(obj), "3,2 11x11");
    });
}

TEST(Image, AMissingFileGivesFalseAndShowsTheMagentaCrossedSquare) {
    lvgl_test_run([] {
        lv_fs_init();
        host_drive_register();
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Image* image = image_at(panel, 20, 4);
        lv_obj_t* obj = module_test_obj(image_get_base(image));
        ASSERT_TRUE(image_set_source(image, kGoodFile.c_str())); // replaced by the failing one
        const std::string missing = std::string(CARD_IMAGES_DIR) + "/no_such_picture.image";
        EXPECT_FALSE(image_set_source(image, missing.c_str()));
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_image_get_src(image->image), &I_load_error_9x9);
        EXPECT_EQ(lvgl_test_box(obj), "20,4 9x9");
        panel.refresh();
        EXPECT_EQ(picture_at(panel, 20, 4), kCrossedSquare);
        EXPECT_TRUE(panel.black_outside(20, 4, 28, 12));
        // A good source afterwards is shown again.
        EXPECT_TRUE(image_set_source(image, kGoodFile.c_str()));
        lv_obj_update_layout(obj);
        EXPECT_EQ(lvgl_test_box(obj), "20,4 8x8");
    });
}

TEST(Image, TheOpacityMixesThePictureWithWhatLiesBelow) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Image* image = image_at(panel, 0, 0);
        image_set_source(image, "/none.image"); // the crossed square: its top row is all magenta
        image_set_opacity(image, 128);
        panel.refresh();
        EXPECT_EQ(panel.at(4, 0), panel.over_black(255, 0, 255, 128));
        EXPECT_EQ(panel.at(1, 4), (std::array<int, 3>{0, 0, 0}));
    });
}

TEST(Image, DeletingImagesGivesBackTheirMemory) {
    lvgl_test_run([] {
        lv_fs_init();
        host_drive_register();
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        auto round = [&] {
            Image* a = image_at(panel, 0, 0);
            image_set_source(a, kGoodFile.c_str());
            Image* b = image_at(panel, 0, 0);
            image_set_source(b, "/none.image");
            image_free(a);
            image_free(b);
        };
        module_test_screen(panel); // its styles stay: counted from after they are set
        const size_t heap = xPortGetFreeHeapSize();
        for(int i = 0; i < 10; i++) {
            round();
        }
        EXPECT_EQ(xPortGetFreeHeapSize(), heap);
    });
}

class ImageMisuse : public MisuseTest {};

TEST_P(ImageMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageMisuse,
                         testing::Values(MisuseCase{"NullSource",
                                                    [] {
                                                        lv_init();
                                                        static TestPanel* panel =
                                                            new TestPanel(LV_COLOR_FORMAT_RGB888, kPanelWidth,
                                                                          kPanelHeight);
                                                        image_set_source(image_at(*panel, 0, 0), nullptr);
                                                    }},
                                         MisuseCase{"NullImage",
                                                    [] { image_set_source(nullptr, "/a.image"); }},
                                         MisuseCase{"NullParent", [] { image_alloc(nullptr); }}),
                         misuse_case_name);
