#include "lv_draw_image.h"

#include "../image/lv_image_decoder.h"
#include "../stdlib/lv_mem.h"
#include "sw/lv_draw_sw_private.h"

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->recolor = lv_color_black();
    dsc->recolor_opa = LV_OPA_TRANSP;
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc == nullptr || dsc->src == nullptr || dsc->opa <= LV_OPA_MIN) {
        return;
    }
    lv_area_t visible;
    if(!lv_draw_sw::target_area(layer, coords, &visible)) {
        return;
    }
    lv_image_decoder_dsc_t decoder;
    if(lv_image_decoder_open(&decoder, dsc->src) != LV_RESULT_OK) {
        return;
    }
    const int32_t w = (int32_t)decoder.header.w;
    const int32_t h = (int32_t)decoder.header.h;
    const lv_area_t image_area = {coords->x1, coords->y1, coords->x1 + w - 1, coords->y1 + h - 1};
    lv_area_t drawn;
    if(!lv_area_intersect(&drawn, &visible, &image_area)) {
        lv_image_decoder_close(&decoder);
        return;
    }
    const bool alpha_only = LV_COLOR_FORMAT_IS_ALPHA_ONLY(decoder.header.cf);
    auto* row = static_cast<lv_color32_t*>(lv_malloc((size_t)w * sizeof(lv_color32_t)));
    // The blends below write inside `drawn` only: it lies within coords, the clip and the buffer.
    const lv_area_t clip = layer->_clip_area;
    layer->_clip_area = drawn;
    for(int32_t y = drawn.y1; y <= drawn.y2; y++) {
        if(lv_image_decoder_read_row(&decoder, y - image_area.y1, row) != LV_RESULT_OK) {
            break;
        }
        if(alpha_only) {
            for(int32_t x = 0; x < w; x++) {
                row[x].blue = dsc->recolor.blue;
                row[x].green = dsc->recolor.green;
                row[x].red = dsc->recolor.red;
            }
        }
        const lv_area_t row_area = {image_area.x1, y, image_area.x2, y};
        lv_draw_sw_blend_image(layer, &row_area, row, (uint32_t)w * sizeof(lv_color32_t), dsc->opa,
                               dsc->recolor, alpha_only ? (lv_opa_t)LV_OPA_TRANSP : dsc->recolor_opa);
    }
    layer->_clip_area = clip;
    lv_free(row);
    lv_image_decoder_close(&decoder);
}
