#include "lv_label.h"

#include "../../core/lv_obj_class.h"
#include "../../core/lv_obj_draw.h"
#include "../../core/lv_obj_pos.h"
#include "../../core/lv_obj_style.h"
#include "../../draw/lv_draw_label.h"
#include "../../draw/sw/lv_draw_sw_blend.h"
#include "../../stdlib/lv_mem.h"
#include "core/printf.h"
#include "lv_label_private.h"

namespace {

const char kPlaceholder[] = "Text";

lv_label_t* as_label(lv_obj_t* obj) {
    return reinterpret_cast<lv_label_t*>(obj);
}

void lv_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_label_t* label = as_label(obj);
    label->text = lv_strdup(kPlaceholder);
    label->long_mode = LV_LABEL_LONG_MODE_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void free_text(lv_label_t* label) {
    if(!label->static_text) {
        lv_free(label->text);
    }
    label->text = nullptr;
    label->static_text = 0;
}

void lv_label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_label_t* label = as_label(obj);
    lv_anim_delete(obj, nullptr);
    free_text(label);
    lv_free(label->dots_text);
    label->dots_text = nullptr;
}

void report_self_size(lv_obj_t* obj, lv_point_t* p) {
    lv_label_t* label = as_label(obj);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if(font == nullptr || label->text == nullptr) {
        return;
    }
    int32_t max_width = 0;
    uint32_t flag = LV_TEXT_FLAG_NONE;
    lv_label_get_wrap(obj, lv_area_get_width(&obj->coords), &max_width, &flag);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    auto& cache = label->size_cache;
    if(!cache.valid || cache.text != label->text || cache.font != font ||
       cache.letter_space != letter_space || cache.line_space != line_space || cache.max_width != max_width ||
       cache.flag != flag) {
        lv_text_get_size(&cache.size, label->text, font, letter_space, line_space, max_width,
                         (lv_text_flag_t)flag);
        cache.text = label->text;
        cache.font = font;
        cache.letter_space = letter_space;
        cache.line_space = line_space;
        cache.max_width = max_width;
        cache.flag = flag;
        cache.valid = true;
    }
    const lv_point_t size = cache.size;
    p->x = size.x > p->x ? size.x : p->x;
    p->y = size.y > p->y ? size.y : p->y;
}

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_label_t* label = as_label(obj);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    dsc.text = label->dots_text != nullptr ? label->dots_text : label->text;
    if(dsc.font == nullptr || dsc.text == nullptr) {
        return;
    }
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_MAIN;
    dsc.base.layer = layer;
    dsc.color = lv_obj_get_style_text_color(obj, LV_PART_MAIN);
    dsc.opa = lv_draw_sw_opa_mix(lv_obj_get_style_text_opa(obj, LV_PART_MAIN),
                                 lv_obj_get_style_opa_recursive(obj, LV_PART_MAIN));
    dsc.letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    dsc.line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    dsc.align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    int32_t max_width = 0;
    uint32_t flag = LV_TEXT_FLAG_NONE;
    lv_label_get_wrap(obj, lv_area_get_width(&obj->coords), &max_width, &flag);
    dsc.flag = (lv_text_flag_t)flag;
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_draw_label(layer, &dsc, &content);
    if(label->scroll_span != 0) {
        dsc.ofs_x += label->scroll_span; // the copy that follows a circular text
        lv_draw_label(layer, &dsc, &content);
    }
}

void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) {
        return;
    }
    auto* obj = (lv_obj_t*)lv_event_get_current_target(e);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_STYLE_CHANGED:
            // A font or a spacing may have changed: the text needs another size and layout.
            lv_obj_refresh_self_size(obj);
            lv_label_refresh_long_mode(obj, false);
            break;
        case LV_EVENT_SIZE_CHANGED:
            lv_label_refresh_long_mode(obj, false);
            break;
        case LV_EVENT_GET_SELF_SIZE:
            report_self_size(obj, (lv_point_t*)lv_event_get_param(e));
            break;
        case LV_EVENT_DRAW_MAIN:
            draw_main(obj, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

// After the text changed: a new size, the long mode's work again, and a redraw of the old and new text.
void text_changed(lv_obj_t* obj) {
    as_label(obj)->size_cache.valid = false;
    lv_obj_invalidate(obj);
    lv_obj_refresh_self_size(obj);
    lv_label_refresh_long_mode(obj, true);
}

} // namespace

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_label_constructor,
    .destructor_cb = lv_label_destructor,
    .event_cb = lv_label_event,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    if(obj != nullptr) {
        lv_obj_class_init_obj(obj);
    }
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(text != nullptr) {
        // Copied before the old text goes: `text` may point into it.
        char* copy = lv_strdup(text);
        if(copy == nullptr) {
            return;
        }
        free_text(label);
        label->text = copy;
    }
    text_changed(obj);
}

void lv_label_set_text_vfmt(lv_obj_t* obj, const char* fmt, va_list args) {
    va_list again;
    va_copy(again, args);
    const int len = zeli_vsnprintf(nullptr, 0, fmt, args);
    char* text = len >= 0 ? (char*)lv_malloc((size_t)len + 1) : nullptr;
    if(text != nullptr) {
        zeli_vsnprintf(text, (size_t)len + 1, fmt, again);
        lv_label_t* label = as_label(obj);
        free_text(label);
        label->text = text;
        text_changed(obj);
    }
    va_end(again);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    lv_label_set_text_vfmt(obj, fmt, args);
    va_end(args);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(text != nullptr) {
        free_text(label);
        label->text = const_cast<char*>(text); // never written nor freed: static_text
        label->static_text = 1;
    }
    text_changed(obj);
}

const char* lv_label_get_text(const lv_obj_t* obj) {
    return reinterpret_cast<const lv_label_t*>(obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* label = as_label(obj);
    if(label->long_mode == long_mode) {
        return;
    }
    label->long_mode = long_mode;
    label->offset = {0, 0};
    lv_obj_invalidate(obj);
    lv_obj_refresh_self_size(obj); // the SCROLL modes do not wrap
    lv_label_refresh_long_mode(obj, true);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return reinterpret_cast<const lv_label_t*>(obj)->long_mode;
}
