#pragma once
// Widget: the base of every GUI module. A widget is a graphics-layer object of the class "widget" (or a
// subclass) that takes button input through widget_input, is styled per display by its class, and draws
// its own scrollbar, which fades out 2 s after the last scroll.
//
// Every call takes a non-null widget (a null one stops the system) and, from any thread but the GUI's,
// must be made with the GUI lock held (gui_lock).

#include "gui_ids.h"
#include "input.h"

#include <stdbool.h>
#include <stdint.h>

typedef struct Widget Widget;

// One to one onto the graphics layer's inner alignments.
typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

typedef enum {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

// Where an alignment puts a widget, as horizontal and vertical bits (the default alignment is top left).
extern const uint8_t align_to_bitmask_lut[AlignMax];

// A plain widget, 100 % x 100 % of `parent` (which must not be null).
Widget* widget_alloc(Widget* parent);
// Deletes the widget and all its children.
void widget_free(Widget* widget);

// Offers `event` to the widget tree: a hidden widget takes nothing; the widget's own class handles it
// first; then every child widget is offered it (all of them, in child order); when none took it, a widget
// with its scrollbar enabled scrolls by an eighth of its display's height on a short Up (content up) or
// Down (content down) press. True when the event was consumed.
bool widget_input(Widget* widget, const InputEvent* event);
// Runs the style callback of the widget's own class for `display`, if it has one.
void widget_style(Widget* widget, GuiDisplayId display);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
// The widget keeps its own position inside a parent with a layout.
void widget_set_ignore_layout(Widget* widget, bool ignore);
bool widget_does_ignore_layout(Widget* widget);

// Sizes in pixels (or the graphics layer's special sizes, LV_PCT and LV_SIZE_CONTENT).
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
// The size of the last layout pass.
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
void widget_set_max_width(Widget* widget, int32_t width);
void widget_set_max_height(Widget* widget, int32_t height);
void widget_set_max_size(Widget* widget, int32_t width, int32_t height);
int32_t widget_get_max_width(Widget* widget);
int32_t widget_get_max_height(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
void widget_set_size_content(Widget* widget);

// Inner alignment within the parent; `align` must be below AlignMax.
void widget_set_align(Widget* widget, Align align);
uint8_t widget_align_to_bitmask(Align align);
// Offsets from the aligned place.
void widget_set_pos_x(Widget* widget, int32_t x);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
// Of the main part.
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);

// Drawn last (first) among its siblings.
void widget_move_to_foreground(Widget* widget);
void widget_move_to_background(Widget* widget);

void widget_set_scrollbar_enabled(Widget* widget, bool enabled);
// The background's colour, its alpha as the background opacity.
void widget_set_background_color(Widget* widget, Color color);
void widget_set_opacity(Widget* widget, uint8_t opacity);
// `mode` must be below WidgetBlendModesCount.
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);
WidgetBlendMode widget_get_blend_mode(Widget* widget);
