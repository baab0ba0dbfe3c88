#include "image_i.h"

#include "lvgl_addons/assets/builtin_images.h"

#include "core/check.h"

namespace {

Image* image_checked(Image* image) {
    zeli_check(image);
    return image;
}

void image_free_raw_source(Image* image) {
    lv_free(image->raw_source_buffer);
    image->raw_source_buffer = nullptr;
    lv_free(image->raw_source_dsc);
    image->raw_source_dsc = nullptr;
}

void image_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    Image* image = reinterpret_cast<Image*>(obj);
    image->image = lv_image_create(obj);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

void image_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    Image* image = reinterpret_cast<Image*>(obj);
    image_free_raw_source(image);
    image->image = nullptr;
}

} // namespace

const lv_obj_class_t image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = image_lvgl_constructor,
    .destructor_cb = image_lvgl_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Image),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Image* image_alloc(Widget* parent) {
    zeli_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&image_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Image*>(obj);
}

void image_free(Image* image) {
    lv_obj_delete(&image_checked(image)->base.base);
}

Widget* image_get_base(Image* image) {
    return &image_checked(image)->base;
}

bool image_set_source(Image* image, const char* source) {
    image_checked(image);
    zeli_check(source);
    // The old source goes first, so that a raw one is no longer shown when its memory is given back.
    lv_image_set_src(image->image, nullptr);
    image_free_raw_source(image);
    lv_image_set_src(image->image, source);
    if(lv_image_get_src(image->image) == nullptr) {
        lv_image_set_src(image->image, &I_load_error_9x9);
        return false;
    }
    return true;
}

void image_set_opacity(Image* image, uint8_t opacity) {
    image_checked(image);
    lv_obj_set_style_image_opa(image->image, opacity, LV_PART_MAIN);
}
