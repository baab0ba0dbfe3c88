// The widget's scrollbar and its default scrolling by buttons.
//
// Rules beside the graphics library's (which draws no scrollbar itself):
//  - The track is the scrollbar part's width style wide, at the widget's right edge inside the part's right
//    padding, and as tall as the widget inside the part's top and bottom paddings. A width that is not a
//    plain positive pixel count (no scrollbar style: the class's 100 %) draws nothing.
//  - Opacities multiply as a / 255 * b (255 * 255 / 255 is fully opaque).
//  - The thumb never leaves the track: one taller than the track (a length style above the track's
//    height) is the track, and its top stays between the track's top and the last place where it fits
//    (content scrolled past its end).

#include "core/check.h"
#include "widget_scrollbar_i.h"

#include <algorithm>

namespace {

void scrollbar_opa_exec(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), (lv_opa_t)value, LV_PART_SCROLLBAR);
}

int32_t ceil_div(int64_t num, int64_t den) {
    return (int32_t)((num + den - 1) / den); // both non-negative here
}

void draw_default_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    const int32_t top = lv_obj_get_scroll_top(obj);
    const int32_t content = top + lv_obj_get_scroll_bottom(obj);
    const int32_t track_h = lv_area_get_height(track);
    const int32_t obj_h = lv_obj_get_height(obj);
    lv_area_t thumb = *track;
    if(content > 0) {
        int32_t thumb_h = (int32_t)((int64_t)obj_h * track_h / (content + obj_h));
        thumb_h = std::max(thumb_h, lv_obj_get_style_length(obj, LV_PART_SCROLLBAR));
        thumb_h = std::min(thumb_h, track_h);
        const int32_t room = track_h - thumb_h;
        int32_t offset = top <= 0 ? 0 : ceil_div((int64_t)top * room, content);
        offset = std::min(offset, room);
        thumb.y1 = track->y1 + offset;
        thumb.y2 = thumb.y1 + thumb_h - 1;
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_SCROLLBAR;
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    lv_draw_rect(layer, &dsc, &thumb);
}

// The first class from the object's own up to the widget class with a thumb of its own decides.
void draw_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    for(const lv_obj_class_t* c = lv_obj_get_class(obj); c != nullptr; c = c->base_class) {
        const auto* data = static_cast<const WidgetClassData*>(c->user_data);
        if(data != nullptr && data->draw_scrollbar_thumb != nullptr) {
            if(!data->draw_scrollbar_thumb(obj, layer, track)) {
                draw_default_thumb(obj, layer, track);
            }
            return;
        }
        if(c == &widget_lvgl_class) {
            break;
        }
    }
    draw_default_thumb(obj, layer, track);
}

} // namespace

void widget_scrollbar_show(Widget* widget) {
    lv_obj_t* obj = &widget->base;
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, scrollbar_opa_exec);
    lv_anim_set_values(&a, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&a, WIDGET_SCROLLBAR_FADE_DELAY_MS);
    lv_anim_set_duration(&a, WIDGET_SCROLLBAR_FADE_MS);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a); // replaces a fade already under way
}

void widget_scrollbar_stop(Widget* widget) {
    lv_anim_delete(&widget->base, scrollbar_opa_exec);
}

void widget_scrollbar_draw(Widget* widget, lv_layer_t* layer) {
    lv_obj_t* obj = &widget->base;
    if(lv_obj_get_scroll_top(obj) < 1 && lv_obj_get_scroll_bottom(obj) < 1) {
        return;
    }
    const int32_t width = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if(LV_COORD_IS_SPEC(width) || width <= 0) {
        return;
    }
    lv_area_t track;
    track.x2 = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    track.x1 = track.x2 - width + 1;
    track.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    track.y2 = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    if(track.y2 < track.y1) {
        return;
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_SCROLLBAR;
    dsc.bg_color = lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = (lv_opa_t)((uint32_t)lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR) *
                            lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR) / 255u);
    lv_draw_rect(layer, &dsc, &track);
    draw_thumb(obj, layer, &track);
}

bool widget_scroll_input(Widget* widget, const InputEvent* event) {
    if(!widget->is_scrollbar_enabled || event->type != InputTypeShort) {
        return false;
    }
    if(event->key != InputKeyUp && event->key != InputKeyDown) {
        return false;
    }
    lv_obj_t* obj = &widget->base;
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    // Down shows what lies below and Up what lies above. The library's dy moves the content (a positive
    // dy moves it down, towards its top), so Down passes -step: with +step for Down, as a reading of
    // "Down scrolls by +step" would give, a widget at its top could never be scrolled by Down at all.
    lv_obj_scroll_by_bounded(obj, 0, event->key == InputKeyDown ? -step : step, LV_ANIM_OFF);
    return true;
}
