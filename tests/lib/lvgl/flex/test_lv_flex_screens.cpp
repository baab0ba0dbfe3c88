// The update screens of the back display (160 x 80, the main layer's container 148 x 80 at its origin)
// laid out by the flex engine, with the coordinates worked out by hand. Texts are stand-ins with the
// built-in fonts' line heights (9, 11 and 13 pixels for the sizes 5, 7 and 9) and chosen widths.

#include "lv_flex_test_support.h"

using namespace flex_test;

namespace {

constexpr int32_t LINE_7 = 11, LINE_9 = 13;

lv_obj_t* container() {
    lv_display_create(160, 80);
    return bare(lv_screen_active(), 148, 80);
}

lv_obj_t* flex_box(lv_obj_t* parent, lv_flex_flow_t flow) {
    lv_obj_t* b = bare(parent, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(b, flow);
    return b;
}

void set_self_width(lv_obj_t* obj, int32_t w) {
    ((SelfSized*)obj)->w = w;
    lv_obj_refresh_self_size(obj);
}

} // namespace

// The install screen:
// - the layout fills the container, 148 x 80; paddings 2 left and right: content 144 x 80 at (2, 0);
//   a column, main END, cross START, track CENTER;
// - the headline row: the image 12 x 12 with a padding of 1 below, 12 x 13; the text of 79 x 13 after
//   a gap of 4; the percentage 12 x 13 outside the layout, aligned right-mid in the row. The row is
//   12 + 4 + 79 = 95 wide and 13 high, margin 7 below: a margin box of 20;
// - the bar: 100 % of 144 wide, 6 high, margin 15 below: 21;
// - the detail row: the empty text 0 x 11 plus the row's padding of 8 below: 0 x 19;
// - the column needs 20 + 21 + 19 = 60 of 80, END puts the 20 left above: the headline row at y 20,
//   the bar at 20 + 20 = 40, the detail row at 40 + 21 = 61, ending at 80;
// - in the headline row the image is at x 2, the text at 2 + 12 + 4 = 18, the percentage at
//   2 + 95 - 12 = 85; its cross place END changes nothing, every child is as high as the row.
TEST(LvFlexScreens, BackInstallScreen) {
    run([] {
        lv_obj_t* layout = bare(container(), LV_PCT(100), LV_PCT(100));
        lv_obj_set_flex_flow(layout, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(layout, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_style_pad_left(layout, 2, 0);
        lv_obj_set_style_pad_right(layout, 2, 0);

        lv_obj_t* headline = flex_box(layout, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(headline, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_column(headline, 4, 0);
        lv_obj_set_style_margin_bottom(headline, 7, 0);
        lv_obj_t* image = self_sized(headline, 12, 12);
        lv_obj_set_style_pad_bottom(image, 1, 0);
        lv_obj_t* text = self_sized(headline, 79, LINE_9);
        lv_obj_t* percent = self_sized(headline, 12, LINE_9);
        lv_obj_add_flag(percent, LV_OBJ_FLAG_IGNORE_LAYOUT);
        lv_obj_set_align(percent, LV_ALIGN_RIGHT_MID);

        lv_obj_t* bar = bare(layout, LV_PCT(100), 6);
        lv_obj_set_style_margin_bottom(bar, 15, 0);

        lv_obj_t* detail_row = flex_box(layout, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(detail_row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_column(detail_row, 3, 0);
        lv_obj_set_style_pad_bottom(detail_row, 8, 0);
        lv_obj_t* detail = self_sized(detail_row, 0, LINE_7);

        lv_obj_update_layout(layout);
        EXPECT_EQ(box(layout), "0,0 148x80");
        EXPECT_EQ(box(headline), "2,20 95x13");
        EXPECT_EQ(box(image), "2,20 12x13");
        EXPECT_EQ(box(text), "18,20 79x13");
        EXPECT_EQ(box(percent), "85,20 12x13");
        EXPECT_EQ(box(bar), "2,40 144x6");
        EXPECT_EQ(box(detail_row), "2,61 0x19");
        EXPECT_EQ(box(detail), "2,61 0x11");

        // A wider percentage (24) stays at the row's right edge: 2 + 95 - 24 = 73. A detail text of 100
        // widens its row, still at the column's start; the heights do not change.
        set_self_width(percent, 24);
        set_self_width(detail, 100);
        lv_obj_update_layout(layout);
        EXPECT_EQ(box(headline), "2,20 95x13");
        EXPECT_EQ(box(percent), "73,20 24x13");
        EXPECT_EQ(box(detail_row), "2,61 100x19");
        EXPECT_EQ(box(detail), "2,61 100x11");
    });
}

// The failure screen: a column box, main and cross CENTER, centred in the container:
// - the image 11 x 11 with paddings 2 left, 3 right, 2 top, 3 bottom: 16 x 16;
// - the headline 62 x 13, margin 6 above; the detail text 90 x 11, margin 2 above;
// - the box is 90 wide (the widest child) and 16 + 6 + 13 + 2 + 11 = 48 high, at ((148 - 90) / 2,
//   (80 - 48) / 2) = (29, 16);
// - across, each child is centred in 90: the image at 29 + 37 = 66, the headline at 29 + 14 = 43, the
//   detail at 29; down, the image at 16, the headline at 16 + 16 + 6 = 38, the detail at 38 + 13 + 2 = 53.
TEST(LvFlexScreens, BackFailureScreen) {
    run([] {
        lv_obj_t* b = flex_box(container(), LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(b, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_align(b, LV_ALIGN_CENTER);
        lv_obj_t* image = self_sized(b, 11, 11);
        lv_obj_set_style_pad_left(image, 2, 0);
        lv_obj_set_style_pad_right(image, 3, 0);
        lv_obj_set_style_pad_top(image, 2, 0);
        lv_obj_set_style_pad_bottom(image, 3, 0);
        lv_obj_t* headline = self_sized(b, 62, LINE_9);
        lv_obj_set_style_margin_top(headline, 6, 0);
        lv_obj_t* detail = self_sized(b, 90, LINE_7);
        lv_obj_set_style_margin_top(detail, 2, 0);

        lv_obj_update_layout(b);
        EXPECT_EQ(box(b), "29,16 90x48");
        EXPECT_EQ(box(image), "66,16 16x16");
        EXPECT_EQ(box(headline), "43,38 62x13");
        EXPECT_EQ(box(detail), "29,53 90x11");
    });
}
