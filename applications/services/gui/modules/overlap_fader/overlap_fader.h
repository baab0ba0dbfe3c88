#pragma once
// OverlapFader: a black gradient placed just outside one edge of a target widget, transparent far from
// the target and opaque black at the target's edge, so that content sliding past the target fades out
// beside it. The fader floats (layouts do not place it) and takes the size given to it (100 % x 100 % of
// its parent by default).
//
// The fader is placed once when aligned; when the target lies in a parent with a layout it is placed
// again after that parent's next layout pass (the target's place is known only then), and again on
// overlap_fader_realign. Deleting the target or that parent first is allowed: the fader forgets it and
// stays where it is (realigning then stops the system, as before any alignment).
//
// Every call takes a non-null fader and runs under the GUI lock.

#include "widget.h"

typedef struct OverlapFader OverlapFader;

// The side of the target the fader lies on.
typedef enum {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
    OverlapFaderSidesCount = 4,
} OverlapFaderSide;

// A fader as the last child of `parent` (non-null).
OverlapFader* overlap_fader_alloc(Widget* parent);
// Deletes the fader.
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);

// Places the fader outside `side` (below OverlapFaderSidesCount) of `target` (non-null), centred along it.
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);
// Places the fader outside its target again (after the target moved or changed size).
void overlap_fader_realign(OverlapFader* fader);
