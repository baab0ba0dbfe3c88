#pragma once
// The overlap fader's record, class and side table.

#include "overlap_fader.h"
#include "widget_class.h"

struct OverlapFader {
    Widget base;
    lv_obj_t* target;        // what the fader is placed against; null before alignment or once deleted
    lv_obj_t* layout_parent; // the target's nearest ancestor with a layout, until its next layout pass
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment; // the outside alignment of the side
};

typedef struct {
    lv_align_t alignment;
    lv_grad_dir_t grad_dir;
    lv_opa_t opa_start; // at the gradient's first pixel (left or top)
    lv_opa_t opa_end;   // at its last pixel
} OverlapFaderSideConfiguration;

extern const OverlapFaderSideConfiguration side_configurations[OverlapFaderSidesCount];

// Class "overlap-fader": base the widget, 100 % x 100 % by default.
extern const lv_obj_class_t overlap_fader_lvgl_class;
