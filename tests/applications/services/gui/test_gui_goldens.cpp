// What the GUI puts on the two panels, decoded from the panel models and compared with committed golden
// pictures (tests/goldens/*.png): texts in the built-in fonts and a widget's own scrollbar after a scroll.

#include "golden.h"
#include "gui_run.h"
#include "widget_class.h"
#include "lvgl_addons/fonts/builtin_fonts.h"

#include <gtest/gtest.h>

namespace {

Widget* main_root(Gui* gui, GuiDisplayId id) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), id);
}

lv_obj_t* text(Widget* parent, const char* s, const lv_font_t* font, uint32_t rgb, int32_t x, int32_t y) {
    lv_obj_t* label = lv_label_create(&parent->base);
    lv_label_set_text(label, s);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(rgb), 0);
    lv_obj_set_pos(label, x, y);
    return label;
}

// A list taller than its widget, scrolled by one Down press, with the back display's scrollbar style.
Widget* scrolled_list(Gui* gui) {
    Widget* list = widget_alloc(main_root(gui, GuiDisplayIdBack));
    widget_set_size(list, 148, 80);
    widget_set_scrollbar_enabled(list, true);
    lv_obj_t* obj = &list->base;
    lv_obj_set_style_width(obj, 1, LV_PART_SCROLLBAR);
    lv_obj_set_style_pad_right(obj, 1, LV_PART_SCROLLBAR);
    lv_obj_set_style_length(obj, 5, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_outline_color(obj, lv_color_hex(0x444444), LV_PART_SCROLLBAR);
    lv_obj_set_style_outline_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
    static const char* const lines[] = {
        "Radio stack",          "Firmware",      "Resources",        "Cleaning up files",
        "Extracting resources", "Writing flash", "Checking DFU file"};
    int32_t y = 0;
    for(const char* line : lines) {
        text(list, line, &lv_font_vesk_regular_9, 0xAAAAAA, 2, y);
        y += 16;
    }
    lv_obj_update_layout(obj);
    const InputEvent down{InputKeyDown, InputTypeShort, 0, 1};
    EXPECT_TRUE(widget_input(list, &down));
    return list;
}

} // namespace

TEST(GuiGoldens, TextsAndAScrolledListWithItsScrollbar) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Widget* front = main_root(gui, GuiDisplayIdFront);
        text(front, "Installing update", &lv_font_vesk_regular_5, 0xFFFFFF, 0, 0);
        text(front, "42%", &lv_font_vesk_regular_5, 0x16A34A, 55, 7);
        scrolled_list(gui);
        gui_unlock(gui);
        gui_settle();
        golden_expect("gui_texts_and_scrolled_list");
    });
}
