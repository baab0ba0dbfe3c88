#include "golden.h"

#include "led_matrix_model.h"
#include "panel_pictures.h"
#include "ssd1320_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

constexpr unsigned kScale = 4;

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

std::string describe(bool front, int x, int y, const uint8_t* want, const uint8_t* got) {
    char text[160];
    snprintf(text, sizeof text, "%s pixel (%d, %d): golden %02X%02X%02X, shown %02X%02X%02X",
             front ? "front" : "back", x, y, want[0], want[1], want[2], got[0], got[1], got[2]);
    return text;
}

} // namespace

void golden_expect(const std::string& name) {
    const PngImage now = panel_pictures_compose(panel_pictures_now(), kScale);
    const std::string source = env("UPDATER_SOURCE_DIR");
    ASSERT_FALSE(source.empty()) << "UPDATER_SOURCE_DIR is not set (the tests' ctest entry sets it)";
    const std::string golden_path = source + "/tests/goldens/" + name + ".png";
    std::string error;
    if(env("UPDATER_UPDATE_GOLDENS") == "1") {
        std::filesystem::create_directories(std::filesystem::path(golden_path).parent_path());
        ASSERT_TRUE(png_image_write(golden_path, now, &error)) << error;
        return;
    }
    PngImage golden;
    const bool read = png_image_read_rgba(golden_path, &golden, &error);
    bool same = read && golden.width == now.width && golden.height == now.height;
    std::string first;
    size_t differing = 0;
    if(same) {
        const auto compare = [&](bool front, int w, int h) {
            for(int y = 0; y < h; y++) {
                for(int x = 0; x < w; x++) {
                    uint32_t px, py;
                    panel_pictures_origin(front, x, y, kScale, &px, &py);
                    const uint8_t* want = &golden.data[((size_t)py * golden.width + px) * 4];
                    const uint8_t* got = &now.data[((size_t)py * now.width + px) * 3];
                    if(want[0] != got[0] || want[1] != got[1] || want[2] != got[2]) {
                        if(differing++ == 0) {
                            first = describe(front, x, y, want, got);
                        }
                    }
                }
            }
        };
        compare(true, LED_MATRIX_WIDTH, LED_MATRIX_HEIGHT);
        compare(false, SSD1320_MODEL_WIDTH, SSD1320_MODEL_HEIGHT);
        same = differing == 0;
    }
    if(same) {
        return;
    }
    const std::string seen_path = env("UPDATER_BINARY_DIR") + "/goldens/" + name + ".png";
    std::filesystem::create_directories(std::filesystem::path(seen_path).parent_path());
    png_image_write(seen_path, now);
    if(!read) {
        ADD_FAILURE() << "no golden " << golden_path << " (" << error << "); what the panels show is in "
                      << seen_path
                      << ": look at it, then run with UPDATER_UPDATE_GOLDENS=1 to make it the golden";
    } else if(differing == 0) {
        ADD_FAILURE() << "golden " << golden_path << " is " << golden.width << " x " << golden.height
                      << ", the picture " << now.width << " x " << now.height;
    } else {
        ADD_FAILURE() << "the panels differ from " << golden_path << " in " << differing
                      << " pixels, first the " << first << "; what they show is in " << seen_path;
    }
}
