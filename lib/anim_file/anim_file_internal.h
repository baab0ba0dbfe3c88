#pragma once
// The decoder's records, shared by its source files and visible to its tests.

#include "anim_file/anim_file.h"

typedef struct {
    uint8_t header[ANIM_FILE_HEADER_SIZE];
    AnimFileInfo info;
    uint8_t* sections; // the sections chunk, owned
    size_t sections_length;
    size_t section_count;
    AnimFileColorFormat color_format;
} AnimFileMeta;

typedef struct {
    uint8_t* data;
    size_t max_bytes;
    size_t filled_bytes;
    AnimFileBufferContent content;
} AnimFileBuffer;

typedef struct {
    AnimFileBuffer buffer_a;
    AnimFileBuffer buffer_b;
    AnimFileBuffer buffer_persistent;
    AnimFileBuffer buffer_cutout;
    size_t cutout_w;
    size_t cutout_h;
    int cutout_x;
    int cutout_y;
    float cutout_kernel[3][3];
} AnimFileImg;

typedef struct {
    uint32_t requested_frame_offset;
    uint32_t loaded_frame_offset;
    AnimFileFrameHeader frame_hdr;
    size_t frame_idx;
    size_t last_frame_idx;
    uint32_t external_flags;
} AnimFileSeq;

typedef struct {
    size_t start;
    size_t end;
    uint32_t start_offset;
    uint32_t flags; // AnimFilePlayFlag bits
} AnimFileRange;

typedef struct {
    AnimFileRange active;
    AnimFileRange pending;
    bool is_pending;
} AnimFileStart;

typedef struct {
    uint8_t* mask_buffer; // ceil(max_mask_length / 8) bytes, none when that is 0
    size_t mask_buffer_size;
} AnimFileMask;

typedef struct {
    size_t y;
    size_t x_start;
    size_t x_end; // exclusive
} AnimFileMaskPixelRange;

struct AnimFile {
    const AnimFileSource* source;
    void* source_context;
    AnimFileOption options;
    AnimFileMeta meta;
    AnimFileImg img;
    AnimFileSeq seq;
    AnimFileStart start;
    AnimFileMask mask;
};

typedef bool (*AnimFileMaskRangeCallback)(const AnimFileMaskPixelRange* range, void* context);

// Walks the changed pixels of a frame whose mask bits are in `mask`; stops early, returning false, when
// the callback does.
bool anim_file_mask_iterate(AnimFileMaskEncoding encoding, const uint8_t* mask, size_t mask_length,
                            size_t width, size_t height, AnimFileMaskRangeCallback callback, void* context);

// QOI-style decoding of `src_len` bytes into at most `dest_pixels` 32-bit pixels. False on a cut operation
// or on more pixels than fit; the pixel count goes to `pixels`.
bool anim_file_qoi_decode(const uint8_t* src, size_t src_len, uint32_t* dest, size_t dest_pixels,
                          size_t* pixels);

// The message every format or read error logs.
void anim_file_report_error(void);
