#include "lv_font_fmt_txt.h"

#include "lv_font_fmt_txt_rle.h"

namespace {

// The glyph of `letter`, 0 when no map has it.
uint32_t glyph_of(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for(uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        if(letter < cmap.range_start) {
            continue;
        }
        const uint32_t rel = letter - cmap.range_start;
        if(rel >= cmap.range_length) {
            continue;
        }
        uint32_t glyph = 0;
        switch(cmap.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
                glyph = cmap.glyph_id_start + rel;
                break;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
                const uint8_t ofs = static_cast<const uint8_t*>(cmap.glyph_id_ofs_list)[rel];
                // A zero entry is a letter the range does not have; the range's first letter is the exception
                // only when it maps to glyph_id_start itself.
                glyph = (ofs || rel == 0) ? cmap.glyph_id_start + ofs : 0;
                break;
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                // unicode_list rises: a binary search.
                uint32_t lo = 0;
                uint32_t hi = cmap.list_length;
                while(lo < hi) {
                    const uint32_t mid = (lo + hi) / 2;
                    if(cmap.unicode_list[mid] < rel) {
                        lo = mid + 1;
                    } else {
                        hi = mid;
                    }
                }
                if(lo == cmap.list_length || cmap.unicode_list[lo] != rel) {
                    break;
                }
                glyph = cmap.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY
                            ? cmap.glyph_id_start + lo
                            : cmap.glyph_id_start + static_cast<const uint16_t*>(cmap.glyph_id_ofs_list)[lo];
                break;
            }
        }
        if(glyph != 0) {
            return glyph;
        }
    }
    return 0;
}

// The kerning of the pair in 1/16 pixels.
int32_t kerning_of(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t left, uint32_t right) {
    if(!fdsc->kern_dsc) {
        return 0;
    }
    int32_t value = 0;
    if(fdsc->kern_classes) {
        const auto* k = static_cast<const lv_font_fmt_txt_kern_classes_t*>(fdsc->kern_dsc);
        const uint32_t l = k->left_class_mapping[left];
        const uint32_t r = k->right_class_mapping[right];
        if(l == 0 || r == 0 || l > k->left_class_cnt || r > k->right_class_cnt) {
            return 0;
        }
        value = k->class_pair_values[(l - 1) * k->right_class_cnt + (r - 1)];
    } else {
        const auto* k = static_cast<const lv_font_fmt_txt_kern_pair_t*>(fdsc->kern_dsc);
        const uint32_t key = (left << 16) | right;
        uint32_t lo = 0;
        uint32_t hi = k->pair_cnt;
        auto key_at = [k](uint32_t i) -> uint32_t {
            if(k->glyph_ids_size == 0) {
                const uint8_t* ids = static_cast<const uint8_t*>(k->glyph_ids);
                return ((uint32_t)ids[2 * i] << 16) | ids[2 * i + 1];
            }
            const uint16_t* ids = static_cast<const uint16_t*>(k->glyph_ids);
            return ((uint32_t)ids[2 * i] << 16) | ids[2 * i + 1];
        };
        while(lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if(key_at(mid) < key) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if(lo == k->pair_cnt || key_at(lo) != key) {
            return 0;
        }
        value = k->values[lo];
    }
    // 4.4 times 12.4 is in 1/256 pixels; the shift floors to 1/16.
    return (value * (int32_t)fdsc->kern_scale) >> 4;
}

} // namespace

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out,
                                   uint32_t unicode_letter, uint32_t unicode_letter_next) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    const uint32_t glyph = glyph_of(fdsc, unicode_letter);
    if(glyph == 0 || (fdsc->glyph_cnt && glyph >= fdsc->glyph_cnt)) {
        return false;
    }
    int32_t kern = 0;
    if(unicode_letter_next && font->kerning == LV_FONT_KERNING_NORMAL) {
        const uint32_t next = glyph_of(fdsc, unicode_letter_next);
        if(next != 0 && (!fdsc->glyph_cnt || next < fdsc->glyph_cnt)) {
            kern = kerning_of(fdsc, glyph, next);
        }
    }
    const lv_font_fmt_txt_glyph_dsc_t& g = fdsc->glyph_dsc[glyph];
    // Advances round to the nearest pixel; one that kerning makes negative is 0.
    const int32_t adv = ((int32_t)g.adv_w + kern + 8) >> 4;
    dsc_out->adv_w = (uint16_t)(adv < 0 ? 0 : adv);
    dsc_out->box_w = g.box_w;
    dsc_out->box_h = g.box_h;
    dsc_out->ofs_x = g.ofs_x;
    dsc_out->ofs_y = g.ofs_y;
    dsc_out->format = (lv_font_glyph_format_t)fdsc->bpp;
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = glyph;
    dsc_out->resolved_font = font;
    return true;
}

const uint8_t* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, uint8_t* buf) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(g_dsc->resolved_font->dsc);
    const uint32_t glyph = g_dsc->gid.index;
    if(glyph == 0 || (fdsc->glyph_cnt && glyph >= fdsc->glyph_cnt)) {
        return nullptr;
    }
    const lv_font_fmt_txt_glyph_dsc_t& g = fdsc->glyph_dsc[glyph];
    if(g.box_w == 0 || g.box_h == 0) {
        return buf;
    }
    // A font without its bitmap's size (a compiled-in one) is trusted to hold every glyph it describes.
    uint64_t bits = (uint64_t)g.box_w * g.box_h * 16 + 64;
    if(fdsc->bitmap_size) {
        if(g.bitmap_index >= fdsc->bitmap_size) {
            return nullptr;
        }
        bits = (uint64_t)(fdsc->bitmap_size - g.bitmap_index) * 8;
    }
    if(bits > 0xFFFFFFFFu) {
        bits = 0xFFFFFFFFu;
    }
    if(!lv_font_fmt_txt_unpack(fdsc->glyph_bitmap + g.bitmap_index, (uint32_t)bits, g.box_w, g.box_h,
                               fdsc->bpp, fdsc->bitmap_format, buf)) {
        return nullptr;
    }
    return buf;
}
