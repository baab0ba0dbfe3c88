#include "lv_obj_pos.h"

#include "lv_obj_private.h"
#include "lv_obj_tree.h"

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    lv_obj_get_screen(obj)->layout_inv = 1;
}
