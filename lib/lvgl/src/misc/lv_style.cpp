#include "lv_style.h"

#include "../stdlib/lv_mem.h"

namespace {

#define INH LV_STYLE_PROP_FLAG_INHERITABLE
#define LAY LV_STYLE_PROP_FLAG_LAYOUT_UPDATE
const uint8_t prop_flags[LV_STYLE_LAST_BUILT_IN_PROP] = {
    0,
#define X(name, PROP, type, kind, flags) (uint8_t)(flags),
#include "lv_style_props.h"
#undef X
};
#undef INH
#undef LAY

lv_style_value_t* values_of(const lv_style_t* style) {
    return (lv_style_value_t*)style->values_and_props;
}

lv_style_prop_t* props_of(const lv_style_t* style) {
    return (lv_style_prop_t*)(values_of(style) + style->prop_cnt);
}

int32_t find(const lv_style_t* style, lv_style_prop_t prop) {
    const lv_style_prop_t* props = props_of(style);
    for(int32_t i = 0; i < style->prop_cnt; i++) {
        if(props[i] == prop) {
            return i;
        }
    }
    return -1;
}

lv_style_value_t num(int32_t n) {
    lv_style_value_t v;
    v.num = n;
    return v;
}

} // namespace

void lv_style_init(lv_style_t* style) {
    style->values_and_props = nullptr;
    style->prop_cnt = 0;
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->values_and_props);
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    if(prop == LV_STYLE_PROP_INV || prop >= LV_STYLE_LAST_BUILT_IN_PROP) {
        return;
    }
    const int32_t i = find(style, prop);
    if(i >= 0) {
        values_of(style)[i] = value;
        return;
    }
    if(style->prop_cnt == UINT8_MAX) {
        return;
    }
    const uint8_t cnt = style->prop_cnt;
    auto* block = (uint8_t*)lv_malloc((cnt + 1) * (sizeof(lv_style_value_t) + sizeof(lv_style_prop_t)));
    if(block == nullptr) {
        return;
    }
    auto* values = (lv_style_value_t*)block;
    auto* props = (lv_style_prop_t*)(values + cnt + 1);
    if(cnt > 0) {
        lv_memcpy(values, values_of(style), cnt * sizeof(lv_style_value_t));
        lv_memcpy(props, props_of(style), cnt * sizeof(lv_style_prop_t));
    }
    values[cnt] = value;
    props[cnt] = prop;
    lv_free(style->values_and_props);
    style->values_and_props = block;
    style->prop_cnt = cnt + 1;
}

lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    const int32_t i = find(style, prop);
    if(i < 0) {
        return LV_STYLE_RES_NOT_FOUND;
    }
    *value = values_of(style)[i];
    return LV_STYLE_RES_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    const int32_t i = find(style, prop);
    if(i < 0) {
        return false;
    }
    if(style->prop_cnt == 1) {
        lv_style_reset(style);
        return true;
    }
    // Compacted in place: the values move down by one, then the ids follow them.
    const uint8_t cnt = style->prop_cnt;
    lv_style_value_t* values = values_of(style);
    lv_style_prop_t* old_props = props_of(style);
    lv_style_prop_t ids[UINT8_MAX];
    lv_memcpy(ids, old_props, cnt);
    for(int32_t j = i + 1; j < cnt; j++) {
        values[j - 1] = values[j];
        ids[j - 1] = ids[j];
    }
    style->prop_cnt = cnt - 1;
    lv_memcpy(props_of(style), ids, style->prop_cnt);
    return true;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    if(prop == LV_STYLE_PROP_ANY) {
        return true; // every property changed: every consequence applies
    }
    return prop < LV_STYLE_LAST_BUILT_IN_PROP && (prop_flags[prop] & flag) != 0;
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    switch(prop) {
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT:
            return num(LV_COORD_MAX);
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT:
            return num(LV_SIZE_CONTENT); // objects take their class's size instead
        case LV_STYLE_BG_COLOR:
            v.color = lv_color_white();
            return v;
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_IMAGE_RECOLOR:
        case LV_STYLE_OUTLINE_COLOR:
        case LV_STYLE_TEXT_COLOR:
            v.color = lv_color_black();
            return v;
        case LV_STYLE_BG_GRAD_STOP:
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_OPA:
            return num(LV_OPA_COVER); // 255: also the end of a gradient's range
        case LV_STYLE_TEXT_FONT:
        case LV_STYLE_ANIM:
            v.ptr = nullptr; // no font of its own: the theme gives the fonts
            return v;
        default:
            return num(0); // background opacity 0 (transparent), paddings, margins, positions, ...
    }
}
