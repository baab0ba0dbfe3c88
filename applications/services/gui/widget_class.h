#pragma once
// For the classes built on the widget (the GUI modules): the widget's record, its graphics-layer class,
// and the class data a subclass hangs in its own class's user data.
//
// A subclass record starts with the Widget it is; its class names widget_lvgl_class (or a subclass of it)
// as its base and sets its user data to a WidgetClassData, or to null for none. Only the classes from
// the object's own class up to widget_lvgl_class are read as widget classes: the user data of the plain
// object class and its bases is never taken for class data.

#include "lvgl.h"
#include "lvgl_private.h"
#include "widget.h"

struct Widget {
    lv_obj_t base;
    bool is_scrollbar_enabled; // false at construction
};

// Class-specific input handling: true when it consumed the event.
typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
// Called once for each new object of the class, with the display it was created on.
typedef void (*WidgetStyleCallback)(Widget* widget);
// Draws the scrollbar's thumb over `track_area` in place of the default one; false to fall back to it.
typedef bool (*WidgetDrawScrollbarThumbCallback)(lv_obj_t* obj, lv_layer_t* layer,
                                                 const lv_area_t* track_area);

typedef struct {
    WidgetInputCallback input_callback;                    // null: none
    WidgetStyleCallback style_callbacks[GuiDisplayIdMax];  // null entries: none for that display
    WidgetDrawScrollbarThumbCallback draw_scrollbar_thumb; // null: the default thumb
} WidgetClassData;

// Class "widget": base the plain object class, 100 % x 100 % of the parent by default.
extern const lv_obj_class_t widget_lvgl_class;

// Whether `obj` is a widget (of widget_lvgl_class or a subclass).
bool widget_is_widget(const lv_obj_t* obj);
// The class data of the widget's own class; null without.
const WidgetClassData* widget_get_class_data(const Widget* widget);
