// The canvas: the caller's buffer shown without a copy, its size and format rules, and its redraws.
#include "image_widget_support.h"

#include <string>

TEST(LvCanvas, ShowsTheCallersBufferAndRedrawsWhatIsWrittenAfterAnInvalidate) {
    image_test_run([] {
        TestPanel p(LV_COLOR_FORMAT_RGB888, 72, 16);
        lv_obj_t* canvas = lv_canvas_create(p.black_screen());
        lv_obj_set_pos(canvas, 3, 2);
        std::vector<lv_color32_t> buf(6, argb(255, 0, 0, 200)); // 3 x 2 opaque blue
        lv_canvas_set_buffer(canvas, buf.data(), 3, 2, LV_COLOR_FORMAT_ARGB8888);
        EXPECT_EQ(lv_canvas_get_buf(canvas), buf.data());
        EXPECT_EQ(lv_image_get_src(canvas), lv_canvas_get_image(canvas));
        EXPECT_EQ(lv_canvas_get_image(canvas)->data, (const uint8_t*)buf.data());
        p.refresh();
        EXPECT_EQ(lv_obj_get_width(canvas), 3);
        EXPECT_EQ(lv_obj_get_height(canvas), 2);
        EXPECT_EQ(p.at(3, 2), (std::array<int, 3>{200, 0, 0}));
        EXPECT_EQ(p.at(5, 3), (std::array<int, 3>{200, 0, 0}));
        EXPECT_TRUE(p.black_outside(3, 2, 5, 3));

        // A new frame written into the buffer: nothing changes until the canvas is invalidated.
        buf[4] = argb(255, 255, 0, 0);
        buf[5] = argb(51, 255, 255, 255);
        p.refresh();
        EXPECT_EQ(p.at(4, 3), (std::array<int, 3>{200, 0, 0}));
        lv_obj_invalidate(canvas);
        p.refresh();
        EXPECT_EQ(p.at(4, 3), (std::array<int, 3>{0, 0, 255}));
        // The canvas is drawn again over the black screen (not over its old pixels): white at 51 is 51.
        EXPECT_EQ(p.at(5, 3), (std::array<int, 3>{51, 51, 51}));
        EXPECT_EQ(p.at(3, 3), (std::array<int, 3>{200, 0, 0}));
    });
}

TEST(LvCanvas, ANewBufferOrSizeLaysTheCanvasOutAgain) {
    image_test_run([] {
        TestPanel p(LV_COLOR_FORMAT_L8, 160, 80);
        lv_obj_t* canvas = lv_canvas_create(p.black_screen());
        std::vector<lv_color32_t> big(8 * 4, argb(255, 255, 255, 255));
        std::vector<lv_color32_t> small(2 * 3, argb(255, 100, 100, 100));
        lv_canvas_set_buffer(canvas, big.data(), 8, 4, LV_COLOR_FORMAT_ARGB8888);
        p.refresh();
        EXPECT_EQ(lv_obj_get_width(canvas), 8);
        EXPECT_EQ(p.at(7, 3)[0], 255);
        // The same buffer described smaller, then another one: the size follows and the old pixels go.
        lv_canvas_set_buffer(canvas, big.data(), 4, 2, LV_COLOR_FORMAT_ARGB8888);
        p.refresh();
        EXPECT_EQ(lv_obj_get_width(canvas), 4);
        EXPECT_EQ(lv_obj_get_height(canvas), 2);
        EXPECT_TRUE(p.black_outside(0, 0, 3, 1));
        lv_canvas_set_buffer(canvas, small.data(), 2, 3, LV_COLOR_FORMAT_ARGB8888);
        p.refresh();
        EXPECT_EQ(lv_obj_get_width(canvas), 2);
        EXPECT_EQ(lv_obj_get_height(canvas), 3);
        EXPECT_EQ(p.at(1, 2)[0], 100);
        EXPECT_TRUE(p.black_outside(0, 0, 1, 2));
    });
}

TEST(LvCanvas, BufferFormats) {
    struct Case {
        const char* name;
        lv_color_format_t cf;
        std::vector<uint8_t> pixel; // one pixel's bytes
        bool taken;
        std::array<int, 3> shown; // b, g, r over black
    };
    const Case cases[] = {
        {"ARGB8888", LV_COLOR_FORMAT_ARGB8888, {10, 20, 30, 255}, true, {10, 20, 30}},
        {"RGB888", LV_COLOR_FORMAT_RGB888, {10, 20, 30}, true, {10, 20, 30}},
        {"L8", LV_COLOR_FORMAT_L8, {90}, true, {90, 90, 90}},
        // grey 200 at alpha 51: (200 * 51 + 127) / 255 = 40
        {"AL88", LV_COLOR_FORMAT_AL88, {200, 51}, true, {40, 40, 40}},
        // drawn in the recolour, black by default: alpha 255 stays black
        {"A8", LV_COLOR_FORMAT_A8, {255}, true, {0, 0, 0}},
        {"I1 (no palette)", LV_COLOR_FORMAT_I1, {0x80}, false, {}},
        {"RGB565", LV_COLOR_FORMAT_RGB565, {0xFF, 0xFF}, false, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_test_run([&] {
            TestPanel p(LV_COLOR_FORMAT_RGB888, 72, 16);
            lv_obj_t* canvas = lv_canvas_create(p.black_screen());
            lv_obj_set_pos(canvas, 1, 1);
            std::vector<uint8_t> buf = c.pixel;
            lv_canvas_set_buffer(canvas, buf.data(), 1, 1, c.cf);
            p.refresh();
            if(!c.taken) {
                EXPECT_EQ(lv_canvas_get_buf(canvas), nullptr);
                EXPECT_EQ(lv_image_get_src(canvas), nullptr);
                EXPECT_EQ(lv_obj_get_width(canvas), 0);
                return;
            }
            EXPECT_EQ(lv_canvas_get_buf(canvas), buf.data());
            EXPECT_EQ(lv_obj_get_width(canvas), 1);
            EXPECT_EQ(p.at(1, 1), c.shown);
            EXPECT_TRUE(p.black_outside(1, 1, 1, 1));
        });
    }
}

TEST(LvCanvas, ANullBufferOrASizeOutOfRangeIsRefused) {
    image_test_run([] {
        std::vector<lv_color32_t> buf(4, argb(255, 255, 255, 255));
        TestPanel p(LV_COLOR_FORMAT_RGB888, 72, 16);
        lv_obj_t* canvas = lv_canvas_create(p.black_screen());
        const struct {
            void* buf;
            int32_t w, h;
        } refused[] = {{nullptr, 2, 2}, {buf.data(), 0, 2}, {buf.data(), 2, -1}, {buf.data(), 4096, 1}};
        for(const auto& r : refused) {
            lv_canvas_set_buffer(canvas, buf.data(), 2, 2, LV_COLOR_FORMAT_ARGB8888);
            ASSERT_EQ(lv_obj_get_self_width(canvas), 2);
            lv_canvas_set_buffer(canvas, r.buf, r.w, r.h, LV_COLOR_FORMAT_ARGB8888);
            EXPECT_EQ(lv_canvas_get_buf(canvas), nullptr) << r.w << "x" << r.h;
            EXPECT_EQ(lv_image_get_src(canvas), nullptr);
            EXPECT_EQ(lv_obj_get_self_width(canvas), 0);
            EXPECT_EQ(lv_obj_get_self_height(canvas), 0);
        }
        p.refresh();
        EXPECT_TRUE(p.black_outside(0, 0, -1, -1));
    });
}

TEST(LvCanvas, AnImageSourceSetOnACanvasIsShownLikeOnAnImage) {
    // A player whose picture cannot be loaded shows the built-in error picture in its canvas instead.
    image_test_run([] {
        TestPanel p(LV_COLOR_FORMAT_RGB888, 72, 16);
        lv_obj_t* canvas = lv_canvas_create(p.black_screen());
        std::vector<lv_color32_t> buf(4 * 4, argb(255, 255, 255, 255));
        lv_canvas_set_buffer(canvas, buf.data(), 4, 4, LV_COLOR_FORMAT_ARGB8888);
        p.refresh();
        TestImage magenta(LV_COLOR_FORMAT_ARGB8888, 2, 1, 8,
                          argb_bytes({argb(255, 255, 0, 255), argb(0, 0, 0, 0)}));
        lv_image_set_src(canvas, &magenta.dsc);
        p.refresh();
        EXPECT_EQ(lv_obj_get_width(canvas), 2);
        EXPECT_EQ(lv_obj_get_height(canvas), 1);
        EXPECT_EQ(p.at(0, 0), (std::array<int, 3>{255, 0, 255}));
        EXPECT_TRUE(p.black_outside(0, 0, 0, 0));
        // A buffer given again takes over from the picture.
        lv_canvas_set_buffer(canvas, buf.data(), 4, 4, LV_COLOR_FORMAT_ARGB8888);
        p.refresh();
        EXPECT_EQ(p.at(3, 3), (std::array<int, 3>{255, 255, 255}));
        EXPECT_TRUE(p.black_outside(0, 0, 3, 3));
    });
}
