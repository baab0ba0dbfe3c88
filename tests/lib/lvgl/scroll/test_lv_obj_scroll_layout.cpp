// Scrolling with layouts: layout passes after a scroll, content sizes, a flex column that scrolls; and the
// styles of the scrollbar part.
#include "lv_scroll_test_support.h"

using namespace scroll_test;

TEST(LvObjScroll, ALayoutPassKeepsTheScrollAndContentSizesIgnoreIt) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* obj = standard_container();
        lv_obj_t* a = bare(obj, 20, 30);
        lv_obj_t* b = bare(obj, 20, 30);
        lv_obj_set_pos(b, 0, 40);
        lv_obj_t* centred = bare(obj, 10, 10);
        lv_obj_set_align(centred, LV_ALIGN_CENTER);
        lv_obj_update_layout(obj);
        lv_obj_scroll_by_bounded(obj, 0, -20, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 20);
        EXPECT_EQ(box(b), "12,28 20x30");

        // A change anywhere in the tree brings a new pass: the children stay scrolled.
        lv_obj_set_width(a, 25);
        lv_obj_update_layout(obj);
        EXPECT_EQ(box(a), "12,-12 25x30");
        EXPECT_EQ(box(b), "12,28 20x30");
        EXPECT_EQ(box(centred), "54,4 10x10");
        EXPECT_EQ(lv_obj_get_scroll_y(obj), 20);

        // A parent sized by its content keeps its size when it is scrolled, and so does its own parent.
        lv_obj_t* outer = container(0, 0, LV_SIZE_CONTENT, LV_SIZE_CONTENT, 1, 1, 1, 1);
        lv_obj_t* fit = bare(outer, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_all(fit, 2, 0);
        bare(fit, 30, 40);
        lv_obj_update_layout(outer);
        EXPECT_EQ(box(fit), "1,1 34x44");
        lv_obj_scroll_by(fit, -5, -15, LV_ANIM_OFF);
        lv_obj_scroll_by(outer, 0, -1, LV_ANIM_OFF);
        lv_obj_mark_layout_as_dirty(outer);
        lv_obj_update_layout(outer);
        EXPECT_EQ(box(outer), "0,0 36x46");
        EXPECT_EQ(box(fit), "1,0 34x44");
        EXPECT_EQ(box(lv_obj_get_child(fit, 0)), "-2,-13 30x40");
    });
}

TEST(LvObjScroll, AFlexColumnScrollsItsItems) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* list = container(0, 0, 40, 30, 2, 2, 0, 0); // a content area 26 high at y 2
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_row(list, 2, 0);
        lv_obj_t* items[5];
        for(lv_obj_t*& item : items) {
            item = bare(list, LV_PCT(100), 10);
        }
        lv_obj_set_style_margin_bottom(items[4], 3, 0);
        lv_obj_update_layout(list);
        // 5 items of 10 with gaps of 2 and the last margin: 61 high, 35 past the area.
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 35);
        EXPECT_EQ(box(items[4]), "0,50 40x10");

        lv_obj_scroll_to_y(list, 100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 35);
        EXPECT_EQ(box(items[0]), "0,-33 40x10");
        EXPECT_EQ(box(items[4]), "0,15 40x10");
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);

        // A new item below: the flex pass places every item with the scroll.
        bare(list, LV_PCT(100), 10);
        lv_obj_update_layout(list);
        EXPECT_EQ(box(items[4]), "0,15 40x10");
        EXPECT_EQ(box(lv_obj_get_child(list, 5)), "0,30 40x10");
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 12);
        lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 47);
        lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
        EXPECT_EQ(box(items[0]), "0,2 40x10");
    });
}

TEST(LvObjScroll, TheScrollbarPartHasItsOwnStylesAndMode) {
    run([] {
        lv_display_create(160, 80);
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), LV_SCROLLBAR_MODE_AUTO);
        lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
        EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), LV_SCROLLBAR_MODE_OFF);

        static lv_style_t bar;
        lv_style_init(&bar);
        lv_style_set_width(&bar, 3);
        lv_style_set_length(&bar, 5);
        lv_style_set_pad_right(&bar, 1);
        lv_style_set_pad_top(&bar, 2);
        lv_style_set_bg_color(&bar, lv_color_make(10, 20, 30));
        lv_style_set_outline_opa(&bar, 128);
        lv_obj_add_style(obj, &bar, LV_PART_SCROLLBAR);
        lv_obj_set_style_pad_bottom(obj, 4, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_set_style_radius(obj, 1, LV_PART_SCROLLBAR);
        lv_obj_set_style_outline_color(obj, lv_color_make(40, 50, 60), LV_PART_SCROLLBAR);

        EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_SCROLLBAR), 3);
        EXPECT_EQ(lv_obj_get_style_length(obj, LV_PART_SCROLLBAR), 5);
        EXPECT_EQ(lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR), 1);
        EXPECT_EQ(lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR), 2);
        EXPECT_EQ(lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR), 4);
        EXPECT_EQ(lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR).blue, 30);
        EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR).red, 40);
        EXPECT_EQ(lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR), 128);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR), 1);
        // The main part is untouched.
        EXPECT_NE(lv_obj_get_style_width(obj, LV_PART_MAIN), 3);
        EXPECT_EQ(lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN), 0);
    });
}
