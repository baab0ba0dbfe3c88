#pragma once
// Events: a code, the object (or display) it was sent to, the one whose handler runs now, a parameter and
// the handler's user data. Handlers run in the order they were added; handlers added with
// LV_EVENT_PREPROCESS in their filter run before the class's own handler, the others after it.

#include "lv_types.h"

typedef enum {
    LV_EVENT_ALL = 0,

    // Input device events: the codes exist for the classes that name them; nothing sends them here.
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,

    // Drawing events.
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,

    // Special events.
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,

    // Other events.
    LV_EVENT_CREATE,        // to the display: a new object (the parameter) got its theme and constructors
    LV_EVENT_DELETE,        // the object is being deleted; its children still exist
    LV_EVENT_CHILD_CHANGED, // a child was added or removed (parameter: the child)
    LV_EVENT_CHILD_CREATED, // parameter: the new object; goes up to every ancestor
    LV_EVENT_CHILD_DELETED, // parameter: the deleted object; goes up to every ancestor
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,   // parameter: the old coordinates (const lv_area_t*)
    LV_EVENT_STYLE_CHANGED,  // the object's styles, or an inherited property, changed
    LV_EVENT_LAYOUT_CHANGED, // a layout engine placed the object's children
    LV_EVENT_GET_SELF_SIZE,  // parameter: lv_point_t*; a widget raises x and y to its own content size

    // Display events.
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,

    LV_EVENT_LAST,

    LV_EVENT_PREPROCESS = 0x8000, // in a filter: run before the class's handler
} lv_event_code_t;

typedef struct _lv_event_t lv_event_t;
typedef void (*lv_event_cb_t)(lv_event_t* e);

typedef struct {
    lv_event_cb_t cb;
    void* user_data;
    uint32_t filter; // an event code, LV_EVENT_ALL, optionally with LV_EVENT_PREPROCESS
} lv_event_dsc_t;

// The handlers of one object or display: an array of pointers, so that a handler's descriptor keeps its
// address while others are added or removed.
typedef struct {
    lv_event_dsc_t** dsc;
    uint32_t cnt;
} lv_event_list_t;

struct _lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev; // the event being sent when this one started (the chain of events in flight)
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
// The object or display the event was sent to (for a bubbling event: the object it started at).
void* lv_event_get_target(lv_event_t* e);
// The object or display whose handler runs now.
void* lv_event_get_current_target(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);

// The list's own operations, used by objects and displays.
lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter,
                             void* user_data);
// Removes the first handler with `cb`; true if there was one.
bool lv_event_remove_cb(lv_event_list_t* list, lv_event_cb_t cb);
bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc);
void lv_event_remove_all(lv_event_list_t* list);
uint32_t lv_event_get_count(const lv_event_list_t* list);
// Runs the handlers of `list` whose filter matches `e` (only the preprocessing ones when `preprocess`);
// LV_RESULT_INVALID as soon as a handler deleted the target.
lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess);

// Events in flight: an event is pushed while its handlers run, so that deleting an object can mark every
// event that is about that object as deleted.
void lv_event_push(lv_event_t* e);
void lv_event_pop(lv_event_t* e);
void lv_event_mark_deleted(void* target);
