#include "label_i.h"

#include "core/check.h"
#include "core/record.h"

namespace {

Label* label_checked(Label* label) {
    zeli_check(label);
    return label;
}

// The inner text object shows the string's buffer without a copy, and a change of the string may move
// that buffer (a longer text reallocates it; a short one lives inside the string itself): it is pointed
// at the buffer again after every change, never left on the old one.
void label_show_text(Label* label) {
    lv_label_set_text_static(label->label, zeli_string_get_cstr(label->text));
}

// Whether the widget's size along one axis comes from outside its content: a size of its own (a number
// or a percentage), or its parent's flex layout sharing out the free space by a grow factor along this
// axis (the layout then sets the size, while the style still says "content").
bool label_sized_from_outside(const lv_obj_t* obj, bool horizontal) {
    const int32_t size =
        horizontal ? lv_obj_get_style_width(obj, LV_PART_MAIN) : lv_obj_get_style_height(obj, LV_PART_MAIN);
    if(size != LV_SIZE_CONTENT) {
        return true;
    }
    const lv_obj_t* parent = lv_obj_get_parent(obj);
    if(!lv_obj_is_layout_positioned(obj) || lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_FLEX) {
        return false;
    }
    const bool row = (lv_obj_get_style_flex_flow(parent, LV_PART_MAIN) & LV_FLEX_FLOW_COLUMN) == 0;
    return row == horizontal && lv_obj_get_style_flex_grow(obj, LV_PART_MAIN) > 0;
}

// The size rule: the inner text fills the widget along an axis whose size comes from outside, and is
// sized by the text along the others (so that a widget sized by its content takes the text's size).
// Applied on the widget's size changes and, so that a size set equal to the current one also counts, on
// its own style changes; a size is written only when it differs, so a layout pass settles.
void label_event_callback(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if(lv_event_get_target_obj(e) != obj) {
        return;
    }
    Label* label = reinterpret_cast<Label*>(obj);
    if(label->label == nullptr) {
        return; // the construction's own style refresh, before the inner text exists
    }
    const int32_t width = label_sized_from_outside(obj, true) ? LV_PCT(100) : LV_SIZE_CONTENT;
    const int32_t height = label_sized_from_outside(obj, false) ? LV_PCT(100) : LV_SIZE_CONTENT;
    if(lv_obj_get_style_width(label->label, LV_PART_MAIN) != width) {
        lv_obj_set_width(label->label, width);
    }
    if(lv_obj_get_style_height(label->label, LV_PART_MAIN) != height) {
        lv_obj_set_height(label->label, height);
    }
}

void label_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->font_registry = static_cast<FontRegistry*>(zeli_record_open(RECORD_FONT_REGISTRY));
    label->loaded_font = nullptr;
    lv_anim_t* anim = &label->long_content_anim_template;
    lv_anim_init(anim);
    lv_anim_set_delay(anim, 0);
    lv_anim_set_repeat_delay(anim, 0);
    lv_anim_set_repeat_count(anim, LV_ANIM_REPEAT_INFINITE);
    label->text = zeli_string_alloc();
    label->label = lv_label_create(obj);
    lv_obj_set_style_anim(label->label, anim, LV_PART_MAIN);
    label_show_text(label);
    lv_obj_add_event_cb(obj, label_event_callback, LV_EVENT_SIZE_CHANGED, nullptr);
    lv_obj_add_event_cb(obj, label_event_callback, LV_EVENT_STYLE_CHANGED, nullptr);
}

// Runs after the children are gone: the inner text no longer reads the string.
void label_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    Label* label = reinterpret_cast<Label*>(obj);
    if(label->loaded_font != nullptr) {
        font_registry_unload_font(label->font_registry, label->loaded_font);
        label->loaded_font = nullptr;
    }
    zeli_string_free(label->text);
    label->text = nullptr;
    label->label = nullptr;
    zeli_record_close(RECORD_FONT_REGISTRY);
    label->font_registry = nullptr;
}

} // namespace

const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_lvgl_constructor,
    .destructor_cb = label_lvgl_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    zeli_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Label*>(obj);
}

void label_free(Label* label) {
    lv_obj_delete(&label_checked(label)->base.base);
}

Widget* label_get_base(Label* label) {
    return &label_checked(label)->base;
}

void label_set_text(Label* label, const char* text) {
    label_checked(label);
    zeli_check(text);
    // The string's assignment copies a text that lies in its own buffer correctly.
    zeli_string_set_str(label->text, text);
    label_show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    label_checked(label);
    zeli_check(format);
    va_list args;
    va_start(args, format);
    zeli_string_vprintf(label->text, format, args);
    va_end(args);
    label_show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    label_checked(label);
    lv_obj_set_style_text_color(label->label, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_text_opa(label->label, color.a, LV_PART_MAIN);
}

void label_set_font(Label* label, const char* font_path) {
    label_checked(label);
    zeli_check(font_path);
    if(label->loaded_font != nullptr) {
        font_registry_unload_font(label->font_registry, label->loaded_font);
        label->loaded_font = nullptr;
    }
    label->loaded_font = font_registry_load_font(label->font_registry, font_path);
    lv_obj_set_style_text_font(label->label, label->loaded_font, LV_PART_MAIN);
}

void label_set_text_align(Label* label, TextAlign align) {
    label_checked(label);
    zeli_check(align < TextAlignMax);
    // In the order of TextAlign.
    static const lv_text_align_t map[TextAlignMax] = {LV_TEXT_ALIGN_AUTO, LV_TEXT_ALIGN_LEFT,
                                                      LV_TEXT_ALIGN_CENTER, LV_TEXT_ALIGN_RIGHT};
    lv_obj_set_style_text_align(label->label, map[align], LV_PART_MAIN);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    label_checked(label);
    lv_obj_set_style_text_line_space(label->label, spacing, LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode) {
    label_checked(label);
    zeli_check(mode < LabelLongContentModeCount);
    // In the order of LabelLongContentMode.
    static const lv_label_long_mode_t map[LabelLongContentModeCount] = {
        LV_LABEL_LONG_MODE_WRAP, LV_LABEL_LONG_MODE_DOTS, LV_LABEL_LONG_MODE_SCROLL,
        LV_LABEL_LONG_MODE_SCROLL_CIRCULAR, LV_LABEL_LONG_MODE_CLIP};
    lv_label_set_long_mode(label->label, map[mode]);
}

// The inner text reads its scrolling's template when the scrolling starts: it is laid out again, which
// starts the scrolling anew with the changed template.
void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms) {
    label_checked(label);
    lv_anim_set_delay(&label->long_content_anim_template, delay_ms);
    label_show_text(label);
}

void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms) {
    label_checked(label);
    lv_anim_set_repeat_delay(&label->long_content_anim_template, delay_ms);
    label_show_text(label);
}
