#include "progress_bar_i.h"

#include "core/check.h"

namespace {

ProgressBar* progress_bar_checked(ProgressBar* bar) {
    zeli_check(bar);
    return bar;
}

void progress_bar_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    ProgressBar* bar = reinterpret_cast<ProgressBar*>(obj);
    bar->bar = lv_obj_class_create_obj(&progress_bar_fill_lvgl_class, obj);
    lv_obj_class_init_obj(bar->bar);
}

} // namespace

const lv_obj_class_t progress_bar_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_bar_lvgl_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ProgressBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

const lv_obj_class_t progress_bar_fill_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar-fill",
    .width_def = LV_PCT(0),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

ProgressBar* progress_bar_alloc(Widget* parent) {
    zeli_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&progress_bar_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<ProgressBar*>(obj);
}

void progress_bar_free(ProgressBar* bar) {
    lv_obj_delete(&progress_bar_checked(bar)->base.base);
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    return &progress_bar_checked(bar)->base;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    progress_bar_checked(bar);
    // A percentage outside 0-100 would give a fill of negative width or one past the bar's end.
    const int32_t percent = value < 0 ? 0 : (value > 100 ? 100 : value);
    lv_obj_set_width(bar->bar, LV_PCT(percent));
    lv_obj_set_height(bar->bar, LV_PCT(100));
}
