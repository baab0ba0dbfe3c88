// The GUI assets the demo device carries (demo_assets.h), read as the firmware reads them: both fonts by
// the binary font loader, both checkmarks by the image decoder, both spinners by the animation decoder,
// frame after frame, against the pictures they were made from.

#include "demo_assets.h"
#include "demo_spinner.h"

#include "anim_encoder.h"
#include "anim_file/anim_file.h"
#include "host_drive.h"
#include "image_assets.h"
#include "lvgl_addons/fonts/builtin_fonts.h"
#include "lvgl_test_run.h"
#include "png_image.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kShared = "apps_assets/shared/";

std::vector<uint8_t> asset(const std::string& path) {
    for(size_t i = 0; i < demo_asset_count; i++) {
        if(path == demo_assets[i].path) {
            return std::vector<uint8_t>(demo_assets[i].data, demo_assets[i].data + demo_assets[i].size);
        }
    }
    ADD_FAILURE() << path << " is not among the demo assets";
    return {};
}

// The asset written into `folder` under its file name, for the readers that open files.
std::string asset_file(const std::string& folder, const std::string& path) {
    const std::string file = folder + "/" + path.substr(path.rfind('/') + 1);
    const std::vector<uint8_t> data = asset(path);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), (long)data.size());
    return file;
}

TEST(DemoAssets, TheTableHoldsTheSixAssetsAtTheirCardPaths) {
    std::set<std::string> paths;
    for(size_t i = 0; i < demo_asset_count; i++) {
        EXPECT_GT(demo_assets[i].size, 0u) << demo_assets[i].path;
        paths.insert(demo_assets[i].path);
    }
    const std::set<std::string> expected = {
        kShared + "fonts/vesk_bold_10.font",           kShared + "fonts/vesk_regular_14.font",
        kShared + "images/checkmark_front_8x8.image",  kShared + "images/checkmark_back_11x11.image",
        kShared + "animations/spinner_front_8x8.anim", kShared + "animations/spinner_back_16x16.anim",
    };
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(demo_asset_count, expected.size()) << "a path is in the table twice";
}

// Each font has exactly the built-in fonts' letters, anti-aliased glyphs (4 bits per pixel: 16 grey levels
// on the back display), capital letters as tall as the number in its name, and sets a line of text larger
// than the largest built-in font does.
TEST(DemoAssets, FontsLoadWithTheBuiltInLettersAndMeasureText) {
    const std::string folder = make_temp_folder("demo-fonts");
    const struct {
        std::string name;
        uint16_t cap_height;
    } fonts[] = {{"vesk_bold_10", 10}, {"vesk_regular_14", 14}};
    std::map<std::string, std::string> files;
    for(const auto& f : fonts) {
        files[f.name] = asset_file(folder, kShared + "fonts/" + f.name + ".font");
    }
    lvgl_test_run([&] {
        host_drive_register();
        const char* text = "Restarting device";
        lv_point_t builtin_size;
        lv_text_get_size(&builtin_size, text, &lv_font_vesk_regular_9, 0, 0, 0, LV_TEXT_FLAG_EXPAND);
        int32_t previous_width = builtin_size.x;
        for(const auto& f : fonts) {
            SCOPED_TRACE(f.name);
            lv_font_t* font = lv_binfont_create(files[f.name].c_str());
            ASSERT_NE(font, nullptr);
            uint32_t letters = 0;
            for(uint32_t cp = 0x20; cp <= 0xFFFF; cp++) {
                lv_font_glyph_dsc_t card, builtin;
                const bool in_card = lv_font_get_glyph_dsc(font, &card, cp, 0);
                ASSERT_EQ(in_card, lv_font_get_glyph_dsc(&lv_font_vesk_regular_5, &builtin, cp, 0))
                    << "U+" << std::hex << cp;
                letters += in_card;
            }
            EXPECT_EQ(letters, 237u);

            lv_font_glyph_dsc_t h, o;
            ASSERT_TRUE(lv_font_get_glyph_dsc(font, &h, 'H', 0));
            EXPECT_EQ(h.box_h, f.cap_height);
            EXPECT_EQ(h.ofs_y, 0) << "H stands on the base line";
            ASSERT_TRUE(lv_font_get_glyph_dsc(font, &o, 'O', 0));
            EXPECT_EQ(o.format, LV_FONT_GLYPH_FORMAT_A4);
            std::vector<uint8_t> bitmap((size_t)o.box_w * o.box_h);
            ASSERT_NE(lv_font_get_glyph_bitmap(&o, bitmap.data()), nullptr);
            std::set<uint8_t> levels(bitmap.begin(), bitmap.end());
            EXPECT_TRUE(levels.count(0) && levels.count(255)) << "O has empty and full pixels";
            EXPECT_GE(levels.size(), 6u) << "O's round edges are drawn in grey levels";

            lv_point_t size;
            lv_text_get_size(&size, text, font, 0, 0, 0, LV_TEXT_FLAG_EXPAND);
            EXPECT_EQ(size.y, lv_font_get_line_height(font));
            EXPECT_GT(size.y, builtin_size.y);
            EXPECT_GT(size.x, previous_width) << "wider than the built-in 9 and, for 14, than the bold 10";
            previous_width = size.x;
            lv_binfont_destroy(font);
        }
    });
    remove_folder(folder);
}

// Decoded by the graphics layer, every pixel of each checkmark is its pixel map's palette colour.
TEST(DemoAssets, CheckmarksDecodeToTheirPixelMaps) {
    const std::string folder = make_temp_folder("demo-images");
    std::map<std::string, std::string> files;
    for(const ImageAsset& a : image_assets()) {
        if(!a.built_in) {
            files[a.name] = asset_file(folder, kShared + "images/" + a.name + ".image");
        }
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("checkmark_front_8x8") && files.count("checkmark_back_11x11"));
    lvgl_test_run([&] {
        host_drive_register();
        for(const ImageAsset& a : image_assets()) {
            if(a.built_in) {
                continue;
            }
            SCOPED_TRACE(a.name);
            lv_image_decoder_dsc_t dsc;
            ASSERT_EQ(lv_image_decoder_open(&dsc, files[a.name].c_str()), LV_RESULT_OK);
            const uint32_t width = (uint32_t)a.rows[0].size();
            ASSERT_EQ(dsc.header.w, width);
            ASSERT_EQ(dsc.header.h, a.rows.size());
            std::vector<lv_color32_t> row(width);
            uint32_t ink = 0;
            for(uint32_t y = 0; y < a.rows.size(); y++) {
                ASSERT_EQ(lv_image_decoder_read_row(&dsc, (int32_t)y, row.data()), LV_RESULT_OK);
                for(uint32_t x = 0; x < width; x++) {
                    const lv_color32_t& p = row[x];
                    const uint32_t argb =
                        (uint32_t)p.alpha << 24 | (uint32_t)p.red << 16 | (uint32_t)p.green << 8 | p.blue;
                    EXPECT_EQ(argb, a.palette[image_asset_index(a, x, y)]) << x << "," << y;
                    ink += p.alpha == 255;
                }
            }
            EXPECT_GE(ink, width) << "a stroke at least as long as the picture is wide";
            lv_image_decoder_close(&dsc);
        }
    });
    remove_folder(folder);
}

struct MemFile {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

const AnimFileSource mem_source = {
    [](void* c, void* buffer, size_t size) -> size_t {
        MemFile* f = static_cast<MemFile*>(c);
        const size_t n = f->pos < f->bytes.size() ? std::min(size, f->bytes.size() - f->pos) : 0;
        memcpy(buffer, f->bytes.data() + f->pos, n);
        f->pos += n;
        return n;
    },
    [](void* c, uint32_t offset) -> bool {
        MemFile* f = static_cast<MemFile*>(c);
        f->pos = offset;
        return offset <= f->bytes.size();
    },
    [](void* c) -> uint64_t { return static_cast<MemFile*>(c)->bytes.size(); },
    [](void*) {},
};

// The frames anim-encode was given, as the file's colour format keeps them.
std::vector<std::vector<AnimPixel>> drawn_frames(const std::string& name, AnimFileColorFormat format,
                                                 uint32_t count) {
    std::vector<std::vector<AnimPixel>> frames;
    for(uint32_t i = 0; i < count; i++) {
        char file[64];
        snprintf(file, sizeof(file), "/frames/%s/frame_%02u.png", name.c_str(), i);
        PngImage png;
        std::string error;
        EXPECT_TRUE(png_image_read_rgba(DEMO_ASSETS_DIR + std::string(file), &png, &error)) << error;
        std::vector<AnimPixel> pixels;
        for(size_t p = 0; p + 3 < png.data.size(); p += 4) {
            const uint8_t* c = &png.data[p];
            pixels.push_back(anim_encode_quantize(format, (uint32_t)c[3] << 24 | (uint32_t)c[0] << 16 |
                                                              (uint32_t)c[1] << 8 | c[2]));
        }
        frames.push_back(pixels);
    }
    return frames;
}

// Each spinner plays its frames as drawn, says which is the last, stops there by itself and, looped as the
// animation player loops it, starts again from the whole first frame. The front is in colour with alpha,
// the back in the OLED's grey levels; one turn lasts about a second.
TEST(DemoAssets, SpinnersDecodeFrameByFrameAndLoop) {
    const struct {
        std::string name;
        uint32_t size;
        AnimFileColorFormat format;
    } spinners[] = {
        {"spinner_front_8x8", 8, AnimFileColorFormatBgra8888},
        {"spinner_back_16x16", 16, AnimFileColorFormatGray4},
    };
    for(const auto& s : spinners) {
        SCOPED_TRACE(s.name);
        MemFile file{asset(kShared + "animations/" + s.name + ".anim")};
        ASSERT_GE(file.bytes.size(), (size_t)ANIM_FILE_HEADER_SIZE);
        EXPECT_EQ(file.bytes[11], s.format);
        const uint32_t frames = file.bytes[30] | file.bytes[31] << 8;
        const std::vector<std::vector<AnimPixel>> drawn = drawn_frames(s.name, s.format, frames);
        lvgl_test_run([&] {
            AnimFile* anim = anim_file_alloc_source(&mem_source, &file, AnimFileOptionNone);
            ASSERT_NE(anim, nullptr);
            const AnimFileInfo info = anim_file_info(anim);
            EXPECT_EQ(info.width, s.size);
            EXPECT_EQ(info.height, s.size);
            ASSERT_GE(info.frames, 8u);
            ASSERT_LE(info.frames, 12u);
            ASSERT_GT(info.fps, 0u);
            const double turn = (double)info.frames / (double)info.fps;
            EXPECT_TRUE(turn >= 0.5 && turn <= 1.5) << turn << " s a turn";
            std::vector<AnimPixel> out(s.size * s.size, 0x12345678u);
            anim_file_set_out_buf(anim, s.size, s.size, out.data());
            for(uint32_t i = 0; i < info.frames; i++) {
                const AnimFileFrameInfo f = anim_file_frame(anim);
                EXPECT_EQ(f.flags & AnimFileFrameFlagError, 0u) << "frame " << i;
                EXPECT_EQ((f.flags & AnimFileFrameFlagLast) != 0, i + 1 == info.frames) << "frame " << i;
                EXPECT_EQ(out, drawn[i]) << "frame " << i;
            }
            EXPECT_NE(anim_file_frame(anim).flags & AnimFileFrameFlagFinished, 0u);
            EXPECT_EQ(out, drawn.back()) << "a finished animation keeps its last frame";

            ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "default"));
            for(uint32_t i = 0; i < 2 * info.frames; i++) {
                const AnimFileFrameInfo f = anim_file_frame(anim);
                EXPECT_EQ(f.flags & AnimFileFrameFlagError, 0u) << "frame " << i;
                if(i == info.frames) {
                    EXPECT_NE(f.flags & AnimFileFrameFlagLooping, 0u);
                }
                EXPECT_EQ(out, drawn[i % info.frames]) << "looped frame " << i;
            }
            anim_file_free(anim);
        });
    }
}

// The drawing itself: the ink sits on the ring in the dots' colour, and its centre of weight turns clockwise
// by one position per frame, the last frame leading into the first; in frame 0 the head is at the top, so
// the tail's weight lies just left of it.
TEST(DemoAssets, SpinnerFramesTurnClockwiseOnTheRing) {
    const DemoSpinner geometries[] = {{8, 8, 0x16A34A, false}, {16, 12, 0xFFFFFF, true}};
    for(const DemoSpinner& s : geometries) {
        SCOPED_TRACE(std::to_string(s.size) + " px, " + std::to_string(s.frames) + " frames");
        const double c = s.size / 2.0, pi = std::acos(-1.0), step = 360.0 / s.frames;
        std::vector<double> angles;
        for(uint32_t f = 0; f < s.frames; f++) {
            const std::vector<uint32_t> px = demo_spinner_frame(s, f);
            double sx = 0, sy = 0, total = 0;
            for(uint32_t y = 0; y < s.size; y++) {
                for(uint32_t x = 0; x < s.size; x++) {
                    const uint32_t p = px[y * s.size + x];
                    // Coverage: the alpha, or the scaled colour over opaque black.
                    const double w = s.opaque ? (double)(p & 0xFF) / (s.rgb & 0xFF) : (p >> 24) / 255.0;
                    if(!s.opaque && p != 0) {
                        EXPECT_EQ(p & 0xFFFFFFu, s.rgb) << "the dots keep their colour";
                    }
                    const double dx = x + 0.5 - c, dy = y + 0.5 - c;
                    if(w > 0) {
                        const double r = std::sqrt(dx * dx + dy * dy);
                        EXPECT_TRUE(r > s.size * 0.15 && r < s.size * 0.5)
                            << "ink off the ring at " << x << "," << y << " in frame " << f;
                    }
                    sx += w * dx;
                    sy += w * dy;
                    total += w;
                }
            }
            ASSERT_GT(total, 0.0) << "frame " << f << " is empty";
            angles.push_back(std::atan2(sx, -sy) * 180 / pi); // 0 degrees up, 90 to the right
        }
        EXPECT_TRUE(angles[0] < 0 && angles[0] > -2 * step) << angles[0];
        for(uint32_t f = 0; f < s.frames; f++) {
            const double turned = std::remainder(angles[(f + 1) % s.frames] - angles[f], 360.0);
            EXPECT_NEAR(turned, step, step / 4) << "from frame " << f;
        }
    }
}

} // namespace
