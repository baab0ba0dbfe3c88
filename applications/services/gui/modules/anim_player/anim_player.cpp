// The animation player: its class, the canvas and its buffer, the timer and the source.

#include "anim_player.h"

#include "anim_file/anim_file_storage.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "storage.h"
#include "widget_class.h"

#include <string.h>

#define TAG "AnimPlayer"

// Bytes of one pixel of the canvas (ARGB8888, as the decoder writes it).
#define ANIM_PLAYER_PIXEL_BYTES 4u

struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; // canvas_w x canvas_h pixels, or null
    int32_t canvas_w;
    int32_t canvas_h;
    lv_timer_t* timer;
    char* file_path; // the last path set (also when it could not be opened), or null
    AnimPlayerOption options;
    Storage* storage;
    AnimFile* file;
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
};

namespace {

AnimPlayer* player_of(lv_obj_t* obj) {
    return reinterpret_cast<AnimPlayer*>(obj);
}

// The canvas shows nothing and its buffer is gone. Without a source the canvas draws nothing and reads
// no pixel; lv_canvas_get_buf still names the old buffer, which the player never asks for.
void canvas_clear(AnimPlayer* player) {
    lv_image_set_src(player->canvas, nullptr);
    lv_free(player->canvas_buf);
    player->canvas_buf = nullptr;
    player->canvas_w = 0;
    player->canvas_h = 0;
}

// A zeroed buffer of w x h pixels shown by the canvas in place of the old one.
void canvas_set_size(AnimPlayer* player, int32_t w, int32_t h) {
    uint8_t* buf = static_cast<uint8_t*>(lv_malloc_zeroed((size_t)w * (size_t)h * ANIM_PLAYER_PIXEL_BYTES));
    lv_canvas_set_buffer(player->canvas, buf, w, h, LV_COLOR_FORMAT_ARGB8888);
    lv_free(player->canvas_buf);
    player->canvas_buf = buf;
    player->canvas_w = w;
    player->canvas_h = h;
}

int32_t clamp_side(int32_t side, size_t animation_side) {
    const int32_t max = (int32_t)animation_side;
    return side < 1 ? 1 : (side > max ? max : side);
}

void anim_player_resize_canvas(AnimPlayer* player, int32_t width, int32_t height) {
    if(player->file == nullptr) {
        return;
    }
    const AnimFileInfo info = anim_file_info(player->file);
    int32_t w = (int32_t)info.width;
    int32_t h = (int32_t)info.height;
    // Only the padded frame of the intermediate option can be cut to a smaller output; the plain decoder
    // writes the whole frame, so its output keeps the animation's size whatever the player's box.
    if(player->options & AnimPlayerOptionIntermediateInternalBuffer) {
        w = clamp_side(width, info.width);
        h = clamp_side(height, info.height);
    }
    if(player->canvas_buf != nullptr && w == player->canvas_w && h == player->canvas_h) {
        return; // the decoder keeps drawing into the buffer it has
    }
    canvas_set_size(player, w, h);
    anim_file_set_out_buf(player->file, (size_t)w, (size_t)h, player->canvas_buf);
}

// The built-in load-error picture, decoded into a buffer of its own size.
void show_load_error(AnimPlayer* player) {
    const lv_image_header_t& header = I_load_error_9x9.header;
    canvas_set_size(player, (int32_t)header.w, (int32_t)header.h);
    lv_image_decoder_dsc_t dsc;
    zeli_check(lv_image_decoder_open(&dsc, &I_load_error_9x9) == LV_RESULT_OK);
    for(uint32_t y = 0; y < header.h; y++) {
        lv_color32_t* row = reinterpret_cast<lv_color32_t*>(player->canvas_buf +
                                                            (size_t)y * header.w * ANIM_PLAYER_PIXEL_BYTES);
        zeli_check(lv_image_decoder_read_row(&dsc, (int32_t)y, row) == LV_RESULT_OK);
    }
    lv_image_decoder_close(&dsc);
    lv_obj_invalidate(player->canvas);
}

void anim_player_timer_cb(lv_timer_t* timer) {
    AnimPlayer* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    zeli_check(player);
    zeli_check(player->file);
    const AnimFileFrameInfo info = anim_file_frame(player->file);
    lv_obj_invalidate(player->canvas);
    // A section that ended has nothing more to show; a frame that failed would fail again at every period
    // (each time with an error line), so the player waits for a start instead.
    if(info.flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError)) {
        lv_timer_pause(timer);
    }
    if(player->frame_cb != nullptr) {
        player->frame_cb(player, &info, player->frame_cb_context);
    }
}

void anim_player_lvgl_event(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if(lv_event_get_target_obj(e) != obj) {
        return;
    }
    const int32_t w = lv_obj_get_width(obj);
    const int32_t h = lv_obj_get_height(obj);
    if(w > 0 && h > 0) {
        anim_player_resize_canvas(player_of(obj), w, h);
    }
}

void anim_player_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    AnimPlayer* player = player_of(obj);
    player->canvas = lv_canvas_create(obj);
    lv_obj_set_size(player->canvas, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    player->storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    // The period is set from the file's frame rate; until a file plays the timer stays paused.
    player->timer = lv_timer_create(anim_player_timer_cb, 1000, player);
    lv_timer_pause(player->timer);
}

void anim_player_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    AnimPlayer* player = player_of(obj);
    lv_timer_delete(player->timer);
    if(player->file != nullptr) {
        anim_file_free(player->file);
    }
    lv_free(player->file_path);
    // The canvas, a child, is deleted before this destructor runs: nothing shows the buffer any more.
    lv_free(player->canvas_buf);
    zeli_record_close(RECORD_STORAGE);
}

AnimPlayer* checked(AnimPlayer* player) {
    zeli_check(player);
    return player;
}

} // namespace

const lv_obj_class_t anim_player_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_player_constructor,
    .destructor_cb = anim_player_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-play",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimPlayer),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

AnimPlayer* anim_player_alloc(Widget* parent) {
    zeli_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_player_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    lv_obj_add_event_cb(obj, anim_player_lvgl_event, LV_EVENT_SIZE_CHANGED, nullptr);
    return player_of(obj);
}

void anim_player_free(AnimPlayer* player) {
    lv_obj_delete(&checked(player)->base.base);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    return &checked(player)->base;
}

bool anim_player_set_source(AnimPlayer* player, const char* file_path) {
    return anim_player_set_source_ex(player, file_path, AnimPlayerOptionNone);
}

bool anim_player_set_source_ex(AnimPlayer* player, const char* file_path, AnimPlayerOption options) {
    zeli_check(player);
    zeli_check(options < AnimPlayerOptionMAX);
    if(player->file_path != nullptr && file_path != nullptr && strcmp(player->file_path, file_path) == 0) {
        return player->file != nullptr;
    }
    lv_free(player->file_path);
    player->file_path = nullptr;
    lv_timer_pause(player->timer);
    if(player->file != nullptr) {
        anim_file_free(player->file);
        player->file = nullptr;
    }
    // A new file starts in a new buffer: the first frame's mask need not cover what the old one showed.
    canvas_clear(player);
    if(file_path == nullptr) {
        return false;
    }
    player->file_path = lv_strdup(file_path);
    player->options = options;
    player->file = anim_file_alloc(player->storage, file_path, (AnimFileOption)options);
    if(player->file == nullptr) {
        show_load_error(player);
        return false;
    }
    const AnimFileInfo info = anim_file_info(player->file);
    anim_player_resize_canvas(player, (int32_t)info.width, (int32_t)info.height);
    zeli_check(anim_file_set_section(player->file, AnimFilePlayFlagLoop, "default"));
    if(info.fps == 0) {
        ZELI_LOG_W(TAG, "%s: 0 fps, not played", file_path);
        return true;
    }
    lv_timer_set_period(player->timer, (uint32_t)(1000 / info.fps));
    anim_player_start(player);
    return true;
}

bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    zeli_check(player);
    zeli_check(name);
    if(player->file == nullptr) {
        return false;
    }
    return anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    zeli_check(player);
    if(player->file == nullptr || anim_file_info(player->file).fps == 0) {
        return false;
    }
    lv_timer_resume(player->timer);
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    zeli_check(player);
    if(player->file == nullptr) {
        return false;
    }
    lv_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    zeli_check(player);
    zeli_check(callback != nullptr || context == nullptr);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}

void anim_player_set_offset(AnimPlayer* player, float x, float y) {
    zeli_check(player);
    if(player->file != nullptr) {
        anim_file_set_offset(player->file, x, y);
    }
}

AnimFile* anim_player_get_file(AnimPlayer* player) {
    return checked(player)->file;
}
