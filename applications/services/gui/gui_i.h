#pragma once
// The GUI's record and its parts.

#include "core/event_loop.h"
#include "core/message_queue.h"
#include "gui.h"
#include "lvgl.h"
#include "power.h"

#define GUI_INPUT_QUEUE_SIZE 16
#define GUI_TICK_MS 8

typedef struct GuiInputItem GuiInputItem;
struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

// A singly linked list, in call order.
typedef struct {
    GuiInputItem* head;
} GuiInputItemList_t;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; // the one full frame the layer renders into
    void* driver;         // FrontDisplaySrv* or BackDisplaySrv*
} GuiDisplay;

struct GuiLayer {
    GuiInputItemList_t input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power; // held for the life of the service
    ZeliEventLoop* event_loop;
    ZeliMessageQueue* input_queue; // of InputEvent
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

// Creates the two displays with their buffers, flush callbacks, themes and the object-created handler
// (gui_display.cpp).
void gui_displays_init(Gui* gui);
// The root of `layer` on `display`: the display's system, top or bottom layer, or for the main layer its
// active screen (on the back display a plain 148 x 80 child of it at its top left corner).
lv_obj_t* gui_get_layer_root(Gui* gui, GuiLayerId layer, GuiDisplayId display);

// The input queue's "data in" handler, on the GUI thread: dispatches every queued event under the lock.
void gui_input_queue_callback(void* object, void* context);
