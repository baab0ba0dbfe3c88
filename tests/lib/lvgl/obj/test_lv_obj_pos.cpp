/*
 * Checks how objects get their screen coordinates: sizes and positions inside a parent's content
 * area, content sizing, a widget's own size, one-time alignment and a pluggable layout engine. A
 * test hands its body to run, creates a 160 x 80 display, builds a small tree, asks for a layout
 * pass and compares the result with literal numbers, mostly through the strings made by box. The
 * pass has to come before the comparison, since setters leave the stored coordinates as they were.
 * Two tests collect events in namespace-level variables, because a plain function used as event
 * callback cannot capture locals.
 */
#include "lvgl.h"
#include "lvgl_private.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hands the body to firmware_run_service and turns its result into an expectation: if child_ok is
// false, the failure text and the console output are both printed with it.
void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service(std::move(body));
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
}

// Formats the stored coordinates as "x,y WxH", so one string comparison covers position and size.
// The area's x2 and y2 are inclusive: x1 = 10 and x2 = 109 give a width of 100. It does not start
// a layout pass, so it shows the state left by the last one.
std::string box(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + " " + std::to_string(lv_area_get_width(&a)) +
           "x" + std::to_string(lv_area_get_height(&a));
}

// A widget with a text of `text_w` pixels in lines of 8 pixels that wrap at its content width: its own
// size depends on its width, as a wrapping label's does.
struct TextBox {
    // Has to stay the first member: the code casts between lv_obj_t* and TextBox*, which works
    // only while both share one address.
    lv_obj_t base;
    int32_t text_w;
};
// Answers the request for the widget's own size. The line count is the text width divided by the
// content width, rounded up: 60 pixels in 20 give (60 + 19) / 20 = 3 lines, so 24 pixels of
// height.
void text_box_event(const lv_obj_class_t* c, lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE) {
        auto* obj = (TextBox*)lv_event_get_current_target_obj(e);
        auto* p = (lv_point_t*)lv_event_get_param(e);
        const int32_t cw = lv_obj_get_content_width(&obj->base);
        // With LV_SIZE_CONTENT the width itself follows from the text, so wrapping at it would be
        // circular; one line is taken instead. The test for cw <= 0 also keeps the division below
        // from dividing by zero.
        const int32_t lines = lv_obj_get_style_width(&obj->base, 0) == LV_SIZE_CONTENT || cw <= 0
                                  ? 1
                                  : (obj->text_w + cw - 1) / cw;
        // The answer only ever raises the size already in the event's point, so a larger value put
        // there earlier survives.
        p->x = p->x > obj->text_w ? p->x : obj->text_w;
        p->y = p->y > lines * 8 ? p->y : lines * 8;
    }
    // Passes the event on to the base class, other events included. The class c is handed over,
    // not the object's own class, so the search for the next handler starts above this one.
    lv_obj_event_base(c, e);
}
// instance_size has to cover the whole TextBox, or writing text_w would run past the allocated
// object.
const lv_obj_class_t text_box_class = {.base_class = &lv_obj_class,
                                       .event_cb = text_box_event,
                                       .name = "text box",
                                       .width_def = LV_SIZE_CONTENT,
                                       .height_def = LV_SIZE_CONTENT,
                                       .instance_size = sizeof(TextBox)};
// Creates the widget in the two steps LVGL uses for custom classes: allocate, then initialise.
lv_obj_t* text_box(lv_obj_t* parent, int32_t text_w) {
    lv_obj_t* obj = lv_obj_class_create_obj(&text_box_class, parent);
    lv_obj_class_init_obj(obj);
    ((TextBox*)obj)->text_w = text_w;
    // text_w is set only after the initialisation, so the size has to be asked for again here.
    lv_obj_refresh_self_size(obj);
    return obj;
}

// A plain object stripped of its styles, so that no padding or border shifts the expected numbers.
// Its size is left for the caller to set.
lv_obj_t* bare(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    return obj;
}

} // namespace

// Runs a table of sizes, alignments and limits against one parent with four different paddings, so
// that mixing up two sides would change the numbers.
TEST(LvObjPos, SizesAndPositionsAreTakenInTheParentsContentArea) {
    run([] {
        lv_display_create(160, 80);
        // min_w and max_w limit the width only; 0 and LV_COORD_MAX stand for no limit in practice.
        // Either may be a percentage, like the sizes and offsets.
        struct Case {
            const char* name;
            int32_t w, h;
            lv_align_t align;
            int32_t x, y;
            int32_t min_w, max_w;
            const char* expected;
        };
        // The parent: 100 x 50 at (10, 5), paddings left 2, top 3, right 4, bottom 5: its content area is
        // 94 x 42 at (12, 8).
        const Case cases[] = {
            {"fixed, offset", 20, 10, LV_ALIGN_DEFAULT, 1, 2, 0, LV_COORD_MAX, "13,10 20x10"},
            {"percentages of the content area", LV_PCT(50), LV_PCT(100), LV_ALIGN_DEFAULT, 0, 0, 0,
             LV_COORD_MAX, "12,8 47x42"},
            {"centre plus offsets", 20, 10, LV_ALIGN_CENTER, 1, -1, 0, LV_COORD_MAX, "50,23 20x10"},
            {"centre of an odd difference rounds down", 21, 11, LV_ALIGN_TOP_MID, 0, 0, 0, LV_COORD_MAX,
             "48,8 21x11"},
            {"bottom right", 20, 10, LV_ALIGN_BOTTOM_RIGHT, 0, 0, 0, LV_COORD_MAX, "86,40 20x10"},
            {"right middle with a negative offset", 20, 10, LV_ALIGN_RIGHT_MID, -3, 0, 0, LV_COORD_MAX,
             "83,24 20x10"},
            {"position in percent", 20, 10, LV_ALIGN_DEFAULT, LV_PCT(10), LV_PCT(50), 0, LV_COORD_MAX,
             "21,29 20x10"},
            {"maximum bounds a percentage", LV_PCT(100), 10, LV_ALIGN_DEFAULT, 0, 0, 0, 30, "12,8 30x10"},
            {"maximum in percent", 90, 10, LV_ALIGN_DEFAULT, 0, 0, 0, LV_PCT(60), "12,8 56x10"},
            {"the minimum wins over the maximum", 10, 10, LV_ALIGN_DEFAULT, 0, 0, 40, 30, "12,8 40x10"},
        };
        lv_obj_t* parent = bare(lv_screen_active());
        lv_obj_set_size(parent, 100, 50);
        lv_obj_set_pos(parent, 10, 5);
        lv_obj_set_style_pad_left(parent, 2, 0);
        lv_obj_set_style_pad_top(parent, 3, 0);
        lv_obj_set_style_pad_right(parent, 4, 0);
        lv_obj_set_style_pad_bottom(parent, 5, 0);
        // Worked results: the centred child sits at x = 12 + (94 - 20) / 2 + 1 = 50 and y = 8 +
        // (42 - 10) / 2 - 1 = 23. A width of 21 leaves 73, half of which rounds down to 36, so x =
        // 48. Ten percent of 94 is 9, so x = 21, and a maximum of 60 percent is 56.
        for(const Case& c : cases) {
            lv_obj_t* child = bare(parent);
            lv_obj_set_size(child, c.w, c.h);
            lv_obj_align(child, c.align, c.x, c.y);
            lv_obj_set_style_min_width(child, c.min_w, 0);
            lv_obj_set_style_max_width(child, c.max_w, 0);
            lv_obj_update_layout(child);
            EXPECT_EQ(box(child), c.expected) << c.name;
            // Leaves the parent without children again before the next case.
            lv_obj_delete(child);
        }
        EXPECT_EQ(box(parent), "10,5 100x50");
        EXPECT_EQ(lv_obj_get_content_width(parent), 94);
        EXPECT_EQ(lv_obj_get_content_height(parent), 42);
        lv_obj_t* child = bare(parent);
        lv_obj_set_size(child, 5, 5);
        lv_obj_set_pos(child, 7, 9);
        lv_obj_update_layout(child);
        // These getters count from the parent's content area, so the paddings 2 and 3 do not
        // appear. lv_obj_get_x2 is the position plus the size, 7 + 5 = 12, hence one past the last
        // pixel, unlike the inclusive x2 of an area.
        EXPECT_EQ(lv_obj_get_x(child), 7);
        EXPECT_EQ(lv_obj_get_y(child), 9);
        EXPECT_EQ(lv_obj_get_x2(child), 12);
        EXPECT_EQ(lv_obj_get_y2(child), 14);
    });
}

// Sizes a parent from its children. The farthest right and bottom edges are found separately and
// the paddings, 2 + 2 in each direction, are added: a child 10 x 5 at (3, 4) gives 3 + 10 + 4 = 17
// by 4 + 5 + 4 = 13. A child at x = -4 with width 10 reaches only to 6, so the width is 10. For
// centred and right-aligned children the offsets drop out and the largest size counts: 10 + 4 by 6
// + 4.
TEST(LvObjPos, ContentSizeCountsChildrenTowardsTheRightAndBottomOnly) {
    run([] {
        lv_display_create(160, 80);
        struct Child {
            int32_t w, h, x, y;
            lv_align_t align;
            lv_obj_flag_t flag;
        };
        struct Case {
            const char* name;
            std::vector<Child> children;
            int32_t w, h; // of the parent, with its paddings of 2
        };
        // Adding this empty flag changes nothing, which lets the loop below treat ordinary and
        // flagged children alike.
        const lv_obj_flag_t none = (lv_obj_flag_t)0;
        const Case cases[] = {
            {"no children: the paddings", {}, 4, 4},
            {"position and size", {{10, 5, 3, 4, LV_ALIGN_DEFAULT, none}}, 17, 13},
            {"a negative position adds only what is past the origin",
             {{10, 10, -4, -6, LV_ALIGN_DEFAULT, none}},
             10,
             8},
            {"the farthest child in each direction",
             {{10, 5, 0, 20, LV_ALIGN_DEFAULT, none}, {30, 5, 0, 0, LV_ALIGN_DEFAULT, none}},
             34,
             29},
            {"hidden and floating children do not count",
             {{10, 5, 0, 0, LV_ALIGN_DEFAULT, none},
              {90, 50, 0, 0, LV_ALIGN_DEFAULT, LV_OBJ_FLAG_HIDDEN},
              {90, 50, 0, 0, LV_ALIGN_DEFAULT, LV_OBJ_FLAG_FLOATING}},
             14,
             9},
            {"an ignore-layout child counts",
             {{12, 7, 1, 1, LV_ALIGN_DEFAULT, LV_OBJ_FLAG_IGNORE_LAYOUT}},
             17,
             12},
            {"centred and right-aligned children count with their size",
             {{10, 6, 20, 20, LV_ALIGN_CENTER, none}, {8, 4, -30, 30, LV_ALIGN_BOTTOM_RIGHT, none}},
             14,
             10},
            {"a child sized in percent does not count",
             {{10, 5, 0, 0, LV_ALIGN_DEFAULT, none},
              {LV_PCT(200), LV_PCT(200), 0, 0, LV_ALIGN_DEFAULT, none}},
             14,
             9},
        };
        for(const Case& c : cases) {
            lv_obj_t* parent = bare(lv_screen_active());
            lv_obj_set_size(parent, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
            lv_obj_set_style_pad_all(parent, 2, 0);
            for(const Child& k : c.children) {
                lv_obj_t* child = bare(parent);
                lv_obj_set_size(child, k.w, k.h);
                lv_obj_align(child, k.align, k.x, k.y);
                lv_obj_add_flag(child, k.flag);
            }
            lv_obj_update_layout(parent);
            EXPECT_EQ(lv_obj_get_width(parent), c.w) << c.name;
            EXPECT_EQ(lv_obj_get_height(parent), c.h) << c.name;
            // Deleting the parent deletes its children too, so nothing from this case is left on
            // the screen.
            lv_obj_delete(parent);
        }
    });
}

// Covers the circular case: the parent's size depends on its children while one child's size
// depends on the parent. The percent child is left out when the parent is measured and gets its
// size from the result.
TEST(LvObjPos, PercentChildrenOfAContentSizedParentTakeItsContentSize) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* parent = bare(lv_screen_active());
        lv_obj_set_size(parent, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_all(parent, 1, 0);
        lv_obj_t* fixed = bare(parent);
        lv_obj_set_size(fixed, 40, 6);
        lv_obj_t* half = bare(parent);
        lv_obj_set_size(half, LV_PCT(50), LV_PCT(100));
        // Nested: an inner content-sized box around a text of 25 pixels.
        lv_obj_t* inner = bare(parent);
        lv_obj_set_size(inner, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_pos(inner, 0, 10);
        lv_obj_set_style_pad_all(inner, 3, 0);
        text_box(inner, 25);
        lv_obj_update_layout(parent);
        // The width is the fixed child's 40 plus 2; the inner box needs only 25 + 2 x 3 = 31.
        EXPECT_EQ(box(parent), "0,0 42x26"); // height: 10 + (8 + 2 x 3) + 2 x 1
        // Half of the content width 42 - 2 = 40, and the full content height 26 - 2 = 24.
        EXPECT_EQ(box(half), "1,1 20x24");
        EXPECT_EQ(box(inner), "1,11 31x14");
    });
}

// Compares the same 60-pixel text with a free, a fixed and a percent width. The free one stays on
// one line; the others wrap, so their height follows from a width that has to be settled first.
TEST(LvObjPos, OwnContentSizeComesFromTheClassAndFollowsAFixedWidth) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* scr = lv_screen_active();
        lv_obj_t* free_box = text_box(scr, 60);
        lv_obj_t* wrapped = text_box(scr, 60);
        lv_obj_set_width(wrapped, 24); // content width 20 with paddings 2: three lines
        lv_obj_set_style_pad_hor(wrapped, 2, 0);
        lv_obj_t* percent = text_box(scr, 60);
        lv_obj_set_width(percent, LV_PCT(25)); // 40: two lines
        lv_obj_update_layout(scr);
        EXPECT_EQ(box(free_box), "0,0 60x8");
        EXPECT_EQ(box(wrapped), "0,0 24x24");
        EXPECT_EQ(box(percent), "0,0 40x16");
        // The self size is what text_box_event reported. The screen is no such widget and has no
        // size of its own, so it gives 0.
        EXPECT_EQ(lv_obj_get_self_width(free_box), 60);
        EXPECT_EQ(lv_obj_get_self_width(scr), 0);

        // A longer text: nothing moves until a layout pass.
        ((TextBox*)free_box)->text_w = 70;
        // True tells that the object has a self size to follow; the same call on the screen gives
        // false below.
        EXPECT_TRUE(lv_obj_refresh_self_size(free_box));
        EXPECT_EQ(box(free_box), "0,0 60x8");
        lv_obj_update_layout(free_box);
        EXPECT_EQ(box(free_box), "0,0 70x8");
        EXPECT_FALSE(lv_obj_refresh_self_size(scr));
    });
}

namespace {

// Points to the running test's vector. It has to be set before an object that carries note_size
// changes its size, since the callback uses it unchecked.
std::vector<std::string>* sizes = nullptr;
// The event's parameter holds the old area, while the object already has its new coordinates. One
// entry therefore shows both, as in "20x10 -> 5,6 30x12".
void note_size(lv_event_t* e) {
    auto* old = (const lv_area_t*)lv_event_get_param(e);
    sizes->push_back(std::to_string(lv_area_get_width(old)) + "x" + std::to_string(lv_area_get_height(old)) +
                     " -> " + box(lv_event_get_current_target_obj(e)));
}

} // namespace

// Shows that setters only ask for a layout: coordinates and size event come with the pass, and
// several changes made before it are reported together.
TEST(LvObjPos, LayoutWaitsForAPassWhichReportsEachSizeChangeWithTheOldCoordinates) {
    run([] {
        std::vector<std::string> seen;
        sizes = &seen;
        lv_display_create(160, 80);
        lv_obj_t* obj = bare(lv_screen_active());
        lv_obj_set_size(obj, 20, 10);
        lv_obj_update_layout(obj);
        // Added after the first pass, so that the object's initial sizing leaves no entry.
        lv_obj_add_event_cb(obj, note_size, LV_EVENT_SIZE_CHANGED, nullptr);

        lv_obj_set_size(obj, 30, 12);
        lv_obj_set_pos(obj, 5, 6);
        EXPECT_EQ(box(obj), "0,0 20x10");
        EXPECT_TRUE(seen.empty());
        lv_obj_update_layout(obj);
        // The new size and the new position arrive in a single event.
        EXPECT_EQ(seen, (std::vector<std::string>{"20x10 -> 5,6 30x12"}));
        // A move alone is no size change; a pass without changes does nothing.
        lv_obj_set_pos(obj, 0, 0);
        // The first of these passes carries out the move, the second finds nothing to do; neither
        // adds an entry to seen.
        lv_obj_update_layout(obj);
        lv_obj_update_layout(obj);
        EXPECT_EQ(box(obj), "0,0 30x12");
        EXPECT_EQ(seen.size(), 1u);
        // seen ends with this body, so the pointer must not outlive it.
        sizes = nullptr;
    });
}

// Aligns an 8 x 4 object to a 20 x 10 base at (30, 20). The OUT alignments place it outside the
// base: top right ends flush with the base's right edge, 30 + 20 - 8 = 42, and sits above it at 20
// - 4 = 16; the offsets 1 and -1 then give (43, 15).
TEST(LvObjPos, AlignToPlacesOnceAgainstTheBase) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* scr = lv_screen_active();
        lv_obj_t* base = bare(scr);
        lv_obj_set_size(base, 20, 10);
        lv_obj_set_pos(base, 30, 20);
        struct Case {
            lv_align_t align;
            int32_t x, y;
            const char* expected;
        };
        const Case cases[] = {
            {LV_ALIGN_OUT_TOP_LEFT, 0, 0, "30,16 8x4"},     {LV_ALIGN_OUT_TOP_RIGHT, 1, -1, "43,15 8x4"},
            {LV_ALIGN_OUT_BOTTOM_MID, 0, 0, "36,30 8x4"},   {LV_ALIGN_OUT_LEFT_BOTTOM, 0, 0, "22,26 8x4"},
            {LV_ALIGN_OUT_RIGHT_MID, 2, 0, "52,23 8x4"},    {LV_ALIGN_OUT_LEFT_TOP, 0, 0, "22,20 8x4"},
            {LV_ALIGN_OUT_BOTTOM_RIGHT, 0, 0, "42,30 8x4"}, {LV_ALIGN_CENTER, 0, 0, "36,23 8x4"},
            {LV_ALIGN_BOTTOM_LEFT, 0, 0, "30,26 8x4"},
        };
        for(const Case& c : cases) {
            lv_obj_t* obj = bare(scr);
            lv_obj_set_size(obj, 8, 4);
            lv_obj_align_to(obj, base, c.align, c.x, c.y);
            lv_obj_update_layout(obj);
            EXPECT_EQ(box(obj), c.expected) << (int)c.align;
            lv_obj_delete(obj);
        }

        // Next to a text that grows: the position stays until it is aligned again.
        lv_obj_t* parent = bare(scr);
        lv_obj_set_size(parent, 100, 40);
        lv_obj_set_pos(parent, 10, 10);
        lv_obj_set_style_pad_all(parent, 5, 0);
        lv_obj_t* text = text_box(parent, 30);
        lv_obj_t* mark = bare(parent);
        lv_obj_set_size(mark, 4, 4);
        lv_obj_align_to(mark, text, LV_ALIGN_OUT_RIGHT_MID, 2, 0);
        lv_obj_update_layout(mark);
        // The text starts at 10 + 5 = 15 and is 30 wide, so the mark lands at 15 + 30 + 2 = 47,
        // vertically centred at 15 + (8 - 4) / 2 = 17.
        EXPECT_EQ(box(mark), "47,17 4x4");
        // On the screen x is 47, but in the parent's content area it is 47 - 15 = 32.
        EXPECT_EQ(lv_obj_get_x(mark), 32);
        ((TextBox*)text)->text_w = 50;
        lv_obj_refresh_self_size(text);
        lv_obj_update_layout(mark);
        // The text has grown to 50, yet the mark holds still: the alignment was turned into a
        // fixed position and keeps no tie to the text. Only the next call yields 15 + 50 + 2 = 67.
        EXPECT_EQ(box(mark), "47,17 4x4");
        lv_obj_align_to(mark, text, LV_ALIGN_OUT_RIGHT_MID, 2, 0);
        lv_obj_update_layout(mark);
        EXPECT_EQ(box(mark), "67,17 4x4");
        // The parent as the base: inside its content area.
        lv_obj_align_to(mark, nullptr, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
        lv_obj_update_layout(mark);
        // The content area is 90 x 30 at (15, 15), so the corner is 15 + 90 - 4 = 101 and 15 + 30
        // - 4 = 41.
        EXPECT_EQ(box(mark), "101,41 4x4");
    });
}

namespace {

// Adds no fields and no event handler to the base class; only the default sizes differ.
const lv_obj_class_t full_class = {.base_class = &lv_obj_class,
                                   .name = "full",
                                   .width_def = LV_PCT(100),
                                   .height_def = LV_PCT(100),
                                   .instance_size = sizeof(lv_obj_t)};

} // namespace

// Nobody sets a size on the widget, so the percentages from its class apply to the root's content
// area, 160 - 12 = 148 by 80. The plain object keeps its pixel default of 130 x 130 and may reach
// past the root's 80 pixels of height.
TEST(LvObjPos, AClassDefaultSizeInPercentFillsAFixedRoot) {
    run([] {
        lv_display_t* back = lv_display_create(160, 80);
        lv_obj_t* scr = lv_display_get_screen_active(back);
        lv_obj_t* root = lv_obj_create(scr);
        lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_size(root, lv_display_get_horizontal_resolution(back) - 12,
                        lv_display_get_vertical_resolution(back));
        lv_obj_t* widget = lv_obj_class_create_obj(&full_class, root);
        lv_obj_class_init_obj(widget);
        lv_obj_t* plain = lv_obj_create(root);
        lv_obj_update_layout(widget);
        EXPECT_EQ(box(scr), "0,0 160x80");
        EXPECT_EQ(box(root), "0,0 148x80");
        EXPECT_EQ(box(widget), "0,0 148x80");
        EXPECT_EQ(box(plain), "0,0 130x130");
        EXPECT_EQ(box(lv_display_get_layer_top(back)), "0,0 160x80");
    });
}

namespace {

// A layout engine for the hook's test: its children one below the other, each at the left edge.
void stack_update(lv_obj_t* obj, void*) {
    int32_t y = 0;
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* c = lv_obj_get_child(obj, (int32_t)i);
        // Hidden, floating and ignore-layout children take no room in the stack.
        if(!lv_obj_is_layout_positioned(c)) {
            continue;
        }
        lv_point_t size;
        lv_layout_get_child_size(c, &size);
        lv_layout_place_child(c, 0, y, size.x, size.y);
        y += size.y;
    }
}
// Measures the stack for a content-sized parent: the widest child and the sum of the heights, here
// 20 by 4 + 5 = 9. It reads the sizes from the styles, so it suits children with sizes in pixels,
// and it has to skip the same children as stack_update or the parent would not fit them.
void stack_content(lv_obj_t* obj, lv_point_t* size, void*) {
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* c = lv_obj_get_child(obj, (int32_t)i);
        if(lv_obj_is_layout_positioned(c)) {
            size->x = lv_obj_get_style_width(c, 0) > size->x ? lv_obj_get_style_width(c, 0) : size->x;
            size->y += lv_obj_get_style_height(c, 0);
        }
    }
}
const lv_layout_engine_t stack = {stack_update, stack_content, nullptr};
// The id that ties the parent's layout style to the registered engine; both calls in the test must
// use the same one.
constexpr uint32_t LAYOUT_STACK = 3;

int layout_changes = 0;
void count_layout(lv_event_t*) {
    layout_changes++;
}

} // namespace

// Mixes stacked children with three that the engine must leave alone, inside a parent sized by its
// content.
TEST(LvObjPos, ALayoutEnginePlacesItsChildrenAndTheOthersKeepTheirAlignment) {
    run([] {
        lv_display_create(160, 80);
        lv_layout_set_engine(LAYOUT_STACK, &stack);
        // The same address comes back, so the table has to live as long as the engine is in use;
        // stack does, being a namespace-level constant.
        EXPECT_EQ(lv_layout_get_engine(LAYOUT_STACK), &stack);
        lv_obj_t* parent = bare(lv_screen_active());
        lv_obj_set_size(parent, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_all(parent, 1, 0);
        lv_obj_set_layout(parent, LAYOUT_STACK);
        lv_obj_add_event_cb(parent, count_layout, LV_EVENT_LAYOUT_CHANGED, nullptr);
        struct Child {
            const char* name;
            int32_t w, h;
            lv_obj_flag_t flag;
            bool positioned;
            const char* expected;
        };
        // Stacked: 10x4 and 20x5; the ignore-layout one sits at its own place (bottom right) and counts in
        // the content size; the hidden and floating ones keep their own place and do not count.
        const Child children[] = {
            {"first", 10, 4, 0, true, "1,1 10x4"},
            {"ignore layout", 6, 30, LV_OBJ_FLAG_IGNORE_LAYOUT, false, "15,1 6x30"},
            {"hidden", 50, 50, LV_OBJ_FLAG_HIDDEN, false, "-29,-19 50x50"},
            {"floating", 50, 50, LV_OBJ_FLAG_FLOATING, false, "-29,-19 50x50"},
            {"second", 20, 5, 0, true, "1,5 20x5"},
        };
        lv_obj_t* objs[5];
        for(int i = 0; i < 5; i++) {
            objs[i] = bare(parent);
            lv_obj_set_size(objs[i], children[i].w, children[i].h);
            // Given to the stacked children as well, to show that the engine's placement overrides
            // their alignment.
            lv_obj_set_align(objs[i], LV_ALIGN_BOTTOM_RIGHT);
            lv_obj_add_flag(objs[i], children[i].flag);
        }
        lv_obj_update_layout(parent);
        // Width: the engine's 20 and the ignore-layout child's 6 -> 20; height: the engine's 9 and 30 -> 30.
        EXPECT_EQ(box(parent), "0,0 22x32");
        for(int i = 0; i < 5; i++) {
            EXPECT_EQ(lv_obj_is_layout_positioned(objs[i]), children[i].positioned) << children[i].name;
            // With a content area of 20 x 30 at (1, 1), bottom right puts the ignore-layout child
            // at x = 1 + 20 - 6 = 15 and y = 1. The 50 x 50 ones start at 1 + 20 - 50 = -29 and 1
            // + 30 - 50 = -19.
            EXPECT_EQ(box(objs[i]), children[i].expected) << children[i].name;
        }
        EXPECT_EQ(layout_changes, 1);
        // Running a layout does not make the parent itself positioned by one; that depends on its
        // own parent, the screen, which has none here.
        EXPECT_FALSE(lv_obj_is_layout_positioned(parent));
    });
}
