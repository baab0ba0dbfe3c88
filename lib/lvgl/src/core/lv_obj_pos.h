#pragma once
// Geometry of objects.

#include "lv_obj.h"

// The object's tree needs a new layout (done by the next refresh or by lv_obj_update_layout).
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
