#include "lv_flex.h"

#include "../../core/lv_obj_pos.h"
#include "../../core/lv_obj_private.h"
#include "../../core/lv_obj_style.h"
#include "../../stdlib/lv_mem.h"
#include "../lv_layout.h"

namespace {

int32_t num(const lv_obj_t* obj, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num;
}

// The axes of a flex parent's flow and the gap between its children.
struct Axes {
    bool row;                           // the main axis is x
    bool reverse;                       // children in reverse order
    lv_style_prop_t main_m0, main_m1;   // margins before and after on the main axis
    lv_style_prop_t cross_m0, cross_m1; // margins on the cross axis
    int32_t gap;
};

Axes axes_of(const lv_obj_t* obj) {
    const int32_t flow = num(obj, LV_STYLE_FLEX_FLOW);
    Axes a;
    a.row = (flow & LV_FLEX_FLOW_COLUMN) == 0;
    a.reverse = (flow & LV_FLEX_FLOW_ROW_REVERSE) != 0;
    a.main_m0 = a.row ? LV_STYLE_MARGIN_LEFT : LV_STYLE_MARGIN_TOP;
    a.main_m1 = a.row ? LV_STYLE_MARGIN_RIGHT : LV_STYLE_MARGIN_BOTTOM;
    a.cross_m0 = a.row ? LV_STYLE_MARGIN_TOP : LV_STYLE_MARGIN_LEFT;
    a.cross_m1 = a.row ? LV_STYLE_MARGIN_BOTTOM : LV_STYLE_MARGIN_RIGHT;
    a.gap = num(obj, a.row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
    return a;
}

// floor(a / b) for b > 0.
int32_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (int32_t)(q * b > a ? q - 1 : q);
}

struct Totals {
    int32_t n = 0;         // placed children
    int32_t fixed = 0;     // margin boxes of the children that do not grow, margins of those that do
    int32_t grow_own = 0;  // own main sizes of the children that grow
    int32_t weights = 0;   // sum of the grow weights
    int32_t cross_max = 0; // the largest margin box on the cross axis
};

// `content`: for the parent's content size, where a size in percent of the parent does not count (as
// without a layout: it follows the parent's size instead).
Totals totals_of(const lv_obj_t* obj, const Axes& a, bool content) {
    Totals t;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if(!lv_obj_is_layout_positioned(c)) {
            continue;
        }
        lv_point_t size;
        lv_layout_get_child_size(c, &size);
        const bool main_pct = LV_COORD_IS_PCT(num(c, a.row ? LV_STYLE_WIDTH : LV_STYLE_HEIGHT));
        const bool cross_pct = LV_COORD_IS_PCT(num(c, a.row ? LV_STYLE_HEIGHT : LV_STYLE_WIDTH));
        const int32_t main = content && main_pct ? 0 : a.row ? size.x : size.y;
        const int32_t cross = content && cross_pct ? 0 : a.row ? size.y : size.x;
        const int32_t grow = num(c, LV_STYLE_FLEX_GROW);
        t.n++;
        t.fixed += num(c, a.main_m0) + num(c, a.main_m1) + (grow > 0 ? 0 : main);
        t.grow_own += grow > 0 ? main : 0;
        t.weights += grow;
        const int32_t outer = content && cross_pct ? 0 : cross + num(c, a.cross_m0) + num(c, a.cross_m1);
        t.cross_max = outer > t.cross_max ? outer : t.cross_max;
    }
    return t;
}

// The offset the main place adds before the k-th of n children, for `free` pixels left.
int32_t main_offset(lv_flex_align_t place, int32_t free, int32_t k, int32_t n) {
    if(free < 0 && place >= LV_FLEX_ALIGN_SPACE_EVENLY) {
        return 0;
    }
    switch(place) {
        case LV_FLEX_ALIGN_END:
            return free;
        case LV_FLEX_ALIGN_CENTER:
            return floor_div(free, 2);
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            return floor_div((int64_t)free * (k + 1), n + 1);
        case LV_FLEX_ALIGN_SPACE_AROUND:
            return floor_div((int64_t)free * (2 * k + 1), 2 * n);
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            return n > 1 ? floor_div((int64_t)free * k, n - 1) : 0;
        default:
            return 0;
    }
}

// A growing child's main size within its minimum and maximum (percentages of the parent's content).
int32_t bound_main(const lv_obj_t* c, const Axes& a, int32_t size, int32_t main_size) {
    auto resolve = [main_size](int32_t v) {
        return LV_COORD_IS_PCT(v) ? (main_size < 0 ? 0 : main_size) * LV_COORD_GET_PCT(v) / 100 : v;
    };
    const int32_t max = resolve(num(c, a.row ? LV_STYLE_MAX_WIDTH : LV_STYLE_MAX_HEIGHT));
    const int32_t min = resolve(num(c, a.row ? LV_STYLE_MIN_WIDTH : LV_STYLE_MIN_HEIGHT));
    size = size > max ? max : size;
    return size < min ? min : size;
}

// The main sizes of the growing children (by child index; the others are left alone). The space is
// shared by weight; a child whose share is outside its bounds is held at the bound and the rest is
// shared again among the others, the bounds that take the most away first: when the bounded shares
// add up to more than the space, the children held at their minimum are frozen, else those held at
// their maximum (so the total stays the space whenever the bounds allow it).
void grow_sizes(const lv_obj_t* obj, const Axes& a, int32_t space, int32_t main_size, int32_t* sizes,
                bool* frozen) {
    for(uint32_t round = 0; round <= obj->child_cnt; round++) {
        int32_t left = space, weights = 0;
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            const int32_t grow = num(c, LV_STYLE_FLEX_GROW);
            if(grow > 0 && lv_obj_is_layout_positioned(c)) {
                left -= frozen[i] ? sizes[i] : 0;
                weights += frozen[i] ? 0 : grow;
            }
        }
        if(weights == 0) {
            return;
        }
        left = left > 0 ? left : 0;
        int32_t weight_sum = 0, given = 0, violation = 0;
        for(uint32_t k = 0; k < obj->child_cnt; k++) {
            const uint32_t i = a.reverse ? obj->child_cnt - 1 - k : k;
            lv_obj_t* c = obj->children[i];
            const int32_t grow = num(c, LV_STYLE_FLEX_GROW);
            if(grow == 0 || frozen[i] || !lv_obj_is_layout_positioned(c)) {
                continue;
            }
            weight_sum += grow;
            const int32_t end = floor_div((int64_t)left * weight_sum, weights);
            sizes[i] = end - given;
            given = end;
            violation += bound_main(c, a, sizes[i], main_size) - sizes[i];
        }
        if(violation == 0) {
            return;
        }
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            if(num(c, LV_STYLE_FLEX_GROW) == 0 || frozen[i] || !lv_obj_is_layout_positioned(c)) {
                continue;
            }
            const int32_t bounded = bound_main(c, a, sizes[i], main_size);
            if(violation > 0 ? bounded > sizes[i] : bounded < sizes[i]) {
                sizes[i] = bounded;
                frozen[i] = true;
            }
        }
    }
}

void flex_update(lv_obj_t* obj, void*) {
    const Axes a = axes_of(obj);
    const Totals t = totals_of(obj, a, false);
    if(t.n == 0) {
        return;
    }
    const int32_t main_size = a.row ? lv_obj_get_content_width(obj) : lv_obj_get_content_height(obj);
    const int32_t cross_size = a.row ? lv_obj_get_content_height(obj) : lv_obj_get_content_width(obj);
    const int32_t gaps = a.gap * (t.n - 1);
    int32_t* sizes = nullptr;
    int32_t grown = 0;
    if(t.weights > 0) {
        sizes = (int32_t*)lv_malloc(obj->child_cnt * (sizeof(int32_t) + sizeof(bool)));
        if(sizes == nullptr) {
            return; // no memory: the children stay where they are until the next layout
        }
        bool* frozen = (bool*)(sizes + obj->child_cnt);
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            sizes[i] = 0;
            frozen[i] = false;
        }
        grow_sizes(obj, a, main_size - t.fixed - gaps, main_size, sizes, frozen);
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            grown += num(c, LV_STYLE_FLEX_GROW) > 0 && lv_obj_is_layout_positioned(c) ? sizes[i] : 0;
        }
    }
    const int32_t free = main_size - t.fixed - gaps - (t.weights > 0 ? grown : t.grow_own);
    const auto main_place = (lv_flex_align_t)num(obj, LV_STYLE_FLEX_MAIN_PLACE);
    const auto cross_place = (lv_flex_align_t)num(obj, LV_STYLE_FLEX_CROSS_PLACE);

    int32_t pos = 0; // the start of the next margin box, without the main place's offsets
    int32_t k = 0;
    for(uint32_t j = 0; j < obj->child_cnt; j++) {
        const uint32_t i = a.reverse ? obj->child_cnt - 1 - j : j;
        lv_obj_t* c = obj->children[i];
        if(!lv_obj_is_layout_positioned(c)) {
            continue;
        }
        lv_point_t size;
        lv_layout_get_child_size(c, &size);
        const int32_t main = sizes != nullptr && num(c, LV_STYLE_FLEX_GROW) > 0 ? sizes[i]
                             : a.row                                            ? size.x
                                                                                : size.y;
        const int32_t cross = a.row ? size.y : size.x;
        const int32_t m0 = num(c, a.main_m0), m1 = num(c, a.main_m1);
        const int32_t c0 = num(c, a.cross_m0), c1 = num(c, a.cross_m1);
        const int32_t at_main = pos + main_offset(main_place, free, k, t.n) + m0;
        int32_t at_cross = c0;
        if(cross_place == LV_FLEX_ALIGN_END) {
            at_cross = cross_size - cross - c1;
        } else if(cross_place == LV_FLEX_ALIGN_CENTER) {
            at_cross = c0 + floor_div(cross_size - cross - c0 - c1, 2);
        }
        if(a.row) {
            lv_layout_place_child(c, at_main, at_cross, main, cross);
        } else {
            lv_layout_place_child(c, at_cross, at_main, cross, main);
        }
        pos += m0 + main + m1 + a.gap;
        k++;
    }
    if(sizes != nullptr) {
        lv_free(sizes);
    }
}

void flex_content_size(lv_obj_t* obj, lv_point_t* size, void*) {
    const Axes a = axes_of(obj);
    const Totals t = totals_of(obj, a, true);
    const int32_t main = t.n > 0 ? t.fixed + t.grow_own + a.gap * (t.n - 1) : 0;
    const int32_t main_pos = main > 0 ? main : 0;
    size->x = a.row ? main_pos : t.cross_max;
    size->y = a.row ? t.cross_max : main_pos;
}

const lv_layout_engine_t flex_engine = {flex_update, flex_content_size, nullptr};

void set_num(lv_obj_t* obj, lv_style_prop_t prop, int32_t value) {
    lv_style_value_t v;
    v.num = value;
    lv_obj_set_local_style_prop(obj, prop, v, LV_PART_MAIN);
}

} // namespace

void lv_flex_init(void) {
    lv_layout_set_engine(LV_LAYOUT_FLEX, &flex_engine);
}

void lv_flex_deinit(void) {
    lv_layout_set_engine(LV_LAYOUT_FLEX, nullptr);
}

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    set_num(obj, LV_STYLE_FLEX_FLOW, flow);
    set_num(obj, LV_STYLE_LAYOUT, LV_LAYOUT_FLEX);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    set_num(obj, LV_STYLE_FLEX_MAIN_PLACE, main_place);
    set_num(obj, LV_STYLE_FLEX_CROSS_PLACE, cross_place);
    set_num(obj, LV_STYLE_FLEX_TRACK_PLACE, track_cross_place);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    set_num(obj, LV_STYLE_FLEX_GROW, grow);
}
