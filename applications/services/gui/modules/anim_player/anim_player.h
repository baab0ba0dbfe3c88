#pragma once
// AnimPlayer: a widget that plays an `.anim` file from the storage service. It holds a canvas child showing
// a pixel buffer of its own, into which the decoder writes each frame, and a graphics-layer timer that
// decodes the next frame once per period of the file (1000 / fps ms). A new source loops its "default"
// section from the first frame on; another section may be requested at once or after the current one.
//
// Rules this player keeps where the decoder would otherwise stop the system or spin:
//  - Without the intermediate-buffer option the decoder takes only an output of the animation's size, so
//    the canvas keeps that size when a layout makes the player smaller (the player's box then cuts the
//    picture). With the option the canvas follows the player's size, up to the animation's.
//  - A file that cannot be opened shows the built-in load-error picture (9 x 9) in a buffer of its own,
//    and the player stays stopped.
//  - An animation of 0 fps has no period: it is loaded and its sections may be set, but the timer never
//    runs (anim_player_start returns false).
//  - A frame that reports a decoding error pauses the player (one error line, not one per period);
//    anim_player_start tries again from where it stopped.
//
// Every call takes a non-null player (a null one stops the system) and must be made under the GUI lock;
// the timer runs in the GUI thread inside the graphics layer's timer handler, which holds that lock.

#include "anim_file/anim_file.h"
#include "widget.h"

#include <stdbool.h>

typedef struct _lv_obj_class_t lv_obj_class_t;

typedef struct AnimPlayer AnimPlayer;

typedef enum {
    AnimPlayerOptionNone = 0,
    AnimPlayerOptionIntermediateInternalBuffer =
        1, // the decoder's padded frame: any output size up to the animation's
    AnimPlayerOptionMAX = 2,
} AnimPlayerOption;

// Called after every frame the timer decoded, with what the decoder reported.
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, const AnimFileFrameInfo* info, void* context);

// Class "widget-anim-play": base the widget class, sized by its content (the canvas).
extern const lv_obj_class_t anim_player_lvgl_class;

// A stopped player without a file, a child of `parent` (which must not be null).
AnimPlayer* anim_player_alloc(Widget* parent);
// Deletes the player with its timer, file and buffers.
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);

// anim_player_set_source_ex with AnimPlayerOptionNone.
bool anim_player_set_source(AnimPlayer* player, const char* file_path);
// Plays the file at `file_path` (the same path again changes nothing and answers whether a file is
// loaded). The old file is closed first; a null path only stops and clears the player. True when the file
// was opened; false (and the load-error picture) when it could not be. `options` must be below
// AnimPlayerOptionMAX.
bool anim_player_set_source_ex(AnimPlayer* player, const char* file_path, AnimPlayerOption options);
// Requests the section `name` of the file (see anim_file_set_section); false without a file or without
// such a section.
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
// Runs the timer, the next frame at the next pass of the timer handler; false without a file or at 0 fps.
bool anim_player_start(AnimPlayer* player);
// Stops the timer where it is; false without a file.
bool anim_player_pause(AnimPlayer* player);
// `callback` may be null (none); a context without a callback stops the system.
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);
// Moves the picture by a sub-pixel offset (a file opened with the intermediate-buffer option); nothing
// without a file.
void anim_player_set_offset(AnimPlayer* player, float x, float y);
// The open file, or null.
AnimFile* anim_player_get_file(AnimPlayer* player);
