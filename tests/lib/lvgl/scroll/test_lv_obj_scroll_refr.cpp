// The redraw of a scroll on the grey 160x80 display: the scrolled object's box is flushed and its
// children are drawn at their new place, within the object.
#include "lv_scroll_test_support.h"

using namespace scroll_test;

namespace {

struct Panel {
    std::vector<uint8_t> buf = std::vector<uint8_t>(160 * 80, 0xAA); // not black: a pixel left undrawn shows
    std::vector<lv_area_t> flushes;
};

void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t*) {
    ((Panel*)lv_display_get_user_data(disp))->flushes.push_back(*area);
    lv_display_flush_ready(disp);
}

lv_display_t* open_panel(Panel* p) {
    lv_display_t* disp = lv_display_create(160, 80);
    lv_display_set_user_data(disp, p);
    lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
    lv_display_set_flush_cb(disp, flush_cb);
    lv_display_set_buffers(disp, p->buf.data(), nullptr, (uint32_t)p->buf.size(),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return disp;
}

// The rows of the frame that are white from x1 to x2, when every other pixel is black; else the first
// pixel or row that is neither.
std::string white_rows(const Panel& p, int32_t x1, int32_t x2) {
    std::string rows;
    for(int32_t y = 0; y < 80; y++) {
        int white = 0;
        for(int32_t x = 0; x < 160; x++) {
            const uint8_t v = p.buf[(size_t)y * 160 + x];
            const bool inside = x >= x1 && x <= x2;
            if(v == 0xFF && inside) {
                white++;
            } else if(v != 0) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(v);
            }
        }
        if(white != 0 && white != x2 - x1 + 1) {
            return "row " + std::to_string(y) + " is partly white";
        }
        if(white != 0) {
            rows += (rows.empty() ? "" : " ") + std::to_string(y);
        }
    }
    return rows;
}

std::string area_text(const lv_area_t& a) {
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + "-" + std::to_string(a.x2) + "," +
           std::to_string(a.y2);
}

} // namespace

TEST(LvObjScrollRefr, AScrollRedrawsTheObjectWithItsChildrenMovedAndClipped) {
    run([] {
        Panel p;
        lv_display_t* disp = open_panel(&p);
        lv_obj_t* obj = container(10, 10, 40, 20); // rows 10 to 29
        lv_obj_t* child = bare(obj, 40, 10);
        lv_obj_set_y(child, 15); // rows 25 to 34, of which 25 to 29 are inside the object
        lv_obj_set_style_bg_color(child, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(child, LV_OPA_COVER, 0);
        lv_refr_now(disp);
        EXPECT_EQ(white_rows(p, 10, 49), "25 26 27 28 29");

        struct Step {
            const char* name;
            int32_t dy;
            bool bounded;
            const char* rows;
        };
        const Step steps[] = {
            {"down to the end of the content", -20, true, "20 21 22 23 24 25 26 27 28 29"},
            {"up past the top: the child is below the object and not drawn", 20, false, ""},
            {"partly above the top edge: its lower rows show", -33, false, "10 11 12 13 14 15 16"},
        };
        for(const Step& s : steps) {
            p.flushes.clear();
            if(s.bounded) {
                lv_obj_scroll_by_bounded(obj, 0, s.dy, LV_ANIM_OFF);
            } else {
                lv_obj_scroll_by(obj, 0, s.dy, LV_ANIM_OFF);
            }
            lv_refr_now(disp);
            ASSERT_EQ(p.flushes.size(), 1u) << s.name;
            EXPECT_EQ(area_text(p.flushes[0]), "10,10-49,29") << s.name;
            EXPECT_EQ(white_rows(p, 10, 49), s.rows) << s.name;
        }

        // A refresh without a change flushes nothing.
        p.flushes.clear();
        lv_refr_now(disp);
        EXPECT_TRUE(p.flushes.empty());
    });
}
