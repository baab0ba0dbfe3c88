#pragma once
// FlexLayout: a widget filling its parent (100 % x 100 %) whose children flow in one row or one column by
// the graphics layer's flex layout. A child created directly inside it spans the layout across the flow:
// 100 % high in a row, 100 % wide in a column (set at its creation; later sizes of its own win). Children
// of those children are left as they are.
//
// Every call takes a non-null layout and runs under the GUI lock.

#include "widget.h"

#include <stdint.h>

typedef struct FlexLayout FlexLayout;

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

// One to one onto the graphics layer's flex alignments.
typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

// A layout of `type` (Row or Column) as the last child of `parent` (non-null).
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
// Deletes the layout and its children.
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);

// The gap between two children along the flow.
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
// The place along the flow (`main`, any value), across it (`cross`: Start, End or Center) and of the
// track (`track_cross`, any value).
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross);
// The share of the free space along the flow that `child` (non-null) takes; nothing unless `child` is a
// direct child of the layout.
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
