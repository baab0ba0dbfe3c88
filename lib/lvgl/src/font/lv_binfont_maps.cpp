/*
 * Turns two records of a binary font, the character maps and the kerning, into the tables of a
 * text-format font. Both functions check that counts and offsets fit the record, then copy the
 * data into memory from `alloc`, because the record buffers are released once the font is built.
 * Each block is attached to the BinFont as soon as it exists, so a parser that gives up just
 * returns false and leaves the freeing to binfont_free. Glyph numbers are compared with
 * `glyph_cnt`, which comes from the loca record, so that one has to be parsed first.
 */
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "lv_binfont_font.h"

bool binfont_parse_cmap(const BinfontRecord& r, uint32_t glyph_cnt, BinFont* f, void* (*alloc)(uint64_t)) {
    if(r.size < 12) {
        LV_LOG_WARN("cmap record too short");
        return false;
    }
    const uint64_t n = binfont_le32(r.data + 8);
    // The first 12 bytes are the record's size, tag and map count, and each map header takes 16
    // more, so 2 maps need a record of at least 44 bytes. A table without maps fails the load.
    if(n == 0 || n > 511 || 12 + n * 16 > r.size) {
        LV_LOG_WARN("cmap count %u does not fit", (unsigned)n);
        return false;
    }
    f->cmaps = static_cast<lv_font_fmt_txt_cmap_t*>(alloc(n * sizeof(lv_font_fmt_txt_cmap_t)));
    if(!f->cmaps) {
        return false;
    }
    // binfont_free goes through the maps and frees both lists of each, so lists not yet filled
    // must be null when a later map fails.
    lv_memzero(f->cmaps, (size_t)n * sizeof(lv_font_fmt_txt_cmap_t));
    f->dsc.cmaps = f->cmaps;
    f->dsc.cmap_num = (uint16_t)n; // freed below by the count, so set before the first list
    for(uint64_t i = 0; i < n; i++) {
        const uint8_t* h = r.data + 12 + i * 16;
        lv_font_fmt_txt_cmap_t& c = f->cmaps[i];
        const uint64_t data_offset = binfont_le32(h);
        c.range_start = binfont_le32(h + 4);
        c.range_length = binfont_le16(h + 8);
        c.glyph_id_start = binfont_le16(h + 10);
        const uint16_t entries = binfont_le16(h + 12);
        const uint8_t type = h[14];
        if(type > LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) {
            LV_LOG_WARN("cmap %u: type %u", (unsigned)i, type);
            return false;
        }
        c.type = (lv_font_fmt_txt_cmap_type_t)type;
        const bool sparse =
            type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL || type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY;
        // A sparse full map stores two 16-bit numbers per entry, so 3 entries take 12 bytes; a
        // tiny format 0 map has no data at all.
        const uint64_t data_size = type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL  ? c.range_length
                                   : type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL ? 4ull * entries
                                   : type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY ? 2ull * entries
                                                                              : 0;
        // An offset without data is not checked, since nothing is then read through `d`.
        if(data_size && (data_offset < 12 + n * 16 || data_offset + data_size > r.size)) {
            LV_LOG_WARN("cmap %u: data outside the record", (unsigned)i);
            return false;
        }
        const uint8_t* d = r.data + data_offset;
        // The highest glyph the map names, checked against the glyph count below.
        uint64_t top = c.glyph_id_start;
        // The glyphs follow the letters one by one: start 10 with a range of 5 names glyphs 10 to
        // 14.
        if(type == LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY) {
            top += c.range_length ? c.range_length - 1 : 0;
        }
        if(type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL && c.range_length) {
            uint8_t* ofs = static_cast<uint8_t*>(alloc(c.range_length));
            if(!ofs) {
                return false;
            }
            lv_memcpy(ofs, d, c.range_length);
            c.glyph_id_ofs_list = ofs;
            // The offsets may come in any order, so the whole list is searched: start 20 with
            // offsets 0, 3, 1 gives a top of 23.
            for(uint32_t k = 0; k < c.range_length; k++) {
                top = ofs[k] + (uint64_t)c.glyph_id_start > top ? ofs[k] + (uint64_t)c.glyph_id_start : top;
            }
        }
        if(sparse && entries) {
            uint16_t* list = static_cast<uint16_t*>(alloc(2ull * entries));
            if(!list) {
                return false;
            }
            c.unicode_list = list;
            c.list_length = entries;
            for(uint32_t k = 0; k < entries; k++) {
                list[k] = binfont_le16(d + 2 * k);
                // An entry is a distance from range_start and must exceed the one before it: in a
                // range of 10, the list 0, 4, 9 passes, while 0, 4, 4 fails on the repeat and 0,
                // 4, 10 on the range.
                if(list[k] >= c.range_length || (k && list[k] <= list[k - 1])) {
                    LV_LOG_WARN("cmap %u: letters not rising inside the range", (unsigned)i);
                    return false;
                }
            }
            if(type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) {
                top += entries - 1;
            } else {
                uint16_t* ids = static_cast<uint16_t*>(alloc(2ull * entries));
                if(!ids) {
                    return false;
                }
                c.glyph_id_ofs_list = ids;
                for(uint32_t k = 0; k < entries; k++) {
                    // The glyph offsets start right behind the letters: with 3 entries, at byte 6
                    // of the map's data.
                    ids[k] = binfont_le16(d + 2ull * entries + 2 * k);
                    top =
                        ids[k] + (uint64_t)c.glyph_id_start > top ? ids[k] + (uint64_t)c.glyph_id_start : top;
                }
            }
        }
        // A map that lists nothing is held to this too, because `top` begins at its first glyph.
        if(top >= glyph_cnt) {
            LV_LOG_WARN("cmap %u names glyph %u of %u", (unsigned)i, (unsigned)top, (unsigned)glyph_cnt);
            return false;
        }
    }
    return true;
}

bool binfont_parse_kern(const BinfontRecord& r, const BinfontHead& h, uint32_t glyph_cnt, BinFont* f,
                        void* (*alloc)(uint64_t)) {
    if(r.size < 12) {
        LV_LOG_WARN("kern record too short");
        return false;
    }
    const uint8_t format = r.data[8];
    if(format == 0) {
        if(r.size < 16) {
            LV_LOG_WARN("kern record too short");
            return false;
        }
        const uint64_t n = binfont_le32(r.data + 12);
        const uint64_t id_size = h.glyph_id_format ? 2 : 1;
        // A pair takes two ids and one value byte: 100 pairs with one-byte ids need 16 + 300 = 316
        // bytes, with two-byte ids 516.
        if(n >= (1u << 30) || 16 + n * (2 * id_size + 1) > r.size) {
            LV_LOG_WARN("kern pairs %u do not fit", (unsigned)n);
            return false;
        }
        // `alloc` may refuse a size of zero, so a table without pairs succeeds here and leaves
        // kern_dsc null.
        if(n == 0) {
            return true;
        }
        // One block: the ids (as uint8_t or uint16_t pairs), then the values.
        f->kern_data = static_cast<uint8_t*>(alloc(n * (2 * id_size + 1)));
        if(!f->kern_data) {
            return false;
        }
        const uint8_t* src = r.data + 16;
        uint32_t last = 0;
        for(uint64_t i = 0; i < n; i++) {
            const uint32_t left = id_size == 2 ? binfont_le16(src + 4 * i) : src[2 * i];
            const uint32_t right = id_size == 2 ? binfont_le16(src + 4 * i + 2) : src[2 * i + 1];
            // Left and right glyph form one number, so pairs are ordered by left glyph, then by
            // right: (3, 7) becomes 0x00030007 and must come before (3, 8) and (4, 0).
            const uint32_t key = (left << 16) | right;
            if(left >= glyph_cnt || right >= glyph_cnt) {
                LV_LOG_WARN("kern pair %u: glyphs outside the font", (unsigned)i);
                return false;
            }
            // The first pair has no predecessor, and testing `i` lets it be (0, 0); after it, a
            // repeated pair fails.
            if(i && key <= last) {
                LV_LOG_WARN("kern pair %u: pairs not rising", (unsigned)i);
                return false;
            }
            last = key;
            if(id_size == 2) {
                uint16_t* ids = reinterpret_cast<uint16_t*>(f->kern_data);
                ids[2 * i] = (uint16_t)left;
                ids[2 * i + 1] = (uint16_t)right;
            } else {
                f->kern_data[2 * i] = (uint8_t)left;
                f->kern_data[2 * i + 1] = (uint8_t)right;
            }
        }
        // The values sit behind all the ids: 10 pairs with two-byte ids put them at byte 40 of a
        // 50-byte block. The ids come first so that the 16-bit ones stay aligned.
        int8_t* values = reinterpret_cast<int8_t*>(f->kern_data + n * 2 * id_size);
        lv_memcpy(values, src + n * 2 * id_size, (size_t)n);
        f->pairs.glyph_ids = f->kern_data;
        f->pairs.values = values;
        f->pairs.pair_cnt = (uint32_t)n;
        // This holds the format flag, 0 for one-byte and 1 for two-byte ids, not a size in bytes.
        f->pairs.glyph_ids_size = h.glyph_id_format;
        f->dsc.kern_dsc = &f->pairs;
        f->dsc.kern_classes = 0;
        return true;
    }
    if(format == 3) {
        if(r.size < 16) {
            LV_LOG_WARN("kern record too short");
            return false;
        }
        const uint64_t m = binfont_le16(r.data + 12);
        const uint64_t w = r.data[14];
        const uint64_t hh = r.data[15];
        // Two maps of `m` bytes and a table of w * hh values follow the 16 bytes: m = 50, w = 4
        // and hh = 5 need 136 bytes.
        if(16 + 2 * m + w * hh > r.size) {
            LV_LOG_WARN("kern classes do not fit");
            return false;
        }
        // The class maps are kept one entry a glyph (zero beyond what the file maps), so that every glyph
        // number of the font can index them.
        const uint64_t size = 2ull * glyph_cnt + w * hh + 1;
        f->kern_data = static_cast<uint8_t*>(alloc(size));
        if(!f->kern_data) {
            return false;
        }
        lv_memzero(f->kern_data, (size_t)size);
        // Source offsets step by `m`, target offsets by `glyph_cnt`. With m = 50 and 60 glyphs,
        // the right map moves from 50 to 60 and the values from 100 to 120; entries for glyphs the
        // font lacks are dropped.
        const uint64_t mapped = m < glyph_cnt ? m : glyph_cnt;
        lv_memcpy(f->kern_data, r.data + 16, (size_t)mapped);
        lv_memcpy(f->kern_data + glyph_cnt, r.data + 16 + m, (size_t)mapped);
        lv_memcpy(f->kern_data + 2 * glyph_cnt, r.data + 16 + 2 * m, (size_t)(w * hh));
        f->classes.left_class_mapping = f->kern_data;
        f->classes.right_class_mapping = f->kern_data + glyph_cnt;
        f->classes.class_pair_values = reinterpret_cast<const int8_t*>(f->kern_data + 2 * glyph_cnt);
        f->classes.left_class_cnt = (uint8_t)w;
        f->classes.right_class_cnt = (uint8_t)hh;
        f->dsc.kern_dsc = &f->classes;
        f->dsc.kern_classes = 1;
        return true;
    }
    LV_LOG_WARN("kern format %u", format);
    return false;
}
