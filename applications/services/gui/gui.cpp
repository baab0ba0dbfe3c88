// The GUI service: its start-up, its loop with the graphics layer's timers, the lock and the layer roots.

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "gui_i.h"
#include "gui_log_i.h"
#include "lvgl_addons/fs/lv_fs.h"

// The width the back display's applications leave free at the right edge of the main layer.
#define GUI_BACK_MAIN_RIGHT_MARGIN 12

namespace {

// The layer's timers: due ones run, the displays refresh (and flush), animations step. The handler takes
// the lock itself.
void gui_tick_callback(void* context) {
    LV_UNUSED(context);
    lv_timer_handler();
}

void gui_delay_ms(uint32_t ms) {
    zeli_delay_ms(ms);
}

Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(memmgr_malloc(sizeof(Gui)));
    gui->power = static_cast<Power*>(zeli_record_open(RECORD_POWER));

    gui->event_loop = zeli_event_loop_alloc();
    gui->input_queue = zeli_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    zeli_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, ZeliEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    zeli_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(zeli_get_tick);
    lv_delay_set_cb(gui_delay_ms);
    lv_log_register_print_cb(gui_log_print);

    // The themes take their fonts here, before the record is published, and two of the back theme's are
    // read from the card. Nothing on that path waits for the card without limit: a card that stops
    // answering holds the start for one transfer's time-out of the storage service, after which a font that
    // could not be read is the font registry's default one (and logged as such).
    gui_displays_init(gui);

    for(int layer = GuiLayerIdSystem; layer < GuiLayerIdMax; layer++) {
        for(int display = GuiDisplayIdFront; display < GuiDisplayIdMax; display++) {
            zeli_check(gui->layers[layer].root_objs[display] == nullptr);
            gui->layers[layer].root_objs[display] =
                gui_get_layer_root(gui, (GuiLayerId)layer, (GuiDisplayId)display);
        }
        gui->layers[layer].input_list.head = nullptr;
    }

    zeli_thread_set_current_priority(ZeliThreadPriorityHigh);
    zeli_record_create(RECORD_GUI, gui);
    return gui;
}

} // namespace

lv_obj_t* gui_get_layer_root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    zeli_check(gui);
    zeli_check(display < GuiDisplayIdMax);
    lv_display_t* disp = gui->displays[display].lv_display;
    lv_obj_t* root = nullptr;
    switch(layer) {
        case GuiLayerIdSystem:
            root = lv_display_get_layer_sys(disp);
            break;
        case GuiLayerIdTop:
            root = lv_display_get_layer_top(disp);
            break;
        case GuiLayerIdBottom:
            root = lv_display_get_layer_bottom(disp);
            break;
        case GuiLayerIdMain:
            root = lv_display_get_screen_active(disp);
            if(display == GuiDisplayIdBack) {
                lv_obj_t* screen = root;
                root = lv_obj_create(screen);
                lv_obj_set_size(root, lv_display_get_horizontal_resolution(disp) - GUI_BACK_MAIN_RIGHT_MARGIN,
                                lv_display_get_vertical_resolution(disp));
                lv_obj_set_pos(root, 0, 0);
            }
            break;
        default:
            zeli_check(false); // no such layer
    }
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

int32_t gui_srv(void* context) {
    LV_UNUSED(context);
    Gui* gui = gui_alloc();
    zeli_event_loop_run(gui->event_loop);
    return 0;
}

void gui_lock(Gui* gui) {
    zeli_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    zeli_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    zeli_check(gui);
    zeli_check(layer < GuiLayerIdMax);
    return &gui->layers[layer];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    zeli_check(layer);
    zeli_check(display < GuiDisplayIdMax);
    return reinterpret_cast<Widget*>(layer->root_objs[display]);
}
