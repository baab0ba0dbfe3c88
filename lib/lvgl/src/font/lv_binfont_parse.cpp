/*
 * Builds a text-format font out of the records of a binary font held in memory. binfont_build
 * reads the head first, since its formats and bit widths decide how the other records are read,
 * then the loca offsets, the glyphs they delimit, the character maps and, if present, the kerning.
 * The number of loca entries becomes the glyph count that the later steps check against. All the
 * memory of the result hangs on one zeroed BinFont, so binfont_free can release a finished font as
 * well as one abandoned halfway.
 */
#include "lv_binfont_parse.h"

#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "lv_font_fmt_txt.h"
#include "lv_font_fmt_txt_rle.h"
#include "lv_binfont_font.h"

namespace {

// The fields up to the compression are required; the subpixel mode and the underline came later and are
// taken when the record has them.
bool parse_head(const BinfontRecord& r, BinfontHead* h) {
    // The 8 bytes are the record's size and tag; the last required field is p[33], hence 34 more.
    if(r.size < 8 + 34) {
        LV_LOG_WARN("head record too short");
        return false;
    }
    const uint8_t* p = r.data + 8;
    h->font_size = binfont_le16(p + 6);
    h->ascent = binfont_le16(p + 8);
    h->descent = (int16_t)binfont_le16(p + 10);
    h->default_advance = binfont_le16(p + 22);
    h->kern_scale = binfont_le16(p + 24);
    h->loca_format = p[26];
    h->glyph_id_format = p[27];
    h->advance_format = p[28];
    h->bpp = p[29];
    h->xy_bits = p[30];
    h->wh_bits = p[31];
    h->advance_bits = p[32];
    h->compression = p[33];
    // Each optional field has its own length test, up to its last byte: the underline position
    // fills p[36] and p[37], so it needs 38 bytes of content. A shorter record gives 0.
    h->subpx = r.size >= 8 + 35 ? p[34] : 0;
    h->underline_position = r.size >= 8 + 38 ? (int16_t)binfont_le16(p + 36) : 0;
    h->underline_thickness = r.size >= 8 + 40 ? binfont_le16(p + 38) : 0;
    if(h->bpp < 1 || h->bpp > 4) {
        LV_LOG_WARN("bpp %u", h->bpp);
        return false;
    }
    if(h->compression > LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER) {
        LV_LOG_WARN("compression %u", h->compression);
        return false;
    }
    // Box sizes and offsets are stored in 16-bit fields, so wider numbers would be cut.
    if(h->xy_bits > 16 || h->wh_bits > 16 || h->advance_bits > 16) {
        LV_LOG_WARN("bit widths %u %u %u", h->xy_bits, h->wh_bits, h->advance_bits);
        return false;
    }
    if(h->loca_format > 1 || h->glyph_id_format > 1 || h->advance_format > 1 || h->subpx > 2) {
        LV_LOG_WARN("unknown head formats");
        return false;
    }
    return true;
}

// The loca offsets: `count` entries, rising, within the glyf record.
bool parse_loca(const BinfontRecord& r, const BinfontHead& h, uint32_t glyf_size, uint32_t* count,
                uint32_t** offsets, void* (*alloc)(uint64_t)) {
    if(r.size < 12) {
        LV_LOG_WARN("loca record too short");
        return false;
    }
    const uint64_t n = binfont_le32(r.data + 8);
    const uint64_t entry = h.loca_format ? 4 : 2;
    if(n == 0 || n > 65536 || 12 + n * entry > r.size) {
        LV_LOG_WARN("loca count %u does not fit", (unsigned)n);
        return false;
    }
    // The extra entry holds the end of the glyf record, so that glyph i spans loca[i] to loca[i +
    // 1] for the last glyph too.
    uint32_t* out = static_cast<uint32_t*>(alloc((n + 1) * sizeof(uint32_t)));
    if(!out) {
        return false;
    }
    uint32_t last = 0;
    for(uint64_t i = 0; i < n; i++) {
        const uint8_t* p = r.data + 12 + i * entry;
        const uint32_t v = h.loca_format ? binfont_le32(p) : binfont_le16(p);
        // Equal neighbours are allowed and mean a glyph without data. Offsets 8, 8, 20 in a record
        // of 32 bytes give an empty glyph and two of 12 bytes.
        if(v < last || v > glyf_size) {
            if(v < last) {
                LV_LOG_WARN("loca offsets fall at glyph %u", (unsigned)i);
            } else {
                LV_LOG_WARN("loca offset %u of glyph %u past the glyphs", (unsigned)v, (unsigned)i);
            }
            // The caller gets the array only on success, so on failure it has to be freed here.
            lv_free(out);
            return false;
        }
        out[i] = v;
        last = v;
    }
    out[n] = glyf_size;
    *count = (uint32_t)n;
    *offsets = out;
    return true;
}

// Reads numbers of any bit width, highest bit first, between two bit positions of `src`: from the
// byte 0xA5, get(3) gives 5 and the next get(5) gives 5 again. A read past `end` returns 0, does
// not move `pos` and sets `overrun`, which stays set, so a caller can do several reads and test
// once.
struct Bits {
    const uint8_t* src;
    uint64_t pos;
    uint64_t end;
    bool overrun;
    uint32_t get(uint32_t n) {
        if(pos + n > end) {
            overrun = true;
            return 0;
        }
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; i++, pos++) {
            v = (v << 1) | ((src[pos >> 3] >> (7 - (pos & 7))) & 1u);
        }
        return v;
    }
    int32_t get_signed(uint32_t n) {
        const uint32_t v = get(n);
        // Both widths would break the shifts below: 0 would shift by n - 1 = 0xFFFFFFFF and 32 by
        // the full width of the type.
        if(n == 0 || n == 32) {
            return (int32_t)v;
        }
        // The top bit is the sign in two's complement: with n = 4, 13 becomes 13 - 16 = -3, while
        // 5 stays 5.
        return (v & (1u << (n - 1))) ? (int32_t)v - (int32_t)(1u << n) : (int32_t)v;
    }
};

// The glyphs: their descriptors and bitmaps, each bitmap inside its glyph's span and copied to start on a
// byte. Two passes: the first checks and sizes, the second copies.
bool parse_glyf(const BinfontRecord& r, const BinfontHead& h, uint32_t count, const uint32_t* loca,
                BinFont* f, void* (*alloc)(uint64_t)) {
    f->glyphs = static_cast<lv_font_fmt_txt_glyph_dsc_t*>(alloc((uint64_t)count * sizeof(*f->glyphs)));
    if(!f->glyphs) {
        return false;
    }
    // Glyphs without data are skipped below and keep these zeros as their box and advance.
    lv_memzero(f->glyphs, count * sizeof(*f->glyphs));
    uint64_t bitmap_bytes = 0;
    for(int pass = 0; pass < 2; pass++) {
        uint64_t at = 0;
        for(uint32_t i = 0; i < count; i++) {
            // Offsets count from the start of the record, whose first 8 bytes are its size and
            // tag. An empty span may still point there.
            if(loca[i] < 8 && loca[i + 1] > loca[i]) {
                LV_LOG_WARN("glyph %u starts in the record header", (unsigned)i);
                return false;
            }
            if(loca[i + 1] == loca[i]) {
                continue; // no data: an empty glyph
            }
            Bits bits = {r.data, (uint64_t)loca[i] * 8, (uint64_t)loca[i + 1] * 8, false};
            lv_font_fmt_txt_glyph_dsc_t& g = f->glyphs[i];
            const uint32_t adv = h.advance_bits ? bits.get(h.advance_bits) : h.default_advance;
            // The stored advance is in sixteenths of a pixel: with advance_format 0, a width of 8
            // becomes 128, while a width read under format 1 is taken as it is.
            g.adv_w = (h.advance_bits && h.advance_format) ? adv : adv << 4;
            g.ofs_x = (int16_t)bits.get_signed(h.xy_bits);
            g.ofs_y = (int16_t)bits.get_signed(h.xy_bits);
            g.box_w = (uint16_t)bits.get(h.wh_bits);
            g.box_h = (uint16_t)bits.get(h.wh_bits);
            if(bits.overrun) {
                LV_LOG_WARN("glyph %u: header beyond its span", (unsigned)i);
                return false;
            }
            // A glyph without a box, such as a space, keeps its advance and takes no bitmap bytes.
            if(g.box_w == 0 || g.box_h == 0) {
                continue;
            }
            // For example, with the header ending at bit 99 and the span at byte 16, 29 bits are
            // left, the shift is 3 and the copy takes 4 bytes.
            const uint64_t left = bits.end - bits.pos;
            // The bitmap is decoded from a byte-aligned copy; the check runs on the copy's bits.
            const uint32_t shift = (uint32_t)(bits.pos & 7);
            const uint64_t span_bytes = (left + 7) / 8;
            // Both passes decode the same headers and so arrive at the same sizes, which keeps the
            // copies of the second pass inside the block sized by the first.
            if(pass == 0) {
                bitmap_bytes += span_bytes;
                continue;
            }
            uint8_t* dst = f->bitmap + at;
            const uint8_t* src = r.data + (bits.pos >> 3);
            const uint64_t src_bytes = (uint64_t)loca[i + 1] - (bits.pos >> 3);
            // Each target byte joins the low bits of one source byte with the high bits of the
            // next: with shift 3, src[0] << 3 and src[1] >> 5. Behind the last byte of the span
            // zeros are shifted in, so the next glyph's data never gets mixed in.
            for(uint64_t k = 0; k < span_bytes; k++) {
                const uint8_t a = k < src_bytes ? src[k] : 0;
                const uint8_t b = k + 1 < src_bytes ? src[k + 1] : 0;
                dst[k] = shift ? (uint8_t)((a << shift) | (b >> (8 - shift))) : a;
            }
            if(lv_font_fmt_txt_stream_bits(dst, (uint32_t)left, g.box_w, g.box_h, h.bpp, h.compression) ==
               ~0u) {
                LV_LOG_WARN("glyph %u: bitmap beyond its span", (unsigned)i);
                return false;
            }
            g.bitmap_index = (uint32_t)at;
            at += span_bytes;
        }
        if(pass == 0) {
            // The loader's allocator returns null for a size of zero, which would reject a font
            // that has only empty glyphs.
            if(bitmap_bytes == 0) {
                bitmap_bytes = 1;
            }
            f->bitmap = static_cast<uint8_t*>(alloc(bitmap_bytes));
            if(!f->bitmap) {
                return false;
            }
            lv_memzero(f->bitmap, (size_t)bitmap_bytes);
        }
    }
    f->dsc.bitmap_size = (uint32_t)bitmap_bytes;
    return true;
}

} // namespace

// Maps a tag to its member through a table of member pointers. Four characters are compared one by
// one because the tag in a record has no terminating zero.
BinfontRecord* binfont_record_slot(BinfontRecords* records, const uint8_t* tag) {
    struct Known {
        const char* tag;
        BinfontRecord BinfontRecords::*slot;
    };
    static const Known known[] = {{"head", &BinfontRecords::head},
                                  {"cmap", &BinfontRecords::cmap},
                                  {"loca", &BinfontRecords::loca},
                                  {"glyf", &BinfontRecords::glyf},
                                  {"kern", &BinfontRecords::kern}};
    for(const Known& k : known) {
        if(tag[0] == k.tag[0] && tag[1] == k.tag[1] && tag[2] == k.tag[2] && tag[3] == k.tag[3]) {
            return &(records->*k.slot);
        }
    }
    return nullptr;
}

// Can run right after binfont_build, whether it succeeded or not, because the font keeps copies
// and no pointers into the records. Clearing the pointers lets a slot count as empty again.
void binfont_records_free(BinfontRecords* records) {
    BinfontRecord* all[] = {&records->head, &records->cmap, &records->loca, &records->glyf, &records->kern};
    for(BinfontRecord* r : all) {
        lv_free(r->data);
        r->data = nullptr;
    }
}

lv_font_t* binfont_build(const BinfontRecords* records, void* (*alloc)(uint64_t size)) {
    BinfontHead h;
    if(!records->head.data || !records->cmap.data || !records->loca.data || !records->glyf.data) {
        LV_LOG_WARN("a required record is missing");
        return nullptr;
    }
    if(!parse_head(records->head, &h)) {
        return nullptr;
    }
    BinFont* f = static_cast<BinFont*>(alloc(sizeof(BinFont)));
    if(!f) {
        return nullptr;
    }
    // Parsers may stop at any point, and binfont_free then relies on null for whatever was not
    // allocated. The fallback, user data and a missing kern table stay null through this as well.
    lv_memzero(f, sizeof(*f));
    uint32_t count = 0;
    uint32_t* loca = nullptr;
    // The order matters: parse_loca supplies `count` and the spans parse_glyf needs, and `count`
    // bounds the glyph numbers in the maps and the kerning. The first failure skips the rest.
    bool ok = parse_loca(records->loca, h, records->glyf.size, &count, &loca, alloc) &&
              parse_glyf(records->glyf, h, count, loca, f, alloc) &&
              binfont_parse_cmap(records->cmap, count, f, alloc) &&
              (!records->kern.data || binfont_parse_kern(records->kern, h, count, f, alloc));
    // Only parse_glyf uses the offsets, so they go on success and failure alike.
    lv_free(loca);
    if(!ok) {
        binfont_free(&f->font);
        return nullptr;
    }
    f->dsc.glyph_bitmap = f->bitmap;
    f->dsc.glyph_dsc = f->glyphs;
    f->dsc.kern_scale = h.kern_scale;
    f->dsc.bpp = h.bpp;
    f->dsc.bitmap_format = h.compression;
    f->dsc.glyph_cnt = count;
    lv_font_t& font = f->font;
    font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    // The line spans the ascent above the base line and the (negative) descent below it.
    font.line_height = (int32_t)h.ascent - h.descent;
    font.base_line = -(int32_t)h.descent;
    font.subpx = h.subpx;
    // The font keeps the underline in 8-bit fields, so larger values are clamped, 200 to 127,
    // where a plain cast would turn 200 into -56.
    font.underline_position = (int8_t)(h.underline_position < -128  ? -128
                                       : h.underline_position > 127 ? 127
                                                                    : h.underline_position);
    font.underline_thickness = (int8_t)(h.underline_thickness > 127 ? 127 : h.underline_thickness);
    font.dsc = &f->dsc;
    return &f->font;
}

// Takes only fonts made by binfont_build: the cast back to BinFont works because the font is its
// first member. Also used on half-built fonts.
void binfont_free(lv_font_t* font) {
    if(!font) {
        return;
    }
    BinFont* f = reinterpret_cast<BinFont*>(font);
    // The lists belong to the maps and must go before the array that points to them. cmap_num is
    // set before the first list is made, so a partly read table is covered.
    if(f->cmaps) {
        for(uint32_t i = 0; i < f->dsc.cmap_num; i++) {
            lv_free(const_cast<uint16_t*>(f->cmaps[i].unicode_list));
            lv_free(const_cast<void*>(f->cmaps[i].glyph_id_ofs_list));
        }
    }
    lv_free(f->cmaps);
    lv_free(f->glyphs);
    lv_free(f->bitmap);
    lv_free(f->kern_data);
    lv_free(f);
}
