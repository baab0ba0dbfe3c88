#include "lv_theme_common_i.h"

#include "core/check.h"
#include "core/record.h"
#include "font_registry.h"

void lv_theme_common_init(lv_theme_t* theme, lv_display_t* disp, lv_theme_apply_cb_t apply_cb,
                          const LvThemeClasses* classes, LvThemeClasses* classes_copy) {
    zeli_check(theme);
    zeli_check(disp);
    zeli_check(classes);
    zeli_check(classes->widget);
    *classes_copy = *classes;
    theme->disp = disp;
    lv_theme_set_apply_cb(theme, apply_cb);
}

const lv_font_t* lv_theme_common_load_font(const char* path) {
    FontRegistry* registry = static_cast<FontRegistry*>(zeli_record_open(RECORD_FONT_REGISTRY));
    // The reference is never given back: a theme lives as long as its display.
    const lv_font_t* font = font_registry_load_font(registry, path);
    zeli_record_close(RECORD_FONT_REGISTRY);
    return font;
}

bool lv_theme_common_is_widget(const LvThemeClasses* classes, const lv_obj_t* obj) {
    return lv_obj_has_class(obj, classes->widget);
}

LvThemeKind lv_theme_common_kind(const LvThemeClasses* classes, const lv_obj_t* obj) {
    if(lv_obj_get_parent(obj) == nullptr) {
        return LvThemeKindScreen;
    }
    // Exact classes only: a subclass that is none of these (a module's own class) gets nothing, and its
    // text properties come from its parents.
    const lv_obj_class_t* class_p = lv_obj_get_class(obj);
    if(class_p == &lv_obj_class) {
        return LvThemeKindObj;
    }
    if(class_p == &lv_bar_class) {
        return LvThemeKindBar;
    }
    if(class_p == classes->widget) {
        return LvThemeKindWidget;
    }
    if(classes->label != nullptr && class_p == classes->label) {
        return LvThemeKindLabel;
    }
    if(classes->progress_bar != nullptr && class_p == classes->progress_bar) {
        return LvThemeKindProgressBar;
    }
    if(classes->progress_bar_fill != nullptr && class_p == classes->progress_bar_fill) {
        return LvThemeKindProgressBarFill;
    }
    return LvThemeKindNone;
}

void lv_theme_common_apply(const LvThemeClasses* classes, const LvThemeApplyStyles* styles, lv_obj_t* obj) {
    if(lv_theme_common_is_widget(classes, obj)) {
        lv_obj_add_style(obj, styles->scrollbar, LV_PART_SCROLLBAR);
    }
    switch(lv_theme_common_kind(classes, obj)) {
        case LvThemeKindScreen:
            lv_obj_add_style(obj, styles->screen, 0);
            break;
        case LvThemeKindObj:
        case LvThemeKindWidget:
            lv_obj_add_style(obj, styles->normal, 0);
            break;
        case LvThemeKindBar:
            lv_obj_add_style(obj, styles->normal, 0);
            lv_obj_add_style(obj, styles->focused, LV_PART_INDICATOR);
            break;
        case LvThemeKindLabel:
            lv_obj_add_style(obj, styles->focused, 0);
            break;
        case LvThemeKindProgressBar:
            lv_obj_add_style(obj, styles->progress_bar, 0);
            break;
        case LvThemeKindProgressBarFill:
            lv_obj_add_style(obj, styles->progress_bar_fill, 0);
            break;
        case LvThemeKindNone:
            break;
    }
}
