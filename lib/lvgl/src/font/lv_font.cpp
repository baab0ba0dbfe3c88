#include "lv_font.h"

#include "../stdlib/lv_mem.h"

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                           uint32_t letter_next) {
    lv_memzero(dsc, sizeof(*dsc));
    // The fallback chain is followed to its end; a font that falls back to itself (directly or not) would
    // loop, so the walk stops after a bound no real chain reaches.
    int depth = 0;
    for(const lv_font_t* f = font; f && depth < 16; f = f->fallback, depth++) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc, letter, letter_next)) {
            dsc->resolved_font = f;
            dsc->is_placeholder = 0;
            return true;
        }
    }
    lv_memzero(dsc, sizeof(*dsc));
    dsc->resolved_font = font;
    dsc->is_placeholder = 1;
    return false;
}

const uint8_t* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, uint8_t* buf) {
    if(!dsc || dsc->is_placeholder || !dsc->resolved_font || !dsc->resolved_font->get_glyph_bitmap || !buf) {
        return nullptr;
    }
    return dsc->resolved_font->get_glyph_bitmap(dsc, buf);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t dsc;
    if(!lv_font_get_glyph_dsc(font, &dsc, letter, letter_next)) {
        return 0;
    }
    return dsc.adv_w;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font->line_height;
}

void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning) {
    font->kerning = (uint8_t)kerning;
}
