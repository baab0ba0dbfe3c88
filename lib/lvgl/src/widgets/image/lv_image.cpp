#include "lv_image.h"

#include "../../core/lv_obj_draw.h"
#include "../../core/lv_obj_event.h"
#include "../../core/lv_obj_pos.h"
#include "../../core/lv_obj_style.h"
#include "../../draw/lv_draw_image.h"
#include "../../draw/sw/lv_draw_sw_blend.h"
#include "../../stdlib/lv_mem.h"
#include "lv_image_private.h"

namespace {

void clear_source(lv_image_t* img) {
    lv_free(img->path);
    img->path = nullptr;
    img->src = nullptr;
    img->header = lv_image_header_t{};
}

void lv_image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void lv_image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    clear_source((lv_image_t*)obj);
}

void draw_main(lv_image_t* img, lv_layer_t* layer) {
    if(img->src == nullptr) {
        return;
    }
    lv_obj_t* obj = &img->obj;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_MAIN;
    dsc.base.layer = layer;
    dsc.src = img->src;
    dsc.opa = lv_draw_sw_opa_mix(lv_obj_get_style_image_opa(obj, LV_PART_MAIN),
                                 lv_obj_get_style_opa_recursive(obj, LV_PART_MAIN));
    dsc.recolor = lv_obj_get_style_image_recolor(obj, LV_PART_MAIN);
    dsc.recolor_opa = lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const int32_t w = (int32_t)img->header.w;
    const int32_t h = (int32_t)img->header.h;
    lv_area_t area;
    area.x1 = content.x1 + (lv_area_get_width(&content) - w) / 2;
    area.y1 = content.y1 + (lv_area_get_height(&content) - h) / 2;
    area.x2 = area.x1 + w - 1;
    area.y2 = area.y1 + h - 1;
    // The layer's clip is the object's box within its ancestors already.
    lv_draw_image(layer, &dsc, &area);
}

void lv_image_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) {
        return;
    }
    auto* img = (lv_image_t*)lv_event_get_current_target_obj(e);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = (lv_point_t*)lv_event_get_param(e);
            p->x = p->x > (int32_t)img->header.w ? p->x : (int32_t)img->header.w;
            p->y = p->y > (int32_t)img->header.h ? p->y : (int32_t)img->header.h;
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_main(img, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

} // namespace

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_image_constructor,
    .destructor_cb = lv_image_destructor,
    .event_cb = lv_image_event,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    auto* img = (lv_image_t*)obj;
    lv_image_header_t header = {};
    const bool valid = src != nullptr && lv_image_decoder_get_info(src, &header) == LV_RESULT_OK;
    // The copy is taken before the old one is freed: `src` may be the image's own path.
    char* path =
        valid && lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE ? lv_strdup((const char*)src) : nullptr;
    // The box is redrawn where it is now; a new size is redrawn by the layout pass that follows.
    lv_obj_invalidate(obj);
    clear_source(img);
    if(valid) {
        img->path = path;
        img->src = path != nullptr ? path : src;
        img->header = header;
    }
    lv_obj_refresh_self_size(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    return ((lv_image_t*)obj)->src;
}
