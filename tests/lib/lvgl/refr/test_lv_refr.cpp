// The refresh of the two displays the device has (72x16 RGB888, 160x80 L8): whole frames and dirty areas
// compared byte for byte with values computed by hand from the blend rules.
#include "lvgl.h"
#include "lvgl_private.h"
#include "lvgl_test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

void run(std::function<void()> body) {
    lvgl_test_run(std::move(body));
}

struct Flush {
    lv_area_t area;
    bool last;
};

// A display with its frame buffer and the flushes it saw; `ready` says whether the callback reports the
// flush as done.
struct Panel {
    int32_t w, h;
    uint32_t px;
    std::vector<uint8_t> buf;
    std::vector<Flush> flushes;
    bool ready = true;
    lv_display_t* disp = nullptr;
};

void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* p = (Panel*)lv_display_get_user_data(disp);
    EXPECT_EQ(px_map, p->buf.data());
    p->flushes.push_back({*area, lv_display_flush_is_last(disp)});
    if(p->ready) {
        lv_display_flush_ready(disp);
    }
}

struct Format {
    const char* name;
    int32_t w, h;
    lv_color_format_t cf;
    uint32_t px;
};
const Format formats[] = {{"RGB888 72x16", 72, 16, LV_COLOR_FORMAT_RGB888, 3},
                          {"L8 160x80", 160, 80, LV_COLOR_FORMAT_L8, 1}};

void open_panel(Panel* p, const Format& f) {
    p->w = f.w;
    p->h = f.h;
    p->px = f.px;
    p->buf.assign((size_t)f.w * f.h * f.px, 0xAA); // not black: a pixel left undrawn shows
    p->disp = lv_display_create(f.w, f.h);
    lv_display_set_user_data(p->disp, p);
    lv_display_set_color_format(p->disp, f.cf);
    lv_display_set_flush_cb(p->disp, flush_cb);
    lv_display_set_buffers(p->disp, p->buf.data(), nullptr, (uint32_t)p->buf.size(),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
}

// A frame of `p`'s size with every pixel 0, and rectangles painted in it: `rgb` are the B, G, R bytes,
// `grey` the L8 byte.
struct Frame {
    const Panel* p;
    std::vector<uint8_t> bytes;
    explicit Frame(const Panel* panel) : p(panel), bytes(panel->buf.size(), 0) {}
    void paint(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r, uint8_t grey) {
        for(int32_t j = y; j < y + h; j++) {
            for(int32_t i = x; i < x + w; i++) {
                uint8_t* at = &bytes[((size_t)j * p->w + i) * p->px];
                if(p->px == 3) {
                    at[0] = b, at[1] = g, at[2] = r;
                } else {
                    at[0] = grey;
                }
            }
        }
    }
    void grey(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v) {
        paint(x, y, w, h, v, v, v, v);
    }
};

lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, lv_color_t c, lv_opa_t opa) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, c, 0);
    lv_obj_set_style_bg_opa(obj, opa, 0);
    return obj;
}

lv_obj_t* black_screen(lv_display_t* disp) {
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

bool same(const lv_area_t& a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return a.x1 == x1 && a.y1 == y1 && a.x2 == x2 && a.y2 == y2;
}

// The scene every format test draws, and the frame it gives.
void build_scene(lv_obj_t* scr) {
    // White at 51 over black: (255 * 51 + 127) / 255 = 51 in every channel and as grey.
    box(scr, 2, 3, 4, 5, lv_color_white(), 51);
    lv_obj_t* hidden = box(scr, 8, 1, 3, 3, lv_color_white(), LV_OPA_COVER);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    box(hidden, 0, 0, 2, 2, lv_color_white(), LV_OPA_COVER); // hidden with its parent
    // A blue parent (grey (29 * 200) >> 8 = 22) with a white child reaching past it on the right and
    // bottom: the child shows only inside the parent's box.
    lv_obj_t* parent = box(scr, 20, 4, 6, 6, lv_color_make(0, 0, 200), LV_OPA_COVER);
    box(parent, 2, 2, 10, 10, lv_color_white(), LV_OPA_COVER);
    // Opaque red under an object opacity of 128: (255 * 128 + 127) / 255 = 128; grey 76 gives 38.
    lv_obj_t* faded = box(scr, 30, 2, 3, 3, lv_color_make(255, 0, 0), LV_OPA_COVER);
    lv_obj_set_style_opa(faded, 128, 0);
    // Horizontal white to black over 5 pixels: 255, 191, 128, 64, 0.
    lv_obj_t* hor = box(scr, 40, 2, 5, 2, lv_color_white(), LV_OPA_COVER);
    lv_obj_set_style_bg_grad_color(hor, lv_color_black(), 0);
    lv_obj_set_style_bg_grad_dir(hor, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_bg_grad_stop(hor, 255, 0);
    // Vertical white with the stop opacities 255 to 0 over 5 rows: the same values over black.
    lv_obj_t* ver = box(scr, 50, 2, 2, 5, lv_color_white(), LV_OPA_COVER);
    lv_obj_set_style_bg_grad_color(ver, lv_color_white(), 0);
    lv_obj_set_style_bg_grad_dir(ver, LV_GRAD_DIR_VER, 0);
    lv_obj_set_style_bg_grad_opa(ver, LV_OPA_TRANSP, 0);
}

Frame scene_frame(const Panel* p) {
    Frame f(p);
    f.grey(2, 3, 4, 5, 51);
    f.paint(20, 4, 6, 6, 200, 0, 0, 22);
    f.grey(22, 6, 4, 4, 255);
    f.paint(30, 2, 3, 3, 0, 0, 128, 38);
    const uint8_t ramp[] = {255, 191, 128, 64, 0};
    for(int32_t i = 0; i < 5; i++) {
        f.grey(40 + i, 2, 1, 2, ramp[i]);
        f.grey(50, 2 + i, 2, 1, ramp[i]);
    }
    return f;
}

} // namespace

TEST(LvRefr, TheFirstRefreshDrawsTheWholeScreenInEachFormat) {
    for(const Format& f : formats) {
        SCOPED_TRACE(f.name);
        run([f] {
            Panel p;
            open_panel(&p, f);
            build_scene(black_screen(p.disp));
            lv_refr_now(p.disp);
            ASSERT_EQ(p.flushes.size(), 1u);
            EXPECT_TRUE(same(p.flushes[0].area, 0, 0, f.w - 1, f.h - 1));
            EXPECT_TRUE(p.flushes[0].last);
            EXPECT_EQ(p.buf, scene_frame(&p).bytes);
        });
    }
}

TEST(LvRefr, LayersAndAnUnstyledScreenAreTransparentOverBlack) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 1u);
        EXPECT_EQ(p.buf, Frame(&p).bytes);
        // An object on the top layer is drawn over the screen.
        box(lv_display_get_layer_top(p.disp), 1, 1, 2, 2, lv_color_white(), LV_OPA_COVER);
        lv_refr_now(p.disp);
        Frame f(&p);
        f.grey(1, 1, 2, 2, 255);
        EXPECT_EQ(p.buf, f.bytes);
    });
}

TEST(LvRefr, AStyleChangeRedrawsAndFlushesOnlyTheObjectsBox) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        lv_obj_t* scr = black_screen(p.disp);
        lv_obj_t* a = box(scr, 2, 3, 4, 5, lv_color_white(), 51);
        lv_refr_now(p.disp);
        p.flushes.clear();
        lv_refr_now(p.disp);
        EXPECT_TRUE(p.flushes.empty()) << "nothing dirty: no flush";

        // Pixels outside the dirty area are not touched: a mark there stays.
        p.buf[0] = 7;
        lv_obj_set_style_bg_opa(a, LV_OPA_COVER, 0);
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 1u);
        EXPECT_TRUE(same(p.flushes[0].area, 2, 3, 5, 7));
        EXPECT_TRUE(p.flushes[0].last);
        Frame f(&p);
        f.grey(2, 3, 4, 5, 255);
        f.bytes[0] = 7;
        EXPECT_EQ(p.buf, f.bytes);
    });
}

TEST(LvRefr, SeparateAreasFlushInTurnAndOverlappingOnesJoin) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        lv_obj_t* scr = black_screen(p.disp);
        lv_obj_t* a = box(scr, 0, 0, 4, 4, lv_color_white(), LV_OPA_COVER);
        lv_obj_t* b = box(scr, 10, 0, 4, 4, lv_color_white(), LV_OPA_COVER);
        lv_obj_t* c = box(scr, 12, 2, 4, 4, lv_color_white(), LV_OPA_COVER);
        lv_refr_now(p.disp);
        p.flushes.clear();
        lv_obj_set_style_bg_color(a, lv_color_black(), 0);
        lv_obj_set_style_bg_color(b, lv_color_black(), 0);
        lv_obj_set_style_bg_color(c, lv_color_black(), 0);
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 2u);
        EXPECT_TRUE(same(p.flushes[0].area, 0, 0, 3, 3));
        EXPECT_FALSE(p.flushes[0].last);
        EXPECT_TRUE(same(p.flushes[1].area, 10, 0, 15, 5)); // b and c as one box
        EXPECT_TRUE(p.flushes[1].last);
        EXPECT_EQ(p.buf, Frame(&p).bytes);
    });
}

TEST(LvRefr, MovingHidingAndDeletingRedrawWhereTheObjectWas) {
    run([] {
        Panel p;
        open_panel(&p, formats[1]);
        lv_obj_t* scr = black_screen(p.disp);
        lv_obj_t* a = box(scr, 2, 2, 3, 3, lv_color_white(), LV_OPA_COVER);
        lv_obj_t* b = box(scr, 30, 30, 3, 3, lv_color_white(), LV_OPA_COVER);
        lv_obj_t* c = box(scr, 60, 10, 3, 3, lv_color_white(), LV_OPA_COVER);
        lv_refr_now(p.disp);
        p.flushes.clear();

        lv_obj_set_pos(a, 4, 2); // old 2..4 and new 4..6 overlap: one area
        lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
        lv_obj_delete(c);
        lv_refr_now(p.disp);
        // The position is a style: setting it marked the old box first; the refresh's layout pass added
        // the new one, joined with it.
        ASSERT_EQ(p.flushes.size(), 3u);
        EXPECT_TRUE(same(p.flushes[0].area, 2, 2, 6, 4));
        EXPECT_TRUE(same(p.flushes[1].area, 30, 30, 32, 32));
        EXPECT_TRUE(same(p.flushes[2].area, 60, 10, 62, 12));
        Frame f(&p);
        f.grey(4, 2, 3, 3, 255);
        EXPECT_EQ(p.buf, f.bytes);

        p.flushes.clear();
        lv_obj_remove_flag(b, LV_OBJ_FLAG_HIDDEN);
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 1u);
        EXPECT_TRUE(same(p.flushes[0].area, 30, 30, 32, 32));
        f.grey(30, 30, 3, 3, 255);
        EXPECT_EQ(p.buf, f.bytes);
    });
}

TEST(LvRefr, AShrinkingOutlineRedrawsItsOldReach) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        lv_obj_t* scr = black_screen(p.disp);
        lv_obj_t* a = box(scr, 10, 5, 4, 4, lv_color_black(), LV_OPA_COVER);
        lv_obj_set_style_outline_width(a, 1, 0);
        lv_obj_set_style_outline_pad(a, 1, 0);
        lv_obj_set_style_outline_color(a, lv_color_white(), 0);
        lv_refr_now(p.disp);
        Frame ring(&p);
        ring.grey(8, 3, 8, 8, 255);
        ring.grey(9, 4, 6, 6, 0);
        EXPECT_EQ(p.buf, ring.bytes);
        p.flushes.clear();
        lv_obj_set_style_outline_width(a, 0, 0);
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 1u);
        EXPECT_TRUE(same(p.flushes[0].area, 8, 3, 15, 10));
        EXPECT_EQ(p.buf, Frame(&p).bytes);
    });
}

struct DrawNote {
    const char* who;
    lv_event_code_t code;
    lv_area_t clip;
};
std::vector<DrawNote>* draw_notes;

// The child paints its whole clip white in its main draw; the parent paints a grey pixel over the child
// after its children were drawn.
void note_draw(lv_event_t* e) {
    lv_layer_t* layer = lv_event_get_layer(e);
    const char* who = (const char*)lv_event_get_user_data(e);
    draw_notes->push_back({who, lv_event_get_code(e), layer->_clip_area});
    if(who[0] == 'c' && lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        lv_draw_sw_blend_color(layer, &layer->buf_area, lv_color_white(), LV_OPA_COVER);
    }
    if(who[0] == 'p' && lv_event_get_code(e) == LV_EVENT_DRAW_POST) {
        lv_area_t dot;
        lv_area_set(&dot, 7, 3, 7, 3);
        lv_draw_sw_blend_color(layer, &dot, lv_color_make(100, 100, 100), LV_OPA_COVER);
    }
}

TEST(LvRefr, DrawEventsComeWithTheLayerClippedToTheObjectMainBeforeAndPostAfterTheChildren) {
    run([] {
        std::vector<DrawNote> notes;
        draw_notes = &notes;
        Panel p;
        open_panel(&p, formats[0]);
        lv_obj_t* scr = black_screen(p.disp);
        lv_obj_t* parent = box(scr, 0, 0, 10, 10, lv_color_black(), LV_OPA_TRANSP);
        lv_obj_t* child = box(parent, 6, 2, 8, 3, lv_color_black(), LV_OPA_TRANSP);
        for(lv_event_code_t code : {LV_EVENT_DRAW_MAIN, LV_EVENT_DRAW_POST}) {
            lv_obj_add_event_cb(parent, note_draw, code, (void*)"parent");
            lv_obj_add_event_cb(child, note_draw, code, (void*)"child");
        }
        lv_refr_now(p.disp);
        ASSERT_EQ(notes.size(), 4u);
        const DrawNote want[] = {{"parent", LV_EVENT_DRAW_MAIN, {0, 0, 9, 9}},
                                 {"child", LV_EVENT_DRAW_MAIN, {6, 2, 9, 4}},
                                 {"child", LV_EVENT_DRAW_POST, {6, 2, 9, 4}},
                                 {"parent", LV_EVENT_DRAW_POST, {0, 0, 9, 9}}};
        for(size_t i = 0; i < 4; i++) {
            EXPECT_STREQ(notes[i].who, want[i].who) << i;
            EXPECT_EQ(notes[i].code, want[i].code) << i;
            EXPECT_TRUE(
                same(notes[i].clip, want[i].clip.x1, want[i].clip.y1, want[i].clip.x2, want[i].clip.y2))
                << i;
        }
        Frame f(&p);
        f.grey(6, 2, 4, 3, 255);
        f.grey(7, 3, 1, 1, 100);
        EXPECT_EQ(p.buf, f.bytes);

        notes.clear();
        lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
        lv_refr_now(p.disp);
        ASSERT_EQ(notes.size(), 2u) << "a hidden object gets no draw event";
        EXPECT_STREQ(notes[0].who, "parent");
        EXPECT_TRUE(same(notes[0].clip, 6, 2, 9, 4)) << "the clip is the dirty area within the object";
    });
}

TEST(LvRefr, ARefreshWaitsForTheLastFlushToBeReady) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        lv_obj_t* scr = black_screen(p.disp);
        lv_obj_t* a = box(scr, 0, 0, 2, 2, lv_color_white(), LV_OPA_COVER);
        p.ready = false;
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 1u);
        lv_obj_set_style_bg_opa(a, LV_OPA_TRANSP, 0);
        lv_refr_now(p.disp);
        EXPECT_EQ(p.flushes.size(), 1u) << "the buffer is still being sent";
        EXPECT_EQ(p.buf[0], 255);
        lv_display_flush_ready(p.disp);
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 2u);
        EXPECT_TRUE(same(p.flushes[1].area, 0, 0, 1, 1));
        EXPECT_EQ(p.buf[0], 0);
    });
}

TEST(LvRefr, TheRefreshTimerRedrawsEveryPeriod) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        lv_obj_t* scr = black_screen(p.disp);
        lv_obj_t* a = box(scr, 0, 0, 2, 2, lv_color_white(), LV_OPA_COVER);
        EXPECT_EQ(lv_timer_get_user_data(lv_display_get_refr_timer(p.disp)), p.disp);
        test_clock_ms = LV_DEF_REFR_PERIOD - 1;
        lv_timer_handler();
        EXPECT_TRUE(p.flushes.empty());
        test_clock_ms = LV_DEF_REFR_PERIOD;
        lv_timer_handler();
        ASSERT_EQ(p.flushes.size(), 1u);
        lv_obj_set_style_bg_opa(a, LV_OPA_TRANSP, 0);
        test_clock_ms = 2 * LV_DEF_REFR_PERIOD;
        lv_timer_handler();
        ASSERT_EQ(p.flushes.size(), 2u);
        EXPECT_TRUE(same(p.flushes[1].area, 0, 0, 1, 1));
    });
}

TEST(LvRefr, WithoutADirectBufferOfTheFrameNothingIsDrawn) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        black_screen(p.disp);
        lv_display_set_buffers(p.disp, p.buf.data(), nullptr, (uint32_t)p.buf.size() - 1,
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_refr_now(p.disp);
        lv_display_set_buffers(p.disp, p.buf.data(), nullptr, (uint32_t)p.buf.size(),
                               LV_DISPLAY_RENDER_MODE_PARTIAL);
        lv_inv_area(p.disp, nullptr);
        lv_refr_now(p.disp);
        EXPECT_TRUE(p.flushes.empty());
        EXPECT_EQ(p.buf[0], 0xAA);
    });
}

TEST(LvRefr, LoadingAScreenDrawsItWholeAndObjectsOfOtherScreensMarkNothing) {
    run([] {
        Panel p;
        open_panel(&p, formats[0]);
        black_screen(p.disp);
        lv_obj_t* other = lv_obj_create(nullptr);
        lv_obj_remove_style_all(other);
        lv_obj_t* a = box(other, 1, 1, 2, 2, lv_color_white(), LV_OPA_COVER);
        lv_refr_now(p.disp);
        p.flushes.clear();
        lv_obj_set_style_bg_opa(a, 128, 0);
        lv_refr_now(p.disp);
        EXPECT_TRUE(p.flushes.empty()) << "an object of a screen not shown";
        lv_screen_load(other);
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 1u);
        EXPECT_TRUE(same(p.flushes[0].area, 0, 0, 71, 15));
        Frame f(&p);
        f.grey(1, 1, 2, 2, 128);
        EXPECT_EQ(p.buf, f.bytes);
    });
}

// What the styles give is what lv_draw_rect draws with the descriptor written by hand; the object's
// opacity is its own mixed with its ancestors'.
TEST(LvRefr, AnObjectDrawsTheRectangleOfItsStyles) {
    for(const Format& f : formats) {
        SCOPED_TRACE(f.name);
        run([f] {
            Panel p;
            open_panel(&p, f);
            lv_obj_t* scr = black_screen(p.disp);
            lv_obj_t* parent = box(scr, 0, 0, 40, 16, lv_color_black(), LV_OPA_TRANSP);
            lv_obj_set_style_opa(parent, 200, 0);
            lv_obj_t* a = box(parent, 5, 3, 12, 9, lv_color_make(200, 100, 50), 230);
            lv_obj_set_style_opa(a, 128, 0);
            lv_obj_set_style_radius(a, 3, 0);
            lv_obj_set_style_bg_grad_dir(a, LV_GRAD_DIR_VER, 0);
            lv_obj_set_style_bg_grad_color(a, lv_color_make(10, 220, 90), 0);
            lv_obj_set_style_bg_main_stop(a, 64, 0);
            lv_obj_set_style_bg_grad_stop(a, 192, 0);
            lv_obj_set_style_bg_main_opa(a, 250, 0);
            lv_obj_set_style_bg_grad_opa(a, 100, 0);
            lv_obj_set_style_outline_width(a, 2, 0);
            lv_obj_set_style_outline_pad(a, 1, 0);
            lv_obj_set_style_outline_color(a, lv_color_make(0, 0, 255), 0);
            lv_obj_set_style_outline_opa(a, 180, 0);
            lv_refr_now(p.disp);

            std::vector<uint8_t> expected(p.buf.size(), 0);
            lv_layer_t layer = {};
            layer.buf = expected.data();
            layer.stride = (uint32_t)f.w * f.px;
            layer.color_format = f.cf;
            lv_area_set(&layer.buf_area, 0, 0, f.w - 1, f.h - 1);
            layer._clip_area = layer.buf_area;
            lv_draw_rect_dsc_t dsc;
            lv_draw_rect_dsc_init(&dsc);
            dsc.radius = 3;
            dsc.opa = lv_draw_sw_opa_mix(128, 200);
            dsc.bg_color = lv_color_make(200, 100, 50);
            dsc.bg_opa = 230;
            dsc.bg_grad.dir = LV_GRAD_DIR_VER;
            dsc.bg_grad.stops_count = 2;
            dsc.bg_grad.stops[0] = {lv_color_make(200, 100, 50), 250, 64};
            dsc.bg_grad.stops[1] = {lv_color_make(10, 220, 90), 100, 192};
            dsc.outline_width = 2;
            dsc.outline_pad = 1;
            dsc.outline_color = lv_color_make(0, 0, 255);
            dsc.outline_opa = 180;
            lv_area_t coords;
            lv_area_set(&coords, 5, 3, 16, 11);
            lv_draw_rect(&layer, &dsc, &coords);
            EXPECT_EQ(p.buf, expected);
            EXPECT_NE(expected[(3 * (size_t)f.w + 8) * f.px], 0) << "the rectangle drew something";
        });
    }
}

TEST(LvRefr, MoreDirtyAreasThanKeptBecomeTheirBoundingBox) {
    run([] {
        Panel p;
        open_panel(&p, formats[1]);
        lv_obj_t* scr = black_screen(p.disp);
        std::vector<lv_obj_t*> boxes;
        for(int32_t i = 0; i <= LV_INV_BUF_SIZE; i++) {
            boxes.push_back(box(scr, 10 * i, i, 2, 2, lv_color_white(), LV_OPA_COVER));
        }
        lv_refr_now(p.disp);
        p.flushes.clear();
        for(int32_t i = 0; i < LV_INV_BUF_SIZE; i++) {
            lv_obj_set_style_bg_opa(boxes[i], LV_OPA_TRANSP, 0);
        }
        lv_refr_now(p.disp);
        EXPECT_EQ(p.flushes.size(), (size_t)LV_INV_BUF_SIZE) << "as many as are kept stay apart";
        p.flushes.clear();
        for(lv_obj_t* b : boxes) {
            lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
        }
        lv_refr_now(p.disp);
        ASSERT_EQ(p.flushes.size(), 1u);
        EXPECT_TRUE(same(p.flushes[0].area, 0, 0, 10 * LV_INV_BUF_SIZE + 1, LV_INV_BUF_SIZE + 1));
        Frame f(&p);
        for(int32_t i = 0; i <= LV_INV_BUF_SIZE; i++) {
            f.grey(10 * i, i, 2, 2, 255);
        }
        EXPECT_EQ(p.buf, f.bytes);
    });
}

TEST(LvRefr, RefreshingNoDisplayInParticularRefreshesEachOne) {
    run([] {
        Panel front, back;
        open_panel(&front, formats[0]);
        open_panel(&back, formats[1]);
        box(black_screen(back.disp), 3, 3, 1, 1, lv_color_white(), LV_OPA_COVER);
        lv_refr_now(nullptr);
        ASSERT_EQ(front.flushes.size(), 1u);
        ASSERT_EQ(back.flushes.size(), 1u);
        EXPECT_TRUE(same(back.flushes[0].area, 0, 0, 159, 79));
        Frame f(&back);
        f.grey(3, 3, 1, 1, 255);
        EXPECT_EQ(back.buf, f.bytes);
    });
}
