#include "lv_canvas.h"

#include "../../image/lv_image_header_check.h"
#include "../../misc/lv_log.h"
#include "../image/lv_image_private.h"

namespace {

struct lv_canvas_t {
    lv_image_t img;
    lv_image_dsc_t dsc;
    void* buf;
};

bool format_taken(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_A8:
            return true;
        default:
            return false;
    }
}

} // namespace

const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    auto* canvas = (lv_canvas_t*)obj;
    canvas->dsc = lv_image_dsc_t{};
    canvas->buf = nullptr;
    if(buf == nullptr || !format_taken(cf) || w < 1 || h < 1 || w > (int32_t)LV_IMAGE_MAX_SIZE ||
       h > (int32_t)LV_IMAGE_MAX_SIZE) {
        LV_LOG_WARN("canvas buffer refused (format %d, %d x %d)", (int)cf, (int)w, (int)h);
        lv_image_set_src(obj, nullptr);
        return;
    }
    const uint32_t stride = lv_image_row_bytes(cf, (uint32_t)w);
    canvas->dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    canvas->dsc.header.cf = cf;
    canvas->dsc.header.flags = LV_IMAGE_FLAGS_MODIFIABLE;
    canvas->dsc.header.w = (uint32_t)w;
    canvas->dsc.header.h = (uint32_t)h;
    canvas->dsc.header.stride = stride;
    canvas->dsc.data_size = stride * (uint32_t)h;
    canvas->dsc.data = (const uint8_t*)buf;
    canvas->buf = buf;
    lv_image_set_src(obj, &canvas->dsc);
}

void* lv_canvas_get_buf(lv_obj_t* obj) {
    return ((lv_canvas_t*)obj)->buf;
}

const lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj) {
    return &((lv_canvas_t*)obj)->dsc;
}
