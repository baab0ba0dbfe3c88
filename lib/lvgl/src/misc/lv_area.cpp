#include "lv_area.h"

#include <algorithm>

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    *area = lv_area_t{x1, y1, x2, y2};
}

int32_t lv_area_get_width(const lv_area_t* area) {
    return area->x2 - area->x1 + 1;
}

int32_t lv_area_get_height(const lv_area_t* area) {
    return area->y2 - area->y1 + 1;
}

bool lv_area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b) {
    result->x1 = std::max(a->x1, b->x1);
    result->y1 = std::max(a->y1, b->y1);
    result->x2 = std::min(a->x2, b->x2);
    result->y2 = std::min(a->y2, b->y2);
    return result->x1 <= result->x2 && result->y1 <= result->y2;
}

bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* point) {
    return point->x >= area->x1 && point->x <= area->x2 && point->y >= area->y1 && point->y <= area->y2;
}

bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 &&
           inner->y2 <= outer->y2;
}

void lv_area_move(lv_area_t* area, int32_t dx, int32_t dy) {
    area->x1 += dx;
    area->x2 += dx;
    area->y1 += dy;
    area->y2 += dy;
}
