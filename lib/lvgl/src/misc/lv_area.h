#pragma once
// Areas: both corners are inside, so an area's width is x2 - x1 + 1.

#include "lv_types.h"

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
// The overlap of `a` and `b` into `result`; false (and `result` undefined) when they do not overlap.
bool lv_area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b);
// Whether `point` lies in `area`.
bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* point);
// Whether `inner` lies wholly in `outer`.
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer);
void lv_area_move(lv_area_t* area, int32_t dx, int32_t dy);
