// The widget class: construction, its event handler, input dispatch through a widget tree and the
// per-display styling.

#include "core/check.h"
#include "widget_class.h"
#include "widget_scrollbar_i.h"

namespace {

void widget_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    // The library's scrollbar is off: widgets draw theirs themselves, when enabled.
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled = false;
}

void widget_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    widget_scrollbar_stop(reinterpret_cast<Widget*>(obj));
}

void widget_lvgl_event_callback(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    // The handler of the object the event is about; a bubbling child's event is the child's business.
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    Widget* widget = reinterpret_cast<Widget*>(obj);
    if(lv_event_get_target_obj(e) == obj && widget->is_scrollbar_enabled) {
        const lv_event_code_t code = lv_event_get_code(e);
        if(code == LV_EVENT_SCROLL_BEGIN || code == LV_EVENT_SCROLL) {
            widget_scrollbar_show(widget);
        } else if(code == LV_EVENT_DRAW_POST) {
            widget_scrollbar_draw(widget, lv_event_get_layer(e));
        }
    }
    lv_obj_event_base(&widget_lvgl_class, e);
}

} // namespace

const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_lvgl_constructor,
    .destructor_cb = widget_lvgl_destructor,
    .event_cb = widget_lvgl_event_callback,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

bool widget_is_widget(const lv_obj_t* obj) {
    return obj != nullptr && lv_obj_has_class(obj, &widget_lvgl_class);
}

const WidgetClassData* widget_get_class_data(const Widget* widget) {
    zeli_check(widget);
    return static_cast<const WidgetClassData*>(lv_obj_get_class(&widget->base)->user_data);
}

Widget* widget_alloc(Widget* parent) {
    zeli_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

void widget_free(Widget* widget) {
    zeli_check(widget);
    lv_obj_delete(&widget->base);
}

bool widget_input(Widget* widget, const InputEvent* event) {
    zeli_check(widget);
    zeli_check(event);
    lv_obj_t* obj = &widget->base;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return false;
    }
    const WidgetClassData* data = widget_get_class_data(widget);
    if(data != nullptr && data->input_callback != nullptr && data->input_callback(widget, event)) {
        return true;
    }
    // Every child is offered the event, also after one took it. The count is read at each step: a
    // handler may add or delete children.
    bool consumed = false;
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, (int32_t)i);
        if(widget_is_widget(child)) {
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    if(consumed) {
        return true;
    }
    return widget_scroll_input(widget, event);
}

void widget_style(Widget* widget, GuiDisplayId display) {
    zeli_check(widget);
    zeli_check(display < GuiDisplayIdMax);
    const WidgetClassData* data = widget_get_class_data(widget);
    if(data != nullptr && data->style_callbacks[display] != nullptr) {
        data->style_callbacks[display](widget);
    }
}
