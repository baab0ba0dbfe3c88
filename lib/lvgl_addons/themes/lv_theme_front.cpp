#include "lv_theme_front_i.h"

#include "font_registry.h"
#include "lv_theme_common_i.h"

namespace {

void style_init(LvThemeFront* t) {
    const lv_font_t* normal_font = t->theme.font_normal;

    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, lv_color_hex(0x666666));
    lv_style_set_text_font(&t->normal, normal_font);

    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, lv_color_white());

    lv_style_init(&t->disabled);
    lv_style_set_text_opa(&t->disabled, 127);
    lv_style_set_image_opa(&t->disabled, 127);

    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->transparent_all);
    lv_style_set_opa(&t->transparent_all, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_width(&t->scrollbar, 1);
    lv_style_set_length(&t->scrollbar, 3);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    lv_style_set_outline_opa(&t->scrollbar, 51);
    lv_style_set_outline_color(&t->scrollbar, lv_color_white());

    lv_style_init(&t->menu_item);
    lv_style_set_margin_top(&t->menu_item, -1);

    lv_style_init(&t->menu_icon);
    lv_style_set_image_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_icon_animated);
    lv_style_set_opa(&t->menu_icon_animated, LV_OPA_COVER);

    lv_style_init(&t->menu_sublabel);
    lv_style_set_max_width(&t->menu_sublabel, 26);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_hor(&t->menu_arrow, 1);
    lv_style_set_text_font(&t->menu_arrow, normal_font);

    lv_style_init(&t->submenu);
    lv_style_set_pad_row(&t->submenu, 1);
    lv_style_set_pad_right(&t->submenu, 2);

    lv_style_init(&t->submenu_item);
    lv_style_set_margin_top(&t->submenu_item, -2);

    lv_style_init(&t->submenu_cursor);
    lv_style_set_pad_hor(&t->submenu_cursor, 1);
    lv_style_set_text_font(&t->submenu_cursor, normal_font);

    lv_style_init(&t->dialog);
    lv_style_set_layout(&t->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->dialog, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&t->dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&t->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&t->dialog, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->dialog_text);
    lv_style_set_pad_ver(&t->dialog_text, 0);
    lv_style_set_width(&t->dialog_text, LV_PCT(100));
    lv_style_set_text_line_space(&t->dialog_text, -2);
    lv_style_set_max_height(&t->dialog_text, LV_PCT(100));

    lv_style_init(&t->var_item);
    lv_style_set_margin_top(&t->var_item, -2);
    lv_style_set_text_line_space(&t->var_item, -2);

    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 1);
    lv_style_set_pad_bottom(&t->var_item_editor, 1);
    lv_style_set_pad_right(&t->var_item_editor, 1);

    lv_style_init(&t->margin_right);
    lv_style_set_margin_right(&t->margin_right, 2);

    lv_style_init(&t->title_card);
    lv_style_set_pad_column(&t->title_card, 2);
    lv_style_set_text_font(&t->title_card, t->theme.font_large);

    lv_style_init(&t->progress_bar);
    lv_style_set_bg_opa(&t->progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar, lv_color_hex(0x333333));

    lv_style_init(&t->progress_bar_fill);
    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&t->progress_bar_fill, lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(&t->progress_bar_fill, LV_GRAD_DIR_HOR);
}

// Run for every new object of the display before its constructors. The menu, dialog, list and title-card
// modules are not part of this image, so their styles have no class to go to.
void theme_apply_callback(lv_theme_t* th, lv_obj_t* obj) {
    LvThemeFront* t = reinterpret_cast<LvThemeFront*>(th);
    const LvThemeApplyStyles styles = {&t->screen,    &t->normal,       &t->focused,
                                       &t->scrollbar, &t->progress_bar, &t->progress_bar_fill};
    lv_theme_common_apply(&t->classes, &styles, obj);
}

} // namespace

lv_theme_t* lv_theme_front_alloc(lv_display_t* disp, const LvThemeClasses* classes) {
    LvThemeFront* t = static_cast<LvThemeFront*>(lv_malloc_zeroed(sizeof(LvThemeFront)));
    lv_theme_common_init(&t->theme, disp, theme_apply_callback, classes, &t->classes);
    t->theme.font_small = lv_theme_common_load_font(FONT_REGISTRY_PATH_REGULAR_5);
    t->theme.font_normal = lv_theme_common_load_font(FONT_REGISTRY_PATH_REGULAR_5);
    t->theme.font_large = lv_theme_common_load_font(FONT_REGISTRY_PATH_REGULAR_7);
    style_init(t);
    return &t->theme;
}
