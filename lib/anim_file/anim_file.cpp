// Opening, section selection, frame sequencing and the image pipeline of the `.anim` decoder.

#include "anim_file_internal.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "toolbox/dsp/dsp.h"
#include "toolbox/rle_encode/rle_encode.h"

#include <cmath>
#include <cstring>

#define TAG "AnimFile"

// The sections chunk is read whole into the heap; a chunk beyond this is not a real animation's (an entry
// takes 13 bytes or more, so this allows thousands of sections) and is refused before allocating.
#define ANIM_FILE_SECTIONS_CHUNK_MAX 65536u

void anim_file_report_error(void) {
    ZELI_LOG_E(TAG, "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail");
}

namespace {

bool fail() {
    anim_file_report_error();
    return false;
}

bool source_read(AnimFile* anim, void* buffer, size_t size) {
    return anim->source->read(anim->source_context, buffer, size) == size;
}

bool source_seek(AnimFile* anim, uint32_t offset) {
    return anim->source->seek(anim->source_context, offset);
}

const AnimFileHeader* header_of(const AnimFile* anim) {
    return reinterpret_cast<const AnimFileHeader*>(anim->meta.header);
}

uint32_t read_u32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

size_t mask_bytes(size_t mask_length_bits) {
    return (mask_length_bits + 7) / 8;
}

// --- opening ---

bool load_header(AnimFile* anim) {
    if(!source_seek(anim, 0) || !source_read(anim, anim->meta.header, ANIM_FILE_HEADER_SIZE)) {
        return fail();
    }
    const AnimFileHeader* h = header_of(anim);
    if(memcmp(h->signature, ANIM_FILE_SIGNATURE, 8) != 0) {
        return fail();
    }
    if(h->color_format >= AnimFileColorFormatMAX) {
        return fail();
    }
    if(h->flags != 0) {
        return fail();
    }
    if(h->section_count == 0 || h->frame_count == 0) {
        return fail();
    }
    // A picture without pixels has no rows to place a mask's bits in.
    if(h->width == 0 || h->height == 0) {
        return fail();
    }
    const uint64_t expected =
        (uint64_t)ANIM_FILE_HEADER_SIZE + h->sections_chunk_length + (uint64_t)h->frames_chunk_length;
    const uint64_t size = anim->source->size(anim->source_context);
    if(expected >= 0x100000000ull || size != expected) {
        return fail();
    }
    return true;
}

bool load_sections(AnimFile* anim) {
    const AnimFileHeader* h = header_of(anim);
    const size_t length = h->sections_chunk_length;
    if(length == 0 || length > ANIM_FILE_SECTIONS_CHUNK_MAX) {
        return fail();
    }
    uint8_t* chunk = static_cast<uint8_t*>(memmgr_malloc(length));
    if(!source_seek(anim, ANIM_FILE_HEADER_SIZE) || !source_read(anim, chunk, length) ||
       chunk[length - 1] != 0) {
        memmgr_free(chunk);
        return fail();
    }
    anim->meta.sections = chunk;
    anim->meta.sections_length = length;
    anim->meta.section_count = h->section_count;
    return true;
}

typedef bool (*SectionVisitor)(uint32_t start, uint32_t end, uint32_t frame_offs, const char* name,
                               size_t index, void* context);

// Visits every entry; false when the chunk holds more entries than the header counts or a visitor stops.
bool iterate_sections(const AnimFile* anim, SectionVisitor visit, void* context) {
    const uint8_t* chunk = anim->meta.sections;
    const size_t length = anim->meta.sections_length;
    size_t pos = 0;
    size_t index = 0;
    while(length - pos >= 13) {
        if(index >= anim->meta.section_count) {
            return false;
        }
        const char* name = reinterpret_cast<const char*>(chunk + pos + 12);
        // The chunk ends with a zero byte, so every name is terminated inside it.
        const size_t name_length = strlen(name);
        if(!visit(read_u32(chunk + pos), read_u32(chunk + pos + 4), read_u32(chunk + pos + 8), name, index,
                  context)) {
            return false;
        }
        pos += 12 + name_length + 1;
        index++;
    }
    return true;
}

bool validate_section_0(const AnimFile* anim) {
    const AnimFileHeader* h = header_of(anim);
    const uint8_t* chunk = anim->meta.sections;
    if(anim->meta.sections_length < 13) {
        return fail();
    }
    if(strcmp(reinterpret_cast<const char*>(chunk + 12), "default") != 0 || read_u32(chunk) != 0 ||
       read_u32(chunk + 4) != h->frame_count - 1 ||
       read_u32(chunk + 8) != ANIM_FILE_HEADER_SIZE + h->sections_chunk_length) {
        return fail();
    }
    return true;
}

// --- ranges ---

void activate(AnimFile* anim, const AnimFileRange& range, uint32_t flag) {
    anim->start.active = range;
    anim->seq.frame_idx = range.start;
    anim->seq.last_frame_idx = range.end;
    anim->seq.requested_frame_offset = range.start_offset;
    anim->seq.external_flags |= flag;
    anim->start.is_pending = false;
}

void start_set_requested(AnimFile* anim, const AnimFileRange& range) {
    if((range.flags & AnimFilePlayFlagFinishCurrent) && anim->seq.frame_idx != anim->start.active.end) {
        anim->start.pending = range;
        anim->start.is_pending = true;
        return;
    }
    activate(anim, range, AnimFileFrameFlagSwitchToRequested);
}

// The active range has shown its last frame: switch, loop, or finish.
bool start_last_frame(AnimFile* anim) {
    if(anim->start.is_pending) {
        activate(anim, anim->start.pending, AnimFileFrameFlagSwitchToRequested);
        return true;
    }
    if(anim->start.active.flags & AnimFilePlayFlagLoop) {
        AnimFileRange again = anim->start.active;
        activate(anim, again, AnimFileFrameFlagLooping);
        return true;
    }
    anim->seq.external_flags |= AnimFileFrameFlagFinished;
    return false;
}

// --- image pipeline ---

AnimFileBuffer* request_buffer(AnimFile* anim, AnimFileBuffer* after) {
    return after == &anim->img.buffer_a ? &anim->img.buffer_b : &anim->img.buffer_a;
}

size_t block_size(AnimFileColorFormat format) {
    switch(format) {
        case AnimFileColorFormatBgr888:
            return 3;
        case AnimFileColorFormatGray4:
            return 1;
        default:
            return 4;
    }
}

AnimFileBuffer* step_decode(AnimFile* anim, AnimFileBuffer* src) {
    zeli_check(src->content == AnimFileBufferContentFromFile);
    switch(anim_file_px_encoding(anim->seq.frame_hdr.joint_encoding)) {
        case AnimFilePixelEncodingRaw:
            src->content = AnimFileBufferContentDecoded;
            return src;
        case AnimFilePixelEncodingRle: {
            AnimFileBuffer* dst = request_buffer(anim, src);
            size_t length = 0;
            if(!rle_decompress(src->data, src->filled_bytes, dst->data, dst->max_bytes,
                               block_size(anim->meta.color_format), &length)) {
                fail();
                return nullptr;
            }
            dst->filled_bytes = length;
            dst->content = AnimFileBufferContentDecoded;
            return dst;
        }
        default: {
            AnimFileBuffer* dst = request_buffer(anim, src);
            size_t pixels = 0;
            if(!anim_file_qoi_decode(src->data, src->filled_bytes, reinterpret_cast<uint32_t*>(dst->data),
                                     dst->max_bytes / 4, &pixels)) {
                fail();
                return nullptr;
            }
            dst->filled_bytes = pixels * 4;
            dst->content = AnimFileBufferContentFullColor;
            return dst;
        }
    }
}

AnimFileBuffer* step_unpack(AnimFile* anim, AnimFileBuffer* src) {
    if(src->content == AnimFileBufferContentFullColor ||
       anim->meta.color_format == AnimFileColorFormatBgra8888) {
        src->content = AnimFileBufferContentFullColor;
        return src;
    }
    zeli_check(src->content == AnimFileBufferContentDecoded);
    AnimFileBuffer* dst = request_buffer(anim, src);
    const bool gray = anim->meta.color_format == AnimFileColorFormatGray4;
    const size_t pixels = gray ? src->filled_bytes * 2 : src->filled_bytes / 3;
    // More pixels than a frame can hold come from a corrupt file, not from a wrong buffer size: the
    // buffers hold a whole padded frame, and the disperse step would refuse the surplus anyway.
    if(pixels > dst->max_bytes / 4) {
        fail();
        return nullptr;
    }
    uint8_t* out = dst->data;
    const uint8_t* in = src->data;
    if(gray) {
        for(size_t i = 0; i < src->filled_bytes; i++) {
            const uint8_t hi = (uint8_t)(in[i] & 0xF0);
            const uint8_t lo = (uint8_t)(in[i] << 4);
            out[0] = out[1] = out[2] = hi;
            out[3] = 0xFF;
            out[4] = out[5] = out[6] = lo;
            out[7] = 0xFF;
            out += 8;
        }
    } else {
        for(size_t i = 0; i < pixels; i++) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xFF;
            out += 4;
            in += 3;
        }
    }
    dst->filled_bytes = pixels * 4;
    dst->content = AnimFileBufferContentFullColor;
    return dst;
}

struct DisperseState {
    const uint32_t* stream;
    size_t total;
    size_t used;
    uint32_t* dest;
    size_t stride;
    size_t offset; // of pixel (0, 0) in the destination
};

bool disperse_range(const AnimFileMaskPixelRange* range, void* context) {
    DisperseState* s = static_cast<DisperseState*>(context);
    const size_t count = range->x_end - range->x_start;
    if(count > s->total - s->used) {
        return false;
    }
    memcpy(s->dest + s->offset + range->y * s->stride + range->x_start, s->stream + s->used, count * 4);
    s->used += count;
    return true;
}

AnimFileBuffer* step_disperse(AnimFile* anim, AnimFileBuffer* src) {
    zeli_check(src->content == AnimFileBufferContentFullColor);
    const bool intermediate = anim->options & AnimFileOptionIntermediateInternalBuffer;
    AnimFileBuffer* dst = intermediate ? &anim->img.buffer_persistent : &anim->img.buffer_cutout;
    const size_t width = anim->meta.info.width;
    const size_t height = anim->meta.info.height;
    DisperseState s{};
    s.stream = reinterpret_cast<const uint32_t*>(src->data);
    s.total = src->filled_bytes / 4;
    s.dest = reinterpret_cast<uint32_t*>(dst->data);
    s.stride = intermediate ? width + 2 : width;
    s.offset = intermediate ? s.stride + 1 : 0;
    const AnimFileFrameHeader& fh = anim->seq.frame_hdr;
    const bool complete =
        anim_file_mask_iterate(anim_file_mask_encoding(fh.joint_encoding), anim->mask.mask_buffer,
                               fh.mask_length, width, height, disperse_range, &s);
    const size_t left = s.total - s.used;
    const size_t allowed = anim->meta.color_format == AnimFileColorFormatGray4 ? 1 : 0;
    if(!complete || left > allowed) {
        fail();
        return nullptr;
    }
    dst->filled_bytes = s.stride * (intermediate ? height + 2 : height) * 4;
    dst->content = intermediate ? AnimFileBufferContentDispersed : AnimFileBufferContentCut;
    return dst;
}

AnimFileBuffer* step_cut(AnimFile* anim, AnimFileBuffer* src) {
    if(!(anim->options & AnimFileOptionIntermediateInternalBuffer)) {
        zeli_check(src == &anim->img.buffer_cutout && src->content == AnimFileBufferContentCut);
        return src;
    }
    const size_t width = anim->meta.info.width;
    const size_t height = anim->meta.info.height;
    zeli_check(src == &anim->img.buffer_persistent && src->content == AnimFileBufferContentDispersed);
    zeli_check(src->filled_bytes == (width + 2) * (height + 2) * 4);
    AnimFileImg& img = anim->img;
    DspImageBuffer from{src->data + ((width + 2) + 1) * 4, width, width + 2, height, 4};
    DspImageBuffer to{img.buffer_cutout.data, img.cutout_w, img.cutout_w, img.cutout_h, 4};
    dsp_2d_kernel_apply(3, &img.cutout_kernel[0][0], from, to, img.cutout_x, img.cutout_y);
    img.buffer_cutout.filled_bytes = img.cutout_w * img.cutout_h * 4;
    img.buffer_cutout.content = AnimFileBufferContentCut;
    return &img.buffer_cutout;
}

bool full_decode(AnimFile* anim) {
    AnimFileBuffer* b = &anim->img.buffer_a;
    b = step_decode(anim, b);
    if(b) {
        b = step_unpack(anim, b);
    }
    if(b) {
        b = step_disperse(anim, b);
    }
    if(b) {
        b = step_cut(anim, b);
    }
    if(!b) {
        return false;
    }
    zeli_check(b == &anim->img.buffer_cutout && b->content == AnimFileBufferContentCut);
    return true;
}

void set_cutout(AnimFile* anim, float x, float y) {
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    anim->img.cutout_x = (int)fx;
    anim->img.cutout_y = (int)fy;
    dsp_2d_kernel_subpixel_translate(3, &anim->img.cutout_kernel[0][0], fx - x, fy - y);
}

AnimFileBuffer make_buffer(size_t bytes) {
    AnimFileBuffer b{};
    b.data = static_cast<uint8_t*>(memmgr_calloc(1, bytes));
    b.max_bytes = bytes;
    return b;
}

// --- frames ---

uint32_t render_frame(AnimFile* anim, uint32_t offset) {
    const AnimFileHeader* h = header_of(anim);
    AnimFileFrameHeader fh;
    if(!source_seek(anim, offset) || !source_read(anim, &fh, sizeof(fh))) {
        fail();
        return AnimFileFrameFlagError;
    }
    // The encodings are checked as the file's numbers before they become enumerators.
    if(fh.joint_encoding > 0x4F || (fh.joint_encoding & 0x0F) >= AnimFilePixelEncodingMAX) {
        fail();
        return AnimFileFrameFlagError;
    }
    const AnimFileMaskEncoding mask_encoding = anim_file_mask_encoding(fh.joint_encoding);
    const AnimFilePixelEncoding px_encoding = anim_file_px_encoding(fh.joint_encoding);
    if(mask_encoding <= AnimFileMaskEncodingFullyWhite ? fh.mask_length != 0
                                                       : fh.mask_length > h->max_mask_length) {
        fail();
        return AnimFileFrameFlagError;
    }
    if(px_encoding != AnimFilePixelEncodingRaw && fh.pixel_length > h->max_pixel_length) {
        fail();
        return AnimFileFrameFlagError;
    }
    const size_t mask_length = mask_bytes(fh.mask_length);
    if(mask_length > 0 && !source_read(anim, anim->mask.mask_buffer, mask_length)) {
        fail();
        return AnimFileFrameFlagError;
    }
    AnimFileBuffer& a = anim->img.buffer_a;
    if(fh.pixel_length > a.max_bytes || !source_read(anim, a.data, fh.pixel_length)) {
        fail();
        return AnimFileFrameFlagError;
    }
    a.filled_bytes = fh.pixel_length;
    a.content = AnimFileBufferContentFromFile;
    anim->seq.frame_hdr = fh;
    anim->seq.loaded_frame_offset = offset;
    return full_decode(anim) ? AnimFileFrameFlagNone : AnimFileFrameFlagError;
}

AnimFileFrameInfo render_requested(AnimFile* anim, AnimFileFrameInfo info) {
    const uint32_t flags = render_frame(anim, anim->seq.requested_frame_offset);
    if(flags & AnimFileFrameFlagError) {
        info.flags = flags;
        return info;
    }
    info.flags = flags | anim->seq.external_flags;
    if(anim->seq.frame_idx == anim->seq.last_frame_idx) {
        info.flags |= AnimFileFrameFlagLast;
    }
    anim->seq.external_flags = 0;
    return info;
}

} // namespace

AnimFile* anim_file_alloc_source(const AnimFileSource* source, void* context, AnimFileOption options) {
    zeli_check(source && source->read && source->seek && source->size);
    zeli_check(options < AnimFileOptionMAX);
    AnimFile* anim = static_cast<AnimFile*>(memmgr_calloc(1, sizeof(AnimFile)));
    anim->source = source;
    anim->source_context = context;
    anim->options = options;
    if(!load_header(anim) || !load_sections(anim) || !validate_section_0(anim)) {
        anim_file_free(anim);
        return nullptr;
    }
    const AnimFileHeader* h = header_of(anim);
    anim->meta.info.width = h->width;
    anim->meta.info.height = h->height;
    anim->meta.info.fps = h->fps;
    anim->meta.info.frames = h->frame_count;
    anim->meta.color_format = (AnimFileColorFormat)h->color_format;
    if(!anim_file_set_section(anim, AnimFilePlayFlagNone, "default")) {
        fail();
        anim_file_free(anim);
        return nullptr;
    }
    if(h->max_mask_length != 0) {
        anim->mask.mask_buffer_size = mask_bytes(h->max_mask_length);
        anim->mask.mask_buffer = static_cast<uint8_t*>(memmgr_malloc(anim->mask.mask_buffer_size));
    }
    return anim;
}

void anim_file_free(AnimFile* anim) {
    zeli_check(anim);
    memmgr_free(anim->img.buffer_a.data);
    memmgr_free(anim->img.buffer_b.data);
    memmgr_free(anim->img.buffer_persistent.data);
    memmgr_free(anim->mask.mask_buffer);
    if(anim->source->close) {
        anim->source->close(anim->source_context);
    }
    memmgr_free(anim->meta.sections);
    memmgr_free(anim);
}

AnimFileInfo anim_file_info(const AnimFile* anim) {
    zeli_check(anim);
    return anim->meta.info;
}

void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer) {
    zeli_check(anim);
    zeli_check(buffer);
    const bool intermediate = anim->options & AnimFileOptionIntermediateInternalBuffer;
    if(intermediate) {
        // The cut step reads the output's area out of the animation's frame.
        zeli_check(width <= anim->meta.info.width && height <= anim->meta.info.height);
    } else {
        zeli_check(width == anim->meta.info.width && height == anim->meta.info.height);
    }
    AnimFileImg& img = anim->img;
    if(!img.buffer_a.data) {
        const size_t padded = (anim->meta.info.width + 2) * (anim->meta.info.height + 2) * 4;
        img.buffer_a = make_buffer(padded);
        img.buffer_b = make_buffer(padded);
        if(intermediate) {
            img.buffer_persistent = make_buffer(padded);
        }
    }
    img.buffer_cutout = AnimFileBuffer{static_cast<uint8_t*>(buffer), width * height * 4, 0,
                                       AnimFileBufferContentUninitialized};
    img.cutout_w = width;
    img.cutout_h = height;
    if(!dsp_2d_kernel_is_normalized(3, &img.cutout_kernel[0][0])) {
        set_cutout(anim, 0.0f, 0.0f);
    }
}

namespace {

struct SectionLookup {
    const char* name;
    bool found;
    AnimFileRange range;
};

bool match_section(uint32_t start, uint32_t end, uint32_t frame_offs, const char* name, size_t index,
                   void* context) {
    (void)index;
    SectionLookup* lookup = static_cast<SectionLookup*>(context);
    if(strcmp(name, lookup->name) == 0) {
        lookup->found = true;
        lookup->range.start = start;
        lookup->range.end = end;
        lookup->range.start_offset = frame_offs;
    }
    return true;
}

} // namespace

bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name) {
    zeli_check(anim);
    zeli_check(name);
    SectionLookup lookup{name, false, {}};
    if(!iterate_sections(anim, match_section, &lookup) || !lookup.found) {
        return false;
    }
    lookup.range.flags = flags;
    start_set_requested(anim, lookup.range);
    return true;
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    zeli_check(anim);
    zeli_check(anim->img.buffer_cutout.data);
    AnimFileSeq& seq = anim->seq;
    AnimFileFrameInfo info{AnimFileFrameFlagNone, seq.frame_idx};
    if(seq.loaded_frame_offset != seq.requested_frame_offset) {
        return render_requested(anim, info);
    }
    if(seq.frame_idx != seq.last_frame_idx) {
        seq.frame_idx++;
        seq.requested_frame_offset += ANIM_FILE_FRAME_HEADER_SIZE +
                                      (uint32_t)mask_bytes(seq.frame_hdr.mask_length) +
                                      seq.frame_hdr.pixel_length;
        return render_requested(anim, info);
    }
    if(!start_last_frame(anim)) {
        info.flags = seq.external_flags;
        seq.external_flags = 0;
        return info;
    }
    return render_requested(anim, info);
}

void anim_file_set_offset(AnimFile* anim, float x, float y) {
    zeli_check(anim);
    zeli_check(anim->options & AnimFileOptionIntermediateInternalBuffer);
    set_cutout(anim, x, y);
}

void anim_file_seq_redraw_current_frame(AnimFile* anim) {
    zeli_check(anim);
    // No frame starts at offset 0 (the header is there), so the next call renders the requested frame.
    anim->seq.loaded_frame_offset = 0;
}
