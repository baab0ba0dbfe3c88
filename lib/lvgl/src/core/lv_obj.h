#pragma once
// The base object: a node of a display's tree with flags, states, styles, event handlers and coordinates.
// Its record is kept out of the public headers (lv_obj_private.h is for the classes built on it).

#include "../misc/lv_types.h"
#include "lv_obj_class.h"

typedef uint32_t lv_part_t;
typedef uint32_t lv_state_t;
typedef uint32_t lv_style_selector_t; // a part or'ed with a state

enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF, // in a selector: every state

    // Parts share the enumeration with the states, so that a part or'ed with a state is one type's
    // operation.
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000, // in a selector: every part
};

#define LV_STATE_MASK 0xFFFFu
#define LV_PART_MASK 0xFF0000u

// The flags are plain 32-bit values so that or'ed flags need no cast.
enum {
    LV_OBJ_FLAG_HIDDEN = 1u << 0,
    LV_OBJ_FLAG_CLICKABLE = 1u << 1,
    LV_OBJ_FLAG_CLICK_FOCUSABLE = 1u << 2,
    LV_OBJ_FLAG_CHECKABLE = 1u << 3,
    LV_OBJ_FLAG_SCROLLABLE = 1u << 4,
    LV_OBJ_FLAG_SCROLL_ELASTIC = 1u << 5,
    LV_OBJ_FLAG_SCROLL_MOMENTUM = 1u << 6,
    LV_OBJ_FLAG_SCROLL_ONE = 1u << 7,
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = 1u << 8,
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = 1u << 9,
    LV_OBJ_FLAG_SCROLL_CHAIN = (1u << 8) | (1u << 9),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = 1u << 10,
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = 1u << 11,
    LV_OBJ_FLAG_SNAPPABLE = 1u << 12,
    LV_OBJ_FLAG_PRESS_LOCK = 1u << 13,
    LV_OBJ_FLAG_EVENT_BUBBLE = 1u << 14,
    LV_OBJ_FLAG_GESTURE_BUBBLE = 1u << 15,
    LV_OBJ_FLAG_ADV_HITTEST = 1u << 16,
    // Placed by its own position and alignment even in a parent with a layout; still counted in the
    // parent's content size.
    LV_OBJ_FLAG_IGNORE_LAYOUT = 1u << 17,
    // Like IGNORE_LAYOUT, and not counted in the parent's content size either; it does not move when
    // the parent scrolls.
    LV_OBJ_FLAG_FLOATING = 1u << 18,
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = 1u << 19,
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = 1u << 20,
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = 1u << 21,
    LV_OBJ_FLAG_LAYOUT_1 = 1u << 23,
    LV_OBJ_FLAG_LAYOUT_2 = 1u << 24,
    LV_OBJ_FLAG_WIDGET_1 = 1u << 25,
    LV_OBJ_FLAG_WIDGET_2 = 1u << 26,
    LV_OBJ_FLAG_USER_1 = 1u << 27,
    LV_OBJ_FLAG_USER_2 = 1u << 28,
    LV_OBJ_FLAG_USER_3 = 1u << 29,
    LV_OBJ_FLAG_USER_4 = 1u << 30,
};
typedef uint32_t lv_obj_flag_t;

typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

// The plain object class ("obj"): 130 x 130 pixels by default (the library's default of one inch at 130
// dots per inch), clickable, scrollable, scrollbar mode AUTO.
extern const lv_obj_class_t lv_obj_class;

// A plain object; a screen of the default display when `parent` is null.
lv_obj_t* lv_obj_create(lv_obj_t* parent);
// Deletes `obj` and its children: LV_EVENT_DELETE to it, then its children (the same way, last child
// first), then its destructors from its own class down to the base, then LV_EVENT_CHILD_DELETED to the
// parent (going on to every ancestor) and the memory.
void lv_obj_delete(lv_obj_t* obj);
// Deletes the children of `obj`, keeping `obj`.
void lv_obj_clean(lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
// Whether the object's own class is `class_p` (not a subclass).
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
// Whether `class_p` is the object's class or one of its bases.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_is_valid(const lv_obj_t* obj);

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_set_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
// Whether all of the flags of `f` are set.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
// Whether any of the flags of `f` is set.
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);

// A state change refreshes the styles (LV_EVENT_STYLE_CHANGED to the object and its descendants).
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
// Whether all the bits of `state` are set.
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

// The mode is recorded for the widgets that draw a scrollbar; the library draws none (lv_obj_scroll.h).
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
