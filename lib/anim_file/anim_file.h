#pragma once
// Decoder of the `.anim` animation files: a header, a table of named frame ranges ("sections") and
// delta-coded frames, each with a mask of the pixels that change and their new colours (raw, run-length or
// QOI-style). Frames are read one at a time and decoded into a caller-owned buffer of 32-bit pixels (bytes
// blue, green, red, alpha); the decoder plays a section, loops it or stops at its end, and switches to
// another section at once or when the current one has finished.
//
// Every format or read error logs one line under "AnimFile"; opening fails with null, playing reports
// AnimFileFrameFlagError. Misuse of the interface stops the system.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ANIM_FILE_HEADER_SIZE 34u
#define ANIM_FILE_FRAME_HEADER_SIZE 5u
#define ANIM_FILE_SIGNATURE "bicycle1"

typedef enum {
    AnimFileFlagMAX = 1,
} AnimFileFlag;

typedef enum {
    AnimFileColorFormatBgr888 = 0,
    AnimFileColorFormatGray4 = 1,
    AnimFileColorFormatBgra8888 = 2,
    AnimFileColorFormatMAX = 3,
} AnimFileColorFormat;

typedef enum {
    AnimFileMaskEncodingFullyBlack = 0,
    AnimFileMaskEncodingFullyWhite = 1,
    AnimFileMaskEncodingRleFirstBlack = 2,
    AnimFileMaskEncodingRleFirstWhite = 3,
    AnimFileMaskEncodingBitmap = 4,
    AnimFileMaskEncodingMAX = 5,
} AnimFileMaskEncoding;

typedef enum {
    AnimFilePixelEncodingRaw = 0,
    AnimFilePixelEncodingRle = 1,
    AnimFilePixelEncodingQoiLike = 2,
    AnimFilePixelEncodingMAX = 3,
} AnimFilePixelEncoding;

typedef enum {
    AnimFileOptionNone = 0,
    AnimFileOptionIntermediateInternalBuffer = 1,
    AnimFileOptionMAX = 2,
} AnimFileOption;

typedef enum {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1,
    AnimFilePlayFlagLoop = 2,
} AnimFilePlayFlag;

typedef enum {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32,
} AnimFileFrameFlag;

typedef enum {
    AnimFileBufferContentUninitialized = 0,
    AnimFileBufferContentFromFile = 1,
    AnimFileBufferContentDecoded = 2,
    AnimFileBufferContentFullColor = 3,
    AnimFileBufferContentDispersed = 4,
    AnimFileBufferContentCut = 5,
} AnimFileBufferContent;

// The file's header, packed, little-endian.
typedef struct __attribute__((packed)) {
    char signature[8];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint16_t max_mask_length;  // bits
    uint16_t max_pixel_length; // bytes, frames with a non-raw pixel encoding
    uint8_t fps;
    uint8_t _unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t frame_count;
} AnimFileHeader;
static_assert(sizeof(AnimFileHeader) == ANIM_FILE_HEADER_SIZE, "header layout");

// One entry of the sections chunk; the zero-terminated name follows.
typedef struct __attribute__((packed)) {
    uint32_t start;
    uint32_t end; // inclusive
    uint32_t frame_offs;

} AnimFileSection;

typedef struct __attribute__((packed)) {
    uint8_t joint_encoding; // mask encoding << 4 | pixel encoding
    uint16_t mask_length;   // bits
    uint16_t pixel_length;  // bytes
} AnimFileFrameHeader;
static_assert(sizeof(AnimFileFrameHeader) == ANIM_FILE_FRAME_HEADER_SIZE, "frame header layout");

typedef struct {
    size_t width;
    size_t height;
    size_t fps;
    size_t frames;
} AnimFileInfo;

typedef struct {
    uint32_t flags; // AnimFileFrameFlag bits
    size_t index;
} AnimFileFrameInfo;

// Where the bytes of a file come from: the storage's files, or memory in tests and tools.
typedef struct {
    // Reads up to `size` bytes at the current position; returns the bytes read.
    size_t (*read)(void* context, void* buffer, size_t size);
    bool (*seek)(void* context, uint32_t offset);
    uint64_t (*size)(void* context);
    // Called once, by anim_file_free or a failed open.
    void (*close)(void* context);
} AnimFileSource;

typedef struct AnimFile AnimFile;

// Opens an animation over `source`. Null (after closing the source) when the file is not a valid
// animation.
AnimFile* anim_file_alloc_source(const AnimFileSource* source, void* context, AnimFileOption options);
void anim_file_free(AnimFile* anim);
AnimFileInfo anim_file_info(const AnimFile* anim);
// The caller's output of width x height 32-bit pixels. Without the intermediate-buffer option it must
// have the animation's size.
void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer);
// Requests the last section named `name`; false when there is none.
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name);
// Decodes the next frame into the output buffer. `index` is the frame index before the call.
AnimFileFrameInfo anim_file_frame(AnimFile* anim);
// Moves the picture by a sub-pixel offset (intermediate-buffer option only).
void anim_file_set_offset(AnimFile* anim, float x, float y);
// Decodes the frame last shown again on the next anim_file_frame.
void anim_file_seq_redraw_current_frame(AnimFile* anim);

static inline AnimFileMaskEncoding anim_file_mask_encoding(uint8_t joint_encoding) {
    return (AnimFileMaskEncoding)(joint_encoding >> 4);
}
static inline AnimFilePixelEncoding anim_file_px_encoding(uint8_t joint_encoding) {
    return (AnimFilePixelEncoding)(joint_encoding & 0x0F);
}
