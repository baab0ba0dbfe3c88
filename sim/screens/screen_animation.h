#pragma once
// One animated picture of a whole run (an animated WebP, lossless, looping): the screens in order, each for
// as long as the run showed it. A screen that stayed up for longer than SCREEN_ANIMATION_IDLE_NS is shown
// for SCREEN_ANIMATION_IDLE_SHOWN_NS only, and carries a fast-forward sign (two amber triangles in the
// bottom-right corner of the housing) so that the shortening is seen. Durations are whole milliseconds on a
// running clock; a screen that would get none of them is left out (no viewer could show it).

#include "png_image.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

#define SCREEN_ANIMATION_IDLE_NS 2000000000ull
#define SCREEN_ANIMATION_IDLE_SHOWN_NS 1000000000ull

struct ScreenAnimation;

ScreenAnimation* screen_animation_alloc(uint32_t width, uint32_t height);
void screen_animation_free(ScreenAnimation* animation);
// The next screen (RGB, of the size given at alloc), on for `duration_ns` of the run. False (with the
// reason) when the encoder refuses it.
bool screen_animation_add(ScreenAnimation* animation, const PngImage& frame, uint64_t duration_ns,
                          std::string* error);
// Writes the file; its size in `bytes`.
bool screen_animation_write(ScreenAnimation* animation, const std::string& path, size_t* bytes,
                            std::string* error);
// How long a screen on for `duration_ns` is shown, and whether that is shortened.
uint64_t screen_animation_shown_ns(uint64_t duration_ns, bool* shortened);
// Draws the fast-forward sign on `frame` (RGB).
void screen_animation_mark(PngImage* frame);
