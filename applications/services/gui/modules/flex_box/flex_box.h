#pragma once
// FlexBox: a widget sized by its content (content x content) whose children flow in one row or one
// column by the graphics layer's flex layout. A new box has no layout: set its flow before its alignment
// or spacing (either one before the flow stops the system).
//
// Every call takes a non-null box and runs under the GUI lock.

#include "widget.h"

#include <stdint.h>

typedef struct FlexBox FlexBox;

typedef enum {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
    FlexBoxFlowMax = 2,
} FlexBoxFlow;

typedef enum {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
    FlexBoxAlignMax = 3,
} FlexBoxAlign;

// A box as the last child of `parent` (non-null).
FlexBox* flex_box_alloc(Widget* parent);
// Deletes the box and its children.
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);

// Makes the box a flex container with `flow` (Row or Column).
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
// The children's place along the flow (`main`) and across it (`cross`); both below FlexBoxAlignMax.
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
// The gap between two children along the flow.
void flex_box_set_spacing(FlexBox* box, int32_t spacing);
