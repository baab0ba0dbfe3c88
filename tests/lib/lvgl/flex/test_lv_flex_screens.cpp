// The update screens laid out by the flex engine with their real texts in the built-in fonts and their
// built-in icons, on the front display (72 x 16) and in the back display's main area (148 x 80 at the
// screen's origin). The coordinates are worked out by hand from the fonts' advance widths (1/16 px,
// rounded per letter; no kerning) and line heights (9, 11 and 13 for the sizes 5, 7 and 9):
//
//   size 5  "Installing update" 2+4+3+2+4+2+2+2+4+4+2+4+4+4+4+2+4 = 53    "0%" 4+6 = 10   "100%" 18
//           "Update failed" 5+4+4+4+2+4+2+2+4+2+2+4+4 = 43
//   size 7  "Writing flash" 8+3+2+3+2+5+5+3+3+2+5+4+5 = 50
//           "DFU file CRC mismatch" 6+5+6+3+3+2+2+5+3+6+6+6+3+8+2+4+8+5+3+4+5 = 95
//   size 9  "Installing update" 3+6+5+4+6+3+3+3+6+6+3+6+6+6+6+4+6 = 82    "0%" 6+9 = 15   "100%" 27
//           "Update failed" 7+6+6+6+4+6+3+4+6+3+3+6+6 = 66

#include "lv_flex_test_support.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "lvgl_addons/fonts/builtin_fonts.h"

using namespace flex_test;

namespace {

lv_obj_t* container(int32_t display_w, int32_t display_h, int32_t w, int32_t h) {
    lv_display_create(display_w, display_h);
    return bare(lv_screen_active(), w, h);
}

lv_obj_t* flex(lv_obj_t* parent, int32_t w, int32_t h, lv_flex_flow_t flow) {
    lv_obj_t* b = bare(parent, w, h);
    lv_obj_set_flex_flow(b, flow);
    return b;
}

lv_obj_t* text(lv_obj_t* parent, const char* s, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_remove_style_all(label);
    lv_obj_set_style_text_font(label, font, 0);
    lv_label_set_text(label, s);
    return label;
}

lv_obj_t* icon(lv_obj_t* parent, const lv_image_dsc_t* dsc) {
    lv_obj_t* image = lv_image_create(parent);
    lv_obj_remove_style_all(image);
    lv_image_set_src(image, dsc);
    return image;
}

} // namespace

// The front install screen: a column of the headline row (height 9) and the bar (height 4), gap 1. In the
// row the headline grows over what the percentage leaves: 72 - 10 = 62, the percentage at 62. The
// fader, a floating 10 x 9 object aligned outside the percentage's left edge, sits at 62 - 10 = 52.
// "100%" makes the percentage 18 wide: the headline 54, the percentage at 54 and the fader, aligned
// again after the layout, at 44.
TEST(LvFlexScreens, FrontInstallScreen) {
    run([] {
        lv_obj_t* layout = flex(container(72, 16, 72, 16), LV_PCT(100), LV_PCT(100), LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_row(layout, 1, 0);
        lv_obj_t* row = flex(layout, LV_PCT(100), 9, LV_FLEX_FLOW_ROW);
        lv_obj_t* headline = text(row, "Installing update", &lv_font_vesk_regular_5);
        lv_obj_set_height(headline, LV_PCT(100));
        lv_obj_set_flex_grow(headline, 1);
        lv_obj_t* percent = text(row, "0%", &lv_font_vesk_regular_5);
        lv_obj_set_height(percent, LV_PCT(100));
        lv_obj_t* fader = bare(row, 10, 9);
        lv_obj_add_flag(fader, LV_OBJ_FLAG_FLOATING);
        lv_obj_t* bar = bare(layout, LV_PCT(100), 4);

        lv_obj_update_layout(layout);
        lv_obj_align_to(fader, percent, LV_ALIGN_OUT_LEFT_MID, 0, 0);
        lv_obj_update_layout(layout); // the new position, like every position, is laid out in a pass
        EXPECT_EQ(box(row), "0,0 72x9");
        EXPECT_EQ(box(headline), "0,0 62x9");
        EXPECT_EQ(box(percent), "62,0 10x9");
        EXPECT_EQ(box(fader), "52,0 10x9");
        EXPECT_EQ(box(bar), "0,10 72x4");

        lv_label_set_text(percent, "100%");
        lv_obj_update_layout(layout);
        lv_obj_align_to(fader, percent, LV_ALIGN_OUT_LEFT_MID, 0, 0);
        lv_obj_update_layout(layout); // the new position, like every position, is laid out in a pass
        EXPECT_EQ(box(headline), "0,0 54x9");
        EXPECT_EQ(box(percent), "54,0 18x9");
        EXPECT_EQ(box(fader), "44,0 10x9");
    });
}

// The back install screen:
// - the layout fills the container, 148 x 80; paddings 2 left and right: content 144 x 80 at (2, 0);
//   a column, main END, cross START, track CENTER;
// - the headline row: the icon 12 x 12 with a padding of 1 below, 12 x 13; the headline 82 x 13 after a
//   gap of 4; the percentage 15 x 13 outside the layout, aligned right-mid in the row. The row is
//   12 + 4 + 82 = 98 wide and 13 high, margin 7 below: a margin box of 20;
// - the bar: 100 % of 144 wide, 6 high, margin 15 below: 21;
// - the detail row: the empty detail text (one empty line, 0 x 11) plus the row's padding of 8 below:
//   0 x 19;
// - the column needs 20 + 21 + 19 = 60 of 80, END puts the 20 left above: the headline row at y 20,
//   the bar at 20 + 20 = 40, the detail row at 40 + 21 = 61, ending at 80;
// - in the headline row the icon is at x 2, the headline at 2 + 12 + 4 = 18, the percentage at
//   2 + 98 - 15 = 85.
// Then "100%" (27 wide) moves the percentage to 2 + 98 - 27 = 73 and "Writing flash" widens the detail
// row to 50, still at the column's start; no height changes.
TEST(LvFlexScreens, BackInstallScreen) {
    run([] {
        lv_obj_t* layout = flex(container(160, 80, 148, 80), LV_PCT(100), LV_PCT(100), LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(layout, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_style_pad_left(layout, 2, 0);
        lv_obj_set_style_pad_right(layout, 2, 0);

        lv_obj_t* headline_row = flex(layout, LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(headline_row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_column(headline_row, 4, 0);
        lv_obj_set_style_margin_bottom(headline_row, 7, 0);
        lv_obj_t* image = icon(headline_row, &I_install_back_12x12);
        lv_obj_set_style_pad_bottom(image, 1, 0);
        lv_obj_t* headline = text(headline_row, "Installing update", &lv_font_vesk_regular_9);
        lv_obj_t* percent = text(headline_row, "0%", &lv_font_vesk_regular_9);
        lv_obj_add_flag(percent, LV_OBJ_FLAG_IGNORE_LAYOUT);
        lv_obj_set_align(percent, LV_ALIGN_RIGHT_MID);

        lv_obj_t* bar = bare(layout, LV_PCT(100), 6);
        lv_obj_set_style_margin_bottom(bar, 15, 0);

        lv_obj_t* detail_row = flex(layout, LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(detail_row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_column(detail_row, 3, 0);
        lv_obj_set_style_pad_bottom(detail_row, 8, 0);
        lv_obj_t* detail = text(detail_row, "", &lv_font_vesk_regular_7);

        lv_obj_update_layout(layout);
        EXPECT_EQ(box(layout), "0,0 148x80");
        EXPECT_EQ(box(headline_row), "2,20 98x13");
        EXPECT_EQ(box(image), "2,20 12x13");
        EXPECT_EQ(box(headline), "18,20 82x13");
        EXPECT_EQ(box(percent), "85,20 15x13");
        EXPECT_EQ(box(bar), "2,40 144x6");
        EXPECT_EQ(box(detail_row), "2,61 0x19");
        EXPECT_EQ(box(detail), "2,61 0x11");

        lv_label_set_text(percent, "100%");
        lv_label_set_text(detail, "Writing flash");
        lv_obj_update_layout(layout);
        EXPECT_EQ(box(headline_row), "2,20 98x13");
        EXPECT_EQ(box(percent), "73,20 27x13");
        EXPECT_EQ(box(detail_row), "2,61 50x19");
        EXPECT_EQ(box(detail), "2,61 50x11");
    });
}

// The front failure screen: a row box aligned left-mid, cross CENTER, gap 2: the icon 8 x 8 and
// "Update failed" 43 x 9; the box is 8 + 2 + 43 = 53 x 9 at (0, (16 - 9) / 2 = 3), the icon centred in
// the row's height at 3 + (9 - 8) / 2 = 3, the text at 10.
TEST(LvFlexScreens, FrontFailureScreen) {
    run([] {
        lv_obj_t* b = flex(container(72, 16, 72, 16), LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(b, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_column(b, 2, 0);
        lv_obj_set_align(b, LV_ALIGN_LEFT_MID);
        lv_obj_t* image = icon(b, &I_error_front_8x8);
        lv_obj_t* headline = text(b, "Update failed", &lv_font_vesk_regular_5);

        lv_obj_update_layout(b);
        EXPECT_EQ(box(b), "0,3 53x9");
        EXPECT_EQ(box(image), "0,3 8x8");
        EXPECT_EQ(box(headline), "10,3 43x9");
    });
}

// The back failure screen: a column box, main and cross CENTER, centred in the container:
// - the icon 11 x 11 with paddings 2 left, 3 right, 2 top, 3 bottom: 16 x 16;
// - "Update failed" 66 x 13, margin 6 above; the detail "DFU file CRC mismatch" 95 x 11, margin 2 above;
// - the box is 95 wide (the widest child) and 16 + 6 + 13 + 2 + 11 = 48 high, at ((148 - 95) / 2,
//   (80 - 48) / 2) = (26, 16), the odd pixel to the right;
// - across, each child is centred in 95: the icon at 26 + 39 = 65, the headline at 26 + 14 = 40, the
//   detail at 26; down, the icon at 16, the headline at 16 + 16 + 6 = 38, the detail at 38 + 13 + 2 = 53.
TEST(LvFlexScreens, BackFailureScreen) {
    run([] {
        lv_obj_t* b =
            flex(container(160, 80, 148, 80), LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(b, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_align(b, LV_ALIGN_CENTER);
        lv_obj_t* image = icon(b, &I_error_back_11x11);
        lv_obj_set_style_pad_left(image, 2, 0);
        lv_obj_set_style_pad_right(image, 3, 0);
        lv_obj_set_style_pad_top(image, 2, 0);
        lv_obj_set_style_pad_bottom(image, 3, 0);
        lv_obj_t* headline = text(b, "Update failed", &lv_font_vesk_regular_9);
        lv_obj_set_style_margin_top(headline, 6, 0);
        lv_obj_t* detail = text(b, "DFU file CRC mismatch", &lv_font_vesk_regular_7);
        lv_obj_set_style_margin_top(detail, 2, 0);

        lv_obj_update_layout(b);
        EXPECT_EQ(box(b), "26,16 95x48");
        EXPECT_EQ(box(image), "65,16 16x16");
        EXPECT_EQ(box(headline), "40,38 66x13");
        EXPECT_EQ(box(detail), "26,53 95x11");
    });
}
