#pragma once
// The image widget ("image"): shows one image source, a descriptor (`lv_image_dsc_t*`) or the path of a
// ".image" file, told apart by the first byte (lv_image_src_get_type). Its own size is the image's, so
// that its default size (LV_SIZE_CONTENT) follows the source; it is not clickable.
//
// Parts: LV_PART_MAIN, the background rectangle of every object, with the image drawn over it using the
// image properties: image_opa (mixed with the recursive opa), image_recolor and image_recolor_opa (see
// draw/lv_draw_image.h). The image lies in the middle of the content area (the box inside the paddings;
// an odd difference leaves the extra pixel on the right or below) and is cropped to the object.

#include "../../core/lv_obj.h"
#include "../../image/lv_image_decoder.h"

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);

// Sets the source and its size. A descriptor is kept by its address (it must outlive its use); a path is
// copied, so the caller's text may be temporary (setting the image's own current path again is fine).
// The header is checked at once with lv_image_decoder_get_info: a source it refuses (a missing file, a
// bad header, a compressed image, a symbol) leaves the image without a source and of size 0 x 0, as does
// null. The image is redrawn and, when sized by its content, laid out again. Setting the same descriptor
// again reads its header anew (a canvas changes its buffer this way).
void lv_image_set_src(lv_obj_t* obj, const void* src);

// The descriptor, the image's own copy of the path, or null.
const void* lv_image_get_src(lv_obj_t* obj);
