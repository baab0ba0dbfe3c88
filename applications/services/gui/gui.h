#pragma once
// The GUI service: owns the graphics layer for the whole system. It drives one display of the layer for
// each panel (front 72 x 16 colour, back 160 x 80 grey), runs the layer's timers on its own thread every
// 8 ms, hands each finished frame to the display service, offers four layers per display for
// applications' widgets, and routes button input to widgets and to registered callbacks. It publishes
// itself as the record "gui" once all of that is set up.
//
// The graphics layer has one lock, gui_lock. The GUI thread takes it for its timers and for input; every
// other thread holds it around any widget or graphics-layer call. It is not recursive: code that already
// runs under it (the layer's timer and event callbacks, input callbacks) must not take it again.

#include "gui_ids.h"
#include "input.h"
#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

// True when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

// Service body (the service table's "Gui", 8192 bytes of stack): sets the service up, publishes it and
// runs its loop; returns 0 only if the loop stops.
int32_t gui_srv(void* context);

void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

// `layer` must be below GuiLayerIdMax.
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);
// The layer's root on `display` (below GuiDisplayIdMax): the parent of an application's top-level widget.
// The root is a plain object, not a widget of its own: use it only as a parent.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);

// Input callbacks of a layer, called when no widget of the layer consumed an event; with the lock held.
// A new callback joins the end of the list; removing takes the first entry with `callback` and does
// nothing when there is none.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);
