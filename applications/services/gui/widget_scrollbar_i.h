#pragma once
// The widget's own scrollbar: shown at full opacity by a scroll and faded out after a pause, drawn over the
// children from the styles of the scrollbar part.

#include "widget_class.h"

// Fully opaque now, then faded to transparent: the fade starts WIDGET_SCROLLBAR_FADE_DELAY_MS after the
// last call and lasts WIDGET_SCROLLBAR_FADE_MS, on the ease-out path.
#define WIDGET_SCROLLBAR_FADE_DELAY_MS 2000u
#define WIDGET_SCROLLBAR_FADE_MS 350u
void widget_scrollbar_show(Widget* widget);
// Draws the track and the thumb into `layer` (the draw-post event's), when the widget can scroll.
void widget_scrollbar_draw(Widget* widget, lv_layer_t* layer);
// Stops the fade (the widget is being deleted).
void widget_scrollbar_stop(Widget* widget);
// The default handling of an event nobody consumed: a short Up or Down press scrolls a widget whose
// scrollbar is enabled by an eighth of its display's height. True when consumed.
bool widget_scroll_input(Widget* widget, const InputEvent* event);
