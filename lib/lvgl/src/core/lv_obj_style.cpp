#include "lv_obj_style.h"
#include "lv_obj_draw.h"

#include "../display/lv_display_private.h"
#include "../stdlib/lv_mem.h"
#include "lv_obj_event.h"
#include "lv_obj_pos.h"
#include "lv_obj_private.h"

namespace {

bool part_matches(lv_style_selector_t selector, lv_style_selector_t pattern) {
    const lv_part_t part = lv_obj_style_get_selector_part(pattern);
    return part == LV_PART_ANY || lv_obj_style_get_selector_part(selector) == part;
}

bool state_matches(lv_style_selector_t selector, lv_style_selector_t pattern) {
    const lv_state_t state = lv_obj_style_get_selector_state(pattern);
    return state == LV_STATE_ANY || lv_obj_style_get_selector_state(selector) == state;
}

// The value of `prop` in the object's own styles for `part`: see the header for the order.
bool find_own(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* value) {
    int32_t best_weight = -1;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t* s = &obj->styles[i];
        if(lv_obj_style_get_selector_part(s->selector) != part) {
            continue;
        }
        const lv_state_t state = lv_obj_style_get_selector_state(s->selector);
        if((state & ~(lv_state_t)obj->state) != 0 || (int32_t)state <= best_weight) {
            continue;
        }
        lv_style_value_t v;
        if(lv_style_get_prop(s->style, prop, &v) == LV_STYLE_RES_FOUND) {
            *value = v;
            best_weight = (int32_t)state;
            if(state == obj->state) {
                break; // nothing can match more of the object's state
            }
        }
    }
    return best_weight >= 0;
}

lv_style_value_t class_size(const lv_obj_t* obj, lv_style_prop_t prop) {
    for(const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        const int32_t def = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
        if(def != 0) {
            lv_style_value_t v;
            v.num = def;
            return v;
        }
    }
    return lv_style_prop_get_default(prop);
}

bool insert_style(lv_obj_t* obj, uint32_t at, lv_style_t* style, lv_style_selector_t selector, bool local) {
    auto* grown = (lv_obj_style_t*)lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t));
    if(grown == nullptr) {
        return false;
    }
    obj->styles = grown;
    for(uint32_t i = obj->style_cnt; i > at; i--) {
        obj->styles[i] = obj->styles[i - 1];
    }
    obj->styles[at].style = style;
    obj->styles[at].selector = selector;
    obj->styles[at].is_local = local ? 1 : 0;
    obj->style_cnt++;
    return true;
}

uint32_t local_count(const lv_obj_t* obj) {
    uint32_t n = 0;
    while(n < obj->style_cnt && obj->styles[n].is_local) {
        n++;
    }
    return n;
}

void refresh_descendants(lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, nullptr);
        lv_obj_refresh_ext_draw_size(child);
        refresh_descendants(child);
    }
}

void report_tree(lv_obj_t* obj, lv_style_t* style) {
    bool uses = style == nullptr;
    for(uint32_t i = 0; i < obj->style_cnt && !uses; i++) {
        uses = obj->styles[i].style == style;
    }
    if(uses) {
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    }
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        report_tree(obj->children[i], style);
    }
}

} // namespace

void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    if(insert_style(obj, local_count(obj), style, selector, false)) {
        lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
    }
}

void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    bool removed = false;
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        lv_obj_style_t* s = &obj->styles[i];
        const bool hit = (style == nullptr || s->style == style) && part_matches(s->selector, selector) &&
                         state_matches(s->selector, selector);
        if(!hit) {
            i++;
            continue;
        }
        if(s->is_local) {
            lv_style_reset(s->style);
            lv_free(s->style);
        }
        for(uint32_t j = i + 1; j < obj->style_cnt; j++) {
            obj->styles[j - 1] = obj->styles[j];
        }
        obj->style_cnt--;
        removed = true;
    }
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
    if(removed) {
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    }
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

void lv_obj_report_style_change(lv_style_t* style) {
    for(lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            report_tree(d->screens[i], style);
        }
    }
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    LV_UNUSED(selector);
    if(!obj->is_constructed || obj->is_deleting) {
        return;
    }
    if(lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)) {
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr) != LV_RESULT_OK) {
        return;
    }
    lv_obj_refresh_ext_draw_size(obj);
    if(lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE)) {
        refresh_descendants(obj);
    }
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    const bool inherits = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    const lv_obj_t* o = obj;
    lv_style_value_t v;
    while(o != nullptr) {
        if(find_own(o, part, prop, &v)) {
            return v;
        }
        if(!inherits) {
            break;
        }
        o = o->parent;
        part = LV_PART_MAIN;
    }
    if(prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) {
        return class_size(obj, prop);
    }
    return lv_style_prop_get_default(prop);
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_t* style = nullptr;
    const uint32_t locals = local_count(obj);
    for(uint32_t i = 0; i < locals; i++) {
        if(obj->styles[i].selector == selector) {
            style = obj->styles[i].style;
            break;
        }
    }
    if(style == nullptr) {
        style = (lv_style_t*)lv_malloc(sizeof(lv_style_t));
        if(style == nullptr) {
            return;
        }
        lv_style_init(style);
        if(!insert_style(obj, 0, style, selector, true)) {
            lv_free(style);
            return;
        }
    }
    lv_style_set_prop(style, prop, value);
    lv_obj_refresh_style(obj, selector, prop);
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    const uint32_t locals = local_count(obj);
    for(uint32_t i = 0; i < locals; i++) {
        if(obj->styles[i].selector == selector && lv_style_remove_prop(obj->styles[i].style, prop)) {
            lv_obj_refresh_style(obj, selector, prop);
            return true;
        }
    }
    return false;
}
