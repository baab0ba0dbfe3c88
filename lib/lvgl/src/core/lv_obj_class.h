#pragma once
// Object classes: a class names its base class, its constructor and destructor, its event handler, its
// default size and the size of its instances (a widget's record starts with the lv_obj_t it is).

#include "../misc/lv_event.h"
#include "../misc/lv_types.h"

typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE, // the theme applies no style of a base class to this class
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    // Run base first when an object is created, after its theme was applied.
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    // Run derived first when an object is deleted, after its children were deleted.
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    // The class's own handler; it passes an event on to its base with lv_obj_event_base(own class, e).
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    // The size an object of this class has without a width or height style: the nearest class of the
    // chain with a non-zero value decides (a size like LV_PCT(100) or LV_SIZE_CONTENT is allowed).
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

// Allocates an object of `class_p` (instance_size bytes, zeroed) as the last child of `parent`, or as a
// screen of the default display when `parent` is null. Nothing of the class runs yet.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
// Completes the creation, in this order: the display's theme is applied; the constructors run, base
// first; the display gets LV_EVENT_CREATE with the object as parameter; the styles are refreshed (the
// object gets LV_EVENT_STYLE_CHANGED); the parent gets LV_EVENT_CHILD_CREATED (parameter: the object),
// which goes on to every ancestor.
void lv_obj_class_init_obj(lv_obj_t* obj);

// Runs the handler of the nearest base of `class_p` that has one (of the object's own class when
// `class_p` is null); LV_RESULT_INVALID when the handler deleted the object.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
