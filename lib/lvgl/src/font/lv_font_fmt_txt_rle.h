#pragma once
// Glyph bitmaps to A8 coverage: plain bit-packed pixels, and the converter's RLE stream with or without its
// line prefilter.
//
// The RLE stream, MSB first: a pixel is `bpp` bits. A pixel equal to the one read whole before it starts a
// run: each following 1 bit repeats it once more, a 0 bit ends the run; an eleventh 1 bit is followed by a
// 6-bit count of further repeats, which ends the run. After a run the next pixel is read whole and does not
// start a run by itself. With the prefilter every row was XOR-ed with the row above it before
// compression, which decoding undoes.

#include <stdint.h>

// Decodes w × h pixels from `src` (`src_bits` bits readable) to coverage 0..255 in `out` (w × h bytes).
// `format` is an lv_font_fmt_txt_bitmap_format_t. False when the input ends before the last pixel or the
// depth or format is unknown; a run that reaches past the last pixel stops there.
bool lv_font_fmt_txt_unpack(const uint8_t* src, uint32_t src_bits, uint32_t w, uint32_t h, uint8_t bpp,
                            uint8_t format, uint8_t* out);
// The bits the stream of a w × h glyph takes (what the loader checks glyphs against); ~0u when the input
// ends first. Nothing is written.
uint32_t lv_font_fmt_txt_stream_bits(const uint8_t* src, uint32_t src_bits, uint32_t w, uint32_t h,
                                     uint8_t bpp, uint8_t format);
