// The label's long modes: the DOTS text and the scrolling animation (rules in lv_label.h).

#include "../../core/lv_obj_draw.h"
#include "../../core/lv_obj_pos.h"
#include "../../core/lv_obj_style.h"
#include "../../misc/lv_text.h"
#include "../../stdlib/lv_mem.h"
#include "lv_label_private.h"

namespace {

lv_label_t* as_label(lv_obj_t* obj) {
    return reinterpret_cast<lv_label_t*>(obj);
}

bool is_scroll_mode(lv_label_long_mode_t mode) {
    return mode == LV_LABEL_LONG_MODE_SCROLL || mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR;
}

struct TextStyle {
    const lv_font_t* font;
    int32_t letter_space;
    int32_t line_space;
};

TextStyle text_style(const lv_obj_t* obj) {
    return {lv_obj_get_style_text_font(obj, LV_PART_MAIN),
            lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
            lv_obj_get_style_text_line_space(obj, LV_PART_MAIN)};
}

// The bytes of the line [0, n) that are drawn: without the line break and the spaces that end it.
uint32_t visible_bytes(const char* line, uint32_t n) {
    while(n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) {
        n--;
    }
    return n;
}

// The DOTS text for a text of more lines than `fit`: the first fit − 1 lines as they were laid out, each
// ended by a line break (so that they break the same way again), then the longest start of line `fit`
// that fits `width` with the dots after it (spaces before the dots dropped). Null when out of memory.
char* compose_dots(const char* text, const TextStyle& ts, int32_t wrap_width, lv_text_flag_t flag,
                   uint32_t fit, int32_t width) {
    const uint32_t len = (uint32_t)lv_strlen(text);
    const uint32_t dots_len = (uint32_t)lv_strlen(LV_LABEL_DOTS);
    char* out = (char*)lv_malloc((size_t)len + fit + dots_len + 1);
    if(out == nullptr) {
        return nullptr;
    }
    uint32_t pos = 0, used = 0;
    for(uint32_t k = 0; k + 1 < fit; k++) {
        const uint32_t n =
            lv_text_get_next_line(text + pos, len - pos, ts.font, ts.letter_space, wrap_width, nullptr, flag);
        const uint32_t v = visible_bytes(text + pos, n);
        lv_memcpy(out + used, text + pos, v);
        used += v;
        out[used++] = '\n';
        pos += n;
    }
    const uint32_t n =
        lv_text_get_next_line(text + pos, len - pos, ts.font, ts.letter_space, wrap_width, nullptr, flag);
    const uint32_t line_len = visible_bytes(text + pos, n);
    // Letters are added while the start with the dots still fits.
    uint32_t take = 0, q = 0;
    while(true) {
        const uint32_t prefix = visible_bytes(text + pos, q);
        lv_memcpy(out + used, text + pos, prefix);
        lv_memcpy(out + used + prefix, LV_LABEL_DOTS, dots_len);
        if(q > 0 && lv_text_get_width(out + used, prefix + dots_len, ts.font, ts.letter_space) > width) {
            break;
        }
        take = prefix;
        if(q >= line_len) {
            break;
        }
        lv_text_encoded_next(text + pos, &q);
    }
    lv_memcpy(out + used, text + pos, take);
    lv_memcpy(out + used + take, LV_LABEL_DOTS, dots_len);
    out[used + take + dots_len] = '\0';
    return out;
}

void refresh_dots(lv_obj_t* obj, lv_label_t* label, const TextStyle& ts) {
    char* old = label->dots_text;
    label->dots_text = nullptr;
    if(label->long_mode != LV_LABEL_LONG_MODE_DOTS || label->text == nullptr || ts.font == nullptr) {
        lv_free(old);
        return;
    }
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    int32_t wrap_width = 0;
    uint32_t flag = 0;
    lv_label_get_wrap(obj, lv_area_get_width(&obj->coords), &wrap_width, &flag);
    const int32_t step = lv_font_get_line_height(ts.font) + ts.line_space;
    const uint32_t lines =
        lv_text_get_line_count(label->text, ts.font, ts.letter_space, wrap_width, (lv_text_flag_t)flag);
    if(step > 0) {
        const int32_t fit = (ch + ts.line_space) / step;
        const uint32_t keep = fit > 1 ? (uint32_t)fit : 1u;
        if(lines > keep) {
            label->dots_text = compose_dots(label->text, ts, wrap_width, (lv_text_flag_t)flag, keep, cw);
        }
    }
    const bool same =
        (old == nullptr && label->dots_text == nullptr) ||
        (old != nullptr && label->dots_text != nullptr && lv_strcmp(old, label->dots_text) == 0);
    if(!same) {
        lv_obj_invalidate(obj);
    }
    lv_free(old);
}

void scroll_exec(void* var, int32_t value) {
    auto* obj = (lv_obj_t*)var;
    lv_label_t* label = as_label(obj);
    int32_t x = -value;
    if(label->long_mode == LV_LABEL_LONG_MODE_SCROLL) {
        // One play goes there (0 .. end / 2) and back (end / 2 .. end).
        const int32_t half = label->anim_end / 2;
        x = value <= half ? -value : -(label->anim_end - value);
    }
    if(x != label->offset.x) {
        label->offset.x = x;
        lv_obj_invalidate(obj);
    }
}

void stop_scroll(lv_obj_t* obj, lv_label_t* label) {
    if(label->anim_started) {
        lv_anim_delete(obj, scroll_exec);
        label->anim_started = 0;
    }
    if(label->offset.x != 0 || label->offset.y != 0 || label->scroll_span != 0) {
        label->offset = {0, 0};
        label->scroll_span = 0;
        lv_obj_invalidate(obj);
    }
}

uint32_t duration_at_speed(int32_t distance) {
    return (uint32_t)distance * 1000u / LV_LABEL_DEF_SCROLL_SPEED;
}

void refresh_scroll(lv_obj_t* obj, lv_label_t* label, const TextStyle& ts, bool text_changed) {
    if(!is_scroll_mode(label->long_mode) || label->text == nullptr || ts.font == nullptr) {
        stop_scroll(obj, label);
        return;
    }
    lv_point_t size;
    lv_text_get_size(&size, label->text, ts.font, ts.letter_space, ts.line_space, LV_COORD_MAX,
                     LV_TEXT_FLAG_EXPAND);
    const int32_t cw = lv_obj_get_content_width(obj);
    if(size.x <= cw) {
        stop_scroll(obj, label);
        return;
    }
    const uint32_t style_duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    int32_t end = 0, span = 0;
    uint32_t duration = 0;
    if(label->long_mode == LV_LABEL_LONG_MODE_SCROLL) {
        const int32_t distance = size.x - cw;
        end = 2 * distance;
        duration = 2 * (style_duration != 0 ? style_duration : duration_at_speed(distance));
    } else {
        span = size.x + LV_LABEL_CIRCULAR_GAP_SPACES * lv_font_get_glyph_width(ts.font, ' ', 0);
        end = span;
        duration = style_duration != 0 ? style_duration : duration_at_speed(span);
    }
    const lv_anim_t* templ = lv_obj_get_style_anim(obj, LV_PART_MAIN);
    if(label->anim_started && !text_changed && label->anim_end == end && label->anim_duration == duration &&
       label->anim_template == templ && label->scroll_span == span) {
        return; // the scrolling goes on as it is
    }
    lv_anim_t a;
    if(templ != nullptr) {
        a = *templ;
        a.next = nullptr;
        if(a.path_cb == nullptr) {
            a.path_cb = lv_anim_path_linear;
        }
    } else {
        lv_anim_init(&a);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    }
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, scroll_exec);
    lv_anim_set_values(&a, 0, end);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_completed_cb(&a, nullptr);
    lv_anim_set_user_data(&a, nullptr);
    label->anim_end = end;
    label->anim_duration = duration;
    label->anim_template = templ;
    label->scroll_span = span;
    label->anim_started = 1;
    label->offset = {0, 0};
    lv_obj_invalidate(obj);
    lv_anim_start(&a);
}

} // namespace

void lv_label_get_wrap(const lv_obj_t* obj, int32_t width, int32_t* max_width, uint32_t* flag) {
    const lv_label_t* label = reinterpret_cast<const lv_label_t*>(obj);
    *max_width = LV_COORD_MAX;
    *flag = LV_TEXT_FLAG_EXPAND;
    if(is_scroll_mode(label->long_mode)) {
        return;
    }
    const int32_t pads =
        lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT) {
        *max_width = width - pads;
        *flag = LV_TEXT_FLAG_NONE;
        return;
    }
    const int32_t max = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    if(!LV_COORD_IS_SPEC(max) && max < LV_COORD_MAX) {
        *max_width = max - pads;
        *flag = LV_TEXT_FLAG_NONE;
    }
}

void lv_label_refresh_long_mode(lv_obj_t* obj, bool text_changed) {
    lv_label_t* label = as_label(obj);
    const TextStyle ts = text_style(obj);
    refresh_dots(obj, label, ts);
    refresh_scroll(obj, label, ts, text_changed);
}
