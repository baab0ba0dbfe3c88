// The run's animation, decoded again with libwebp's own animation decoder: every frame's pixels as given,
// each for its real duration, a long one shortened and marked, one too short to show left out.

#include "screen_animation.h"

#include "led_matrix_model.h"
#include "panel_pictures.h"
#include "ssd1320_model.h"
#include "temp_folder.h"

#include <webp/demux.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

PngImage frame(uint8_t front, uint8_t back) {
    PanelPictures p;
    p.front_rgb.assign(LED_MATRIX_WIDTH * LED_MATRIX_HEIGHT * 3, front);
    p.back_grey.assign(SSD1320_MODEL_WIDTH * SSD1320_MODEL_HEIGHT, back);
    // One odd pixel on each panel, so that a frame is more than two flat areas.
    p.front_rgb[3 * 77] = 0xFF;
    p.back_grey[160 * 40 + 80] = 0x11;
    return panel_pictures_compose(p, 2);
}

struct Decoded {
    std::vector<std::vector<uint8_t>> rgba;
    std::vector<int> end_ms;
};

Decoded decode(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    Decoded d;
    if(!dec) {
        ADD_FAILURE() << path << " does not decode";
        return d;
    }
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(dec, &info);
    while(WebPAnimDecoderHasMoreFrames(dec)) {
        uint8_t* buf = nullptr;
        int ts = 0;
        WebPAnimDecoderGetNext(dec, &buf, &ts);
        d.rgba.emplace_back(buf, buf + (size_t)info.canvas_width * info.canvas_height * 4);
        d.end_ms.push_back(ts);
    }
    WebPAnimDecoderDelete(dec);
    return d;
}

// Pixels of `rgba` that differ from `rgb`, as (x, y).
std::vector<std::pair<uint32_t, uint32_t>> differences(const std::vector<uint8_t>& rgba,
                                                       const PngImage& rgb) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for(uint32_t y = 0; y < rgb.height; y++) {
        for(uint32_t x = 0; x < rgb.width; x++) {
            const size_t i = (size_t)y * rgb.width + x;
            if(memcmp(&rgba[i * 4], &rgb.data[i * 3], 3) != 0) {
                out.push_back({x, y});
            }
        }
    }
    return out;
}

TEST(ScreenAnimation, FramesKeepTheirPixelsAndDurationsAndALongOneIsShortenedWithAMark) {
    const std::string dir = make_temp_folder("screen-animation");
    const PngImage frames[] = {frame(0x20, 0x00), frame(0x80, 0x40), frame(0x10, 0xF0), frame(0xFF, 0x80)};
    const uint64_t durations_ns[] = {40000000, 3000000000ull, 300000, 100000000};
    ScreenAnimation* a = screen_animation_alloc(frames[0].width, frames[0].height);
    std::string error;
    for(int i = 0; i < 4; i++) {
        EXPECT_TRUE(screen_animation_add(a, frames[i], durations_ns[i], &error)) << error;
    }
    const std::string path = dir + "/run.webp";
    size_t bytes = 0;
    ASSERT_TRUE(screen_animation_write(a, path, &bytes, &error)) << error;
    screen_animation_free(a);
    EXPECT_GT(bytes, 0u);

    const Decoded d = decode(path);
    // 40 ms; 3 s shown as 1 s; 0.3 ms rounds to no millisecond on the animation's clock; 100 ms.
    EXPECT_EQ(d.end_ms, (std::vector<int>{40, 1040, 1140}));
    ASSERT_EQ(d.rgba.size(), 3u);
    EXPECT_TRUE(differences(d.rgba[0], frames[0]).empty());
    EXPECT_TRUE(differences(d.rgba[2], frames[3]).empty());
    // The shortened frame differs from its picture only by the sign, in the housing's bottom margin.
    const auto marked = differences(d.rgba[1], frames[1]);
    EXPECT_FALSE(marked.empty());
    for(const auto& [x, y] : marked) {
        EXPECT_GE(y, frames[1].height - 8) << x << "," << y;
        EXPECT_EQ(d.rgba[1][((size_t)y * frames[1].width + x) * 4], 0xFF) << x << "," << y;
    }
    remove_folder(dir);
}

TEST(ScreenAnimation, RefusesAFrameOfAnotherSizeAndAnAnimationWithoutFrames) {
    ScreenAnimation* a = screen_animation_alloc(40, 30);
    std::string error;
    EXPECT_FALSE(screen_animation_add(a, frame(1, 2), 1000000, &error));
    size_t bytes = 0;
    EXPECT_FALSE(screen_animation_write(a, "/nonexistent/none.webp", &bytes, &error));
    EXPECT_EQ(error, "no screen lasted a millisecond");
    screen_animation_free(a);
}

} // namespace
