// Input of the GUI: the queue's events offered layer by layer, first to the widgets on the layer's roots,
// then to the layer's callbacks; the first layer that consumes an event ends its way.

#include "core/check.h"
#include "core/memmgr.h"
#include "gui_i.h"
#include "widget_class.h"

namespace {

// Every direct child widget of the layer's roots, front display first; all are offered the event.
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(int display = GuiDisplayIdFront; display < GuiDisplayIdMax; display++) {
        lv_obj_t* root = layer->root_objs[display];
        for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, (int32_t)i);
            if(widget_is_widget(child)) {
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
    }
    return consumed;
}

// Every callback of the layer in list order.
bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    GuiInputItem* item = layer->input_list.head;
    while(item != nullptr) {
        GuiInputItem* next = item->next; // a callback may remove itself
        consumed |= item->callback(event, item->context);
        item = next;
    }
    return consumed;
}

} // namespace

void gui_input_queue_callback(void* object, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    zeli_check(gui);
    zeli_check(object == gui->input_queue);
    lv_lock();
    InputEvent event;
    while(zeli_message_queue_get(gui->input_queue, &event, 0) == ZeliStatusOk) {
        for(int layer = GuiLayerIdSystem; layer < GuiLayerIdMax; layer++) {
            if(gui_layer_feed_input(&gui->layers[layer], &event) ||
               gui_layer_feed_user_input(&gui->layers[layer], &event)) {
                break;
            }
        }
    }
    lv_unlock();
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    zeli_check(layer);
    zeli_check(callback);
    GuiInputItem* item = static_cast<GuiInputItem*>(memmgr_malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    GuiInputItem** tail = &layer->input_list.head;
    while(*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    zeli_check(layer);
    for(GuiInputItem** link = &layer->input_list.head; *link != nullptr; link = &(*link)->next) {
        if((*link)->callback == callback) {
            GuiInputItem* item = *link;
            *link = item->next;
            memmgr_free(item);
            return;
        }
    }
}
