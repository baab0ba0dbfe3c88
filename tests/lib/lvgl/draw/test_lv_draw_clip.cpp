#include "draw_canvas.h"

#include <functional>
#include <gtest/gtest.h>

// Every draw, clipped, must give exactly the pixels of the same draw unclipped inside the visible part
// (clip area within the buffer) and leave every other byte as it was: clipping neither shifts a gradient
// or a corner nor writes a pixel outside.

namespace {

using Draw = std::function<void(lv_layer_t*)>;

// The draws cover (95, 45) - (110, 58), beyond the buffer below on every side (the outline excepted).
const lv_area_t kShape{95, 45, 110, 58};

uint8_t mask_bytes[16 * 14];
lv_color32_t image_pixels[16 * 14];

void make_sources() {
    for(int i = 0; i < 16 * 14; i++) {
        mask_bytes[i] = (uint8_t)(i * 37);
        image_pixels[i] =
            lv_color32_t{(uint8_t)(i * 3), (uint8_t)(i * 5), (uint8_t)(i * 7), (uint8_t)(i * 11)};
    }
}

lv_draw_rect_dsc_t rect(int32_t radius, lv_opa_t opa) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_color_hex(0x16A34A);
    dsc.bg_opa = opa;
    dsc.radius = radius;
    return dsc;
}

struct Kind {
    const char* name;
    Draw draw;
};

std::vector<Kind> kinds() {
    return {
        {"opaque fill",
         [](lv_layer_t* l) {
             lv_draw_rect_dsc_t d = rect(0, 255);
             lv_draw_rect(l, &d, &kShape);
         }},
        {"translucent fill",
         [](lv_layer_t* l) {
             lv_draw_rect_dsc_t d = rect(0, 51);
             lv_draw_rect(l, &d, &kShape);
         }},
        {"rounded",
         [](lv_layer_t* l) {
             lv_draw_rect_dsc_t d = rect(LV_RADIUS_CIRCLE, 200);
             lv_draw_rect(l, &d, &kShape);
         }},
        {"horizontal gradient",
         [](lv_layer_t* l) {
             lv_draw_rect_dsc_t d = rect(5, 255);
             d.bg_grad.dir = LV_GRAD_DIR_HOR;
             d.bg_grad.stops[1].opa = 30;
             lv_draw_rect(l, &d, &kShape);
         }},
        {"opaque horizontal gradient",
         [](lv_layer_t* l) {
             lv_draw_rect_dsc_t d = rect(2, 255);
             d.bg_grad.dir = LV_GRAD_DIR_HOR;
             lv_draw_rect(l, &d, &kShape);
         }},
        {"vertical gradient",
         [](lv_layer_t* l) {
             lv_draw_rect_dsc_t d = rect(4, 255);
             d.bg_grad.dir = LV_GRAD_DIR_VER;
             lv_draw_rect(l, &d, &kShape);
         }},
        {"outline",
         [](lv_layer_t* l) {
             // A small rounded one whose ring crosses the buffer's middle.
             lv_draw_rect_dsc_t d = rect(3, 0);
             d.outline_width = 2;
             d.outline_color = lv_color_white();
             const lv_area_t inner{102, 52, 104, 53};
             lv_draw_rect(l, &d, &inner);
         }},
        {"mask",
         [](lv_layer_t* l) {
             lv_draw_sw_blend_mask(l, &kShape, mask_bytes, 16, lv_color_hex(0xFF8000), 200);
         }},
        {"image",
         [](lv_layer_t* l) {
             lv_draw_sw_blend_image(l, &kShape, image_pixels, 16 * 4, 255, lv_color_hex(0x0000FF), 100);
         }},
    };
}

} // namespace

TEST(LvDrawClip, DrawsWriteOnlyInsideTheClipAndTheBufferAndAsUnclipped) {
    make_sources();
    // The buffer holds (100, 50) - (107, 55); the clip areas: inside it, beyond it on two sides, and
    // off it altogether.
    const lv_area_t clips[] = {{101, 51, 105, 54}, {98, 52, 105, 70}, {90, 40, 200, 200}, {120, 50, 130, 55}};
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        for(const Kind& kind : kinds()) {
            DrawCanvas reference(cf, 30, 30, 90, 40);
            reference.fill(lv_color_hex(0x202020));
            kind.draw(&reference.layer);
            for(const lv_area_t& clip : clips) {
                DrawCanvas canvas(cf, 8, 6, 100, 50);
                canvas.fill(lv_color_hex(0x202020));
                canvas.layer._clip_area = clip;
                kind.draw(&canvas.layer);
                const std::array<int, 3> untouched = canvas.size == 1 ? std::array<int, 3>{0x20, -1, -1}
                                                                      : std::array<int, 3>{0x20, 0x20, 0x20};
                int drawn = 0;
                for(int32_t y = 50; y <= 55; y++) {
                    for(int32_t x = 100; x <= 107; x++) {
                        const lv_point_t p{x, y};
                        const bool visible = lv_area_is_point_on(&clip, &p);
                        const std::array<int, 3> want = visible ? reference.at(x, y) : untouched;
                        EXPECT_EQ(canvas.at(x, y), want) << kind.name << " clip " << clip.x1 << "," << clip.y1
                                                         << " at " << x << "," << y << " format " << (int)cf;
                        drawn += canvas.at(x, y) != untouched;
                    }
                }
                EXPECT_TRUE(canvas.padding_intact()) << kind.name;
                if(clip.x1 < 108) {
                    EXPECT_GT(drawn, 0) << kind.name << " clip " << clip.x1; // the draw did reach the buffer
                }
            }
        }
    }
}

// A layer in another format, without a buffer, or an empty rectangle: nothing is written.
TEST(LvDrawClip, NothingIsDrawnWhereNothingCanBe) {
    DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 4, 4);
    canvas.fill(lv_color_black());
    lv_draw_rect_dsc_t dsc = rect(0, 255);
    const lv_area_t all{0, 0, 3, 3};
    canvas.layer.color_format = LV_COLOR_FORMAT_ARGB8888;
    lv_draw_rect(&canvas.layer, &dsc, &all);
    canvas.layer.color_format = LV_COLOR_FORMAT_RGB888;
    const lv_area_t inverted{3, 0, 0, 3};
    lv_draw_rect(&canvas.layer, &dsc, &inverted);
    for(int y = 0; y < 4; y++) {
        for(int x = 0; x < 4; x++) {
            EXPECT_EQ(canvas.at(x, y), bgr(0, 0, 0));
        }
    }
    lv_layer_t empty{};
    lv_draw_rect(&empty, &dsc, &all); // no buffer: returns without touching memory
}
