#include "lv_theme_back_i.h"

#include "font_registry.h"
#include "lv_theme_common_i.h"

namespace {

// Inner paddings of the rounded menu and list rows.
void style_set_row_pads(lv_style_t* style) {
    lv_style_set_pad_hor(style, 3);
    lv_style_set_pad_top(style, 2);
    lv_style_set_pad_bottom(style, 1);
}

void style_init(LvThemeBack* t) {
    const lv_font_t* normal_font = t->theme.font_normal;

    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, lv_color_hex(0xAAAAAA));
    lv_style_set_text_font(&t->normal, normal_font);

    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, lv_color_white());

    lv_style_init(&t->disabled);
    lv_style_set_text_opa(&t->disabled, LV_OPA_COVER);
    lv_style_set_text_color(&t->disabled, lv_color_hex(0x444444));

    // Only the recolour's colour: how much of it shows is the image's own style (the menu icon's is full).
    lv_style_init(&t->inverted);
    lv_style_set_bg_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&t->inverted, lv_color_white());
    lv_style_set_text_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_text_color(&t->inverted, lv_color_black());
    lv_style_set_image_recolor(&t->inverted, lv_color_black());

    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_width(&t->scrollbar, 1);
    lv_style_set_pad_right(&t->scrollbar, 1);
    lv_style_set_length(&t->scrollbar, 5);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    lv_style_set_outline_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_outline_color(&t->scrollbar, lv_color_hex(0x444444));

    lv_style_init(&t->menu);
    lv_style_set_pad_left(&t->menu, 2);
    lv_style_set_pad_top(&t->menu, 2);
    lv_style_set_pad_right(&t->menu, 6);
    lv_style_set_pad_row(&t->menu, 2);

    lv_style_init(&t->menu_item);
    style_set_row_pads(&t->menu_item);
    lv_style_set_radius(&t->menu_item, 4);
    lv_style_set_flex_cross_place(&t->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->menu_icon);
    lv_style_set_margin_right(&t->menu_icon, 6);
    lv_style_set_image_recolor(&t->menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_left(&t->menu_arrow, 1);
    lv_style_set_text_font(&t->menu_arrow, normal_font);

    lv_style_init(&t->submenu_item);
    style_set_row_pads(&t->submenu_item);
    lv_style_set_pad_column(&t->submenu_item, 3);
    lv_style_set_radius(&t->submenu_item, 4);

    lv_style_init(&t->submenu_cursor);
    lv_style_set_width(&t->submenu_cursor, 0);
    lv_style_set_margin_right(&t->submenu_cursor, -3);

    lv_style_init(&t->var_item);
    style_set_row_pads(&t->var_item);
    lv_style_set_pad_column(&t->var_item, 3);
    lv_style_set_radius(&t->var_item, 4);

    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 2);
    lv_style_set_margin_hor(&t->var_item_editor, -3);
    lv_style_set_margin_top(&t->var_item_editor, -2);
    lv_style_set_margin_bottom(&t->var_item_editor, -1);

    lv_style_init(&t->dialog);
    lv_style_set_layout(&t->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&t->dialog, 2);
    lv_style_set_pad_top(&t->dialog, 2);
    lv_style_set_pad_right(&t->dialog, 2);
    lv_style_set_pad_row(&t->dialog, 2);

    lv_style_init(&t->dialog_text_main);
    lv_style_set_flex_grow(&t->dialog_text_main, 1);
    lv_style_set_text_font(&t->dialog_text_main, t->font_dialog);
    lv_style_set_margin_bottom(&t->dialog_text_main, 2);

    lv_style_init(&t->dialog_text_sub);
    lv_style_set_flex_grow(&t->dialog_text_sub, 0);
    lv_style_set_text_font(&t->dialog_text_sub, t->font_dialog);
    lv_style_set_max_width(&t->dialog_text_sub, LV_PCT(60));

    lv_style_init(&t->dialog_cursor);
    lv_style_set_width(&t->dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&t->dialog_cursor, 0);
    lv_style_set_pad_left(&t->dialog_cursor, 3);

    lv_style_init(&t->dialog_option);
    lv_style_set_width(&t->dialog_option, LV_PCT(100));

    lv_style_init(&t->title_card_label);
    lv_style_set_text_opa(&t->title_card_label, LV_OPA_COVER);
    lv_style_set_text_color(&t->title_card_label, lv_color_white());
    lv_style_set_text_font(&t->title_card_label, t->font_title_card);

    lv_style_init(&t->title_card_container);
    lv_style_set_layout(&t->title_card_container, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->title_card_container, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&t->title_card_container, LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&t->title_card_container, 6);

    // The track keeps the graphics layer's default background colour (white) at a fifth of full opacity.
    lv_style_init(&t->progress_bar);
    lv_style_set_bg_opa(&t->progress_bar, 51);
    lv_style_set_radius(&t->progress_bar, 3);

    lv_style_init(&t->progress_bar_fill);
    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar_fill, lv_color_white());
    lv_style_set_radius(&t->progress_bar_fill, 3);

    lv_style_init(&t->qr_code_card);
    lv_style_set_radius(&t->qr_code_card, 4);
    lv_style_set_pad_all(&t->qr_code_card, 4);
    lv_style_set_bg_opa(&t->qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&t->qr_code_card, lv_color_white());
}

// Run for every new object of the display before its constructors. The menu, dialog, list, title-card and
// QR-card modules are not part of this image, so their styles have no class to go to.
void theme_apply_callback(lv_theme_t* th, lv_obj_t* obj) {
    LvThemeBack* t = reinterpret_cast<LvThemeBack*>(th);
    const LvThemeApplyStyles styles = {&t->screen,    &t->normal,       &t->focused,
                                       &t->scrollbar, &t->progress_bar, &t->progress_bar_fill};
    lv_theme_common_apply(&t->classes, &styles, obj);
}

} // namespace

lv_theme_t* lv_theme_back_alloc(lv_display_t* disp, const LvThemeClasses* classes) {
    LvThemeBack* t = static_cast<LvThemeBack*>(lv_malloc_zeroed(sizeof(LvThemeBack)));
    lv_theme_common_init(&t->theme, disp, theme_apply_callback, classes, &t->classes);
    t->theme.font_small = lv_theme_common_load_font(FONT_REGISTRY_PATH_REGULAR_5);
    t->theme.font_normal = lv_theme_common_load_font(FONT_REGISTRY_PATH_REGULAR_9);
    t->theme.font_large = lv_theme_common_load_font(LV_THEME_BACK_PATH_BOLD_10);
    t->font_dialog = lv_theme_common_load_font(FONT_REGISTRY_PATH_REGULAR_7);
    t->font_title_card = lv_theme_common_load_font(LV_THEME_BACK_PATH_REGULAR_14);
    style_init(t);
    return &t->theme;
}
