// Scrolling: the extents of the content, bounded and unbounded scrolls, the children's coordinates and
// the events.
#include "lv_scroll_test_support.h"

using namespace scroll_test;

namespace {

// An object whose own content is w x h (as a long text or a large image has).
struct Sized {
    lv_obj_t base;
    int32_t w, h;
};
void sized_event(const lv_obj_class_t* c, lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE) {
        auto* obj = (Sized*)lv_event_get_current_target_obj(e);
        auto* p = (lv_point_t*)lv_event_get_param(e);
        p->x = p->x > obj->w ? p->x : obj->w;
        p->y = p->y > obj->h ? p->y : obj->h;
    }
    lv_obj_event_base(c, e);
}
const lv_obj_class_t sized_class = {
    .base_class = &lv_obj_class, .event_cb = sized_event, .name = "sized", .instance_size = sizeof(Sized)};

struct Extents {
    int32_t top, bottom, left, right;
};

Extents extents(const lv_obj_t* obj) {
    return {lv_obj_get_scroll_top(obj), lv_obj_get_scroll_bottom(obj), lv_obj_get_scroll_left(obj),
            lv_obj_get_scroll_right(obj)};
}

std::string text(const Extents& e) {
    return "top " + std::to_string(e.top) + " bottom " + std::to_string(e.bottom) + " left " +
           std::to_string(e.left) + " right " + std::to_string(e.right);
}

} // namespace

TEST(LvObjScroll, ExtentsComeFromTheChildrenWithTheirMarginsAndThePaddings) {
    run([] {
        lv_display_create(160, 80);
        struct Child {
            int32_t x, y, w, h;
            int32_t margin_right, margin_bottom;
            lv_obj_flag_t flag;
        };
        struct Case {
            const char* name;
            std::vector<Child> children;
            int32_t self_w, self_h; // the container's own content (0: a plain container)
            Extents expected;       // before any scroll
        };
        const lv_obj_flag_t none = (lv_obj_flag_t)0;
        const Case cases[] = {
            {"no content: the whole content area is free", {}, 0, 0, {0, -42, 0, -94}},
            {"a child that fits", {{0, 0, 94, 42, 0, 0, none}}, 0, 0, {0, 0, 0, 0}},
            {"a taller and wider child", {{0, 0, 120, 60, 0, 0, none}}, 0, 0, {0, 18, 0, 26}},
            {"its margins reach farther", {{0, 0, 120, 60, 3, 4, none}}, 0, 0, {0, 22, 0, 29}},
            {"its position counts", {{10, 20, 10, 30, 0, 0, none}}, 0, 0, {0, 8, 0, -74}},
            {"the farthest of two children",
             {{0, 0, 10, 50, 0, 0, none}, {0, 45, 10, 10, 0, 0, none}},
             0,
             0,
             {0, 13, 0, -84}},
            {"a child above the origin only reaches down",
             {{0, -20, 10, 30, 0, 0, none}},
             0,
             0,
             {0, -32, 0, -84}},
            {"a hidden child does not count",
             {{0, 0, 10, 10, 0, 0, none}, {0, 0, 200, 200, 0, 0, LV_OBJ_FLAG_HIDDEN}},
             0,
             0,
             {0, -32, 0, -84}},
            {"a floating child does not count",
             {{0, 0, 10, 10, 0, 0, none}, {0, 0, 200, 200, 0, 0, LV_OBJ_FLAG_FLOATING}},
             0,
             0,
             {0, -32, 0, -84}},
            {"an ignored-layout child counts",
             {{0, 0, 10, 70, 0, 0, LV_OBJ_FLAG_IGNORE_LAYOUT}},
             0,
             0,
             {0, 28, 0, -84}},
            {"the own content", {}, 100, 70, {0, 28, 0, 6}},
            {"the own content or a child, whichever is larger",
             {{0, 0, 10, 80, 0, 0, none}},
             100,
             70,
             {0, 38, 0, 6}},
        };
        for(const Case& c : cases) {
            lv_obj_t* obj = lv_obj_class_create_obj(&sized_class, lv_screen_active());
            lv_obj_class_init_obj(obj);
            lv_obj_remove_style_all(obj);
            ((Sized*)obj)->w = c.self_w;
            ((Sized*)obj)->h = c.self_h;
            lv_obj_set_size(obj, 100, 50);
            lv_obj_set_pos(obj, 10, 5);
            lv_obj_set_style_pad_top(obj, 3, 0);
            lv_obj_set_style_pad_bottom(obj, 5, 0);
            lv_obj_set_style_pad_left(obj, 2, 0);
            lv_obj_set_style_pad_right(obj, 4, 0);
            for(const Child& ch : c.children) {
                lv_obj_t* child = bare(obj, ch.w, ch.h);
                lv_obj_set_pos(child, ch.x, ch.y);
                lv_obj_set_style_margin_right(child, ch.margin_right, 0);
                lv_obj_set_style_margin_bottom(child, ch.margin_bottom, 0);
                lv_obj_add_flag(child, ch.flag);
            }
            lv_obj_update_layout(obj);
            EXPECT_EQ(text(extents(obj)), text(c.expected)) << c.name;
            // Scrolling moves the extents by the scroll, whatever reaches farthest.
            lv_obj_scroll_by(obj, -4, -10, LV_ANIM_OFF);
            const Extents moved = {c.expected.top + 10, c.expected.bottom - 10, c.expected.left + 4,
                                   c.expected.right - 4};
            EXPECT_EQ(text(extents(obj)), text(moved)) << c.name;
            lv_obj_delete(obj);
        }
    });
}

TEST(LvObjScroll, BoundedScrollsStopAtBothEndsOfTheContent) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* obj = standard_container();
        lv_obj_t* child = bare(obj, 94, 60); // 18 below the content area, nothing to the sides
        ScrollLog log;
        log.attach(obj);
        struct Step {
            int32_t dx, dy;
            int32_t scroll_x, scroll_y; // after the step
            size_t events;              // the events the step sent
        };
        const Step steps[] = {
            {0, 5, 0, 0, 0},     // at the top: nothing to scroll back to
            {0, -10, 0, 10, 3},  // down by 10
            {0, -10, 0, 18, 3},  // down to the end: only 8 of the 10
            {0, -10, 0, 18, 0},  // at the end
            {-5, 0, 0, 18, 0},   // the content is as wide as the area
            {0, 30, 0, 0, 3},    // back up: only the 18 scrolled
            {0, -100, 0, 18, 3}, // one step to the end
        };
        for(const Step& s : steps) {
            const size_t before = log.seen.size();
            lv_obj_scroll_by_bounded(obj, s.dx, s.dy, LV_ANIM_OFF);
            EXPECT_EQ(lv_obj_get_scroll_x(obj), s.scroll_x) << s.dx << "," << s.dy;
            EXPECT_EQ(lv_obj_get_scroll_y(obj), s.scroll_y) << s.dx << "," << s.dy;
            EXPECT_EQ(log.seen.size() - before, s.events) << s.dx << "," << s.dy;
        }
        EXPECT_EQ(box(child), "12,-10 94x60");
        EXPECT_EQ(lv_obj_get_scroll_bottom(obj), 0);

        // Content already past its end (the child shrank) is neither pulled back nor moved further.
        lv_obj_set_height(child, 50);
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_scroll_bottom(obj), -10);
        lv_obj_scroll_by_bounded(obj, 0, -5, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 18);
        lv_obj_scroll_by_bounded(obj, 0, 5, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 13);
    });
}

TEST(LvObjScroll, ScrollToTakesAPositionWithinTheContent) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* obj = standard_container();
        bare(obj, 120, 60); // 26 to the right, 18 below
        struct Case {
            int32_t x, y;
            int32_t scroll_x, scroll_y;
        };
        const Case cases[] = {
            {5, 7, 5, 7}, {26, 18, 26, 18}, {40, 30, 26, 18}, {-3, -1, 0, 0}, {0, 18, 0, 18},
        };
        for(const Case& c : cases) {
            lv_obj_scroll_to(obj, c.x, c.y, LV_ANIM_OFF);
            EXPECT_EQ(lv_obj_get_scroll_x(obj), c.scroll_x) << c.x << "," << c.y;
            EXPECT_EQ(lv_obj_get_scroll_y(obj), c.scroll_y) << c.x << "," << c.y;
        }
        lv_obj_scroll_to_x(obj, 10, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_x(obj), 10);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 18);
        lv_obj_scroll_to_y(obj, 4, LV_ANIM_ON); // animation is not built in: at once
        EXPECT_EQ(lv_obj_get_scroll_x(obj), 10);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 4);

        // Content that fits has nowhere to scroll to.
        lv_obj_t* small = container(0, 0, 40, 40);
        bare(small, 10, 10);
        lv_obj_scroll_to(small, 5, 5, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_x(small), 0);
        EXPECT_EQ(lv_obj_get_scroll_y(small), 0);
    });
}

TEST(LvObjScroll, ChildrenAndTheirDescendantsMoveButKeepTheirPositions) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* obj = standard_container();
        lv_obj_t* child = bare(obj, 30, 80);
        lv_obj_set_pos(child, 4, 6);
        lv_obj_t* grandchild = bare(child, 10, 10);
        lv_obj_set_pos(grandchild, 1, 2);
        lv_obj_t* floating = bare(obj, 10, 10);
        lv_obj_set_pos(floating, 50, 1);
        lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
        lv_obj_t* hidden = bare(obj, 10, 10);
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        lv_obj_update_layout(obj);
        EXPECT_EQ(box(child), "16,14 30x80");

        lv_obj_scroll_by(obj, -3, -7, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_x(obj), 3);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 7);
        EXPECT_EQ(box(obj), "10,5 100x50");
        EXPECT_EQ(box(child), "13,7 30x80");
        EXPECT_EQ(box(grandchild), "14,9 10x10");
        EXPECT_EQ(box(floating), "62,9 10x10");
        EXPECT_EQ(box(hidden), "9,1 10x10");
        EXPECT_EQ(lv_obj_get_x(child), 4);
        EXPECT_EQ(lv_obj_get_y(child), 6);
        EXPECT_EQ(lv_obj_get_y(floating), 1);
        EXPECT_EQ(lv_obj_get_y(grandchild), 2); // the child itself is not scrolled

        // A scroll the other way (unbounded: past the top) moves them back and beyond.
        lv_obj_scroll_by(obj, 0, 10, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), -3);
        EXPECT_EQ(box(child), "13,17 30x80");
        EXPECT_EQ(lv_obj_get_scroll_top(obj), -3);

        // Placed after the scroll with lv_obj_align_to: stored as an unscrolled position.
        lv_obj_t* next = bare(obj, 5, 5);
        lv_obj_align_to(next, child, LV_ALIGN_OUT_RIGHT_TOP, 2, 0);
        lv_obj_update_layout(obj);
        EXPECT_EQ(box(next), "45,17 5x5");
        EXPECT_EQ(lv_obj_get_x(next), 36);
        EXPECT_EQ(lv_obj_get_y(next), 6);
    });
}

TEST(LvObjScroll, EventsComeAsBeginScrollEndAndOnlyForARealScroll) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* obj = standard_container();
        lv_obj_t* child = bare(obj, 94, 100);
        ScrollLog log;
        log.attach(obj);
        lv_obj_update_layout(obj);

        lv_obj_scroll_by(obj, 0, -5, LV_ANIM_OFF);
        EXPECT_EQ(log.seen, (std::vector<std::string>{"begin y=0", "scroll y=5", "end y=5"}));

        log.seen.clear();
        lv_obj_scroll_by(obj, 0, 0, LV_ANIM_OFF);
        lv_obj_scroll_to_y(obj, 5, LV_ANIM_OFF);
        EXPECT_TRUE(log.seen.empty());

        // A descendant does not tell the object of its own scroll (no bubbling by default).
        lv_obj_t* inner = bare(child, 20, 20);
        bare(inner, 20, 40);
        lv_obj_scroll_by_bounded(inner, 0, -5, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(inner), 5);
        EXPECT_TRUE(log.seen.empty());
    });
}

TEST(LvObjScroll, ANonScrollableObjectDoesNotScroll) {
    run([] {
        lv_display_create(160, 80);
        EXPECT_TRUE(lv_obj_has_flag(lv_screen_active(), LV_OBJ_FLAG_SCROLLABLE));
        lv_obj_t* obj = standard_container();
        EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
        lv_obj_t* child = bare(obj, 94, 100);
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
        ScrollLog log;
        log.attach(obj);
        lv_obj_update_layout(obj);
        lv_obj_scroll_by(obj, 0, -5, LV_ANIM_OFF);
        lv_obj_scroll_by_bounded(obj, 0, -5, LV_ANIM_OFF);
        lv_obj_scroll_to(obj, 0, 5, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 0);
        EXPECT_EQ(box(child), "12,8 94x100");
        EXPECT_TRUE(log.seen.empty());
        // What could be scrolled is still reported.
        EXPECT_EQ(lv_obj_get_scroll_bottom(obj), 58);
    });
}

TEST(LvObjScroll, AHandlerMayDeleteTheObjectMidScroll) {
    run([] {
        lv_display_create(160, 80);
        struct Case {
            lv_event_code_t deleting_at;
            std::vector<std::string> seen;
        };
        const Case cases[] = {
            {LV_EVENT_SCROLL_BEGIN, {"begin y=0"}},
            {LV_EVENT_SCROLL, {"begin y=0", "scroll y=5"}},
        };
        for(const Case& c : cases) {
            lv_obj_t* obj = standard_container();
            bare(obj, 94, 100);
            ScrollLog log;
            log.attach(obj);
            lv_obj_add_event_cb(
                obj, [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); }, c.deleting_at,
                nullptr);
            lv_obj_scroll_by_bounded(obj, 0, -5, LV_ANIM_OFF);
            EXPECT_EQ(log.seen, c.seen);
            EXPECT_FALSE(lv_obj_is_valid(obj));
        }
    });
}
