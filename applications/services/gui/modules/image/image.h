#pragma once
// Image: a widget sized by its picture (content x content) that shows one image source: the path of an
// image file (read through the graphics layer's image decoders) or a built-in image descriptor. A source
// that cannot be opened or decoded shows the built-in load-error picture (a magenta crossed square,
// 9 x 9) instead.
//
// Every call takes a non-null image and runs under the GUI lock.

#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

typedef struct Image Image;

// An image without a source as the last child of `parent` (non-null).
Image* image_alloc(Widget* parent);
// Deletes the image.
void image_free(Image* image);
Widget* image_get_base(Image* image);

// Shows `source` (non-null): a path, or a pointer to an image descriptor (lv_image_dsc_t) that outlives
// its use. False, with the load-error picture shown, when it cannot be shown.
bool image_set_source(Image* image, const char* source);
// The picture's opacity (255: opaque), mixed with the opacities of the widget and its parents.
void image_set_opacity(Image* image, uint8_t opacity);
