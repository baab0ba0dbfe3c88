#include "lv_draw_label.h"

#include "../stdlib/lv_mem.h"
#include "sw/lv_draw_sw_blend.h"

namespace {

// Coverage of one glyph: small glyphs (all the fonts of the screens) use the buffer inside, larger ones a
// heap buffer kept for the rest of the draw.
struct GlyphBuffer {
    uint8_t local[256];
    uint8_t* heap = nullptr;
    size_t heap_size = 0;

    uint8_t* get(size_t size) {
        if(size <= sizeof(local)) {
            return local;
        }
        if(size > heap_size) {
            lv_free(heap);
            heap = (uint8_t*)lv_malloc(size);
            heap_size = heap != nullptr ? size : 0;
        }
        return heap;
    }
    ~GlyphBuffer() {
        lv_free(heap);
    }
};

// Draws `letter` (followed by `next`) with the pen at x, the line's top at y; returns the advance.
int32_t draw_letter(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, GlyphBuffer* buf, int32_t x, int32_t y,
                    uint32_t letter, uint32_t next) {
    lv_font_glyph_dsc_t g;
    if(!lv_font_get_glyph_dsc(dsc->font, &g, letter, next)) {
        return 0; // a missing letter: nothing drawn, no room taken
    }
    if(g.box_w > 0 && g.box_h > 0) {
        const int32_t base_y = y + dsc->font->line_height - dsc->font->base_line;
        lv_area_t box;
        box.x1 = x + g.ofs_x;
        box.y2 = base_y - g.ofs_y - 1;
        box.x2 = box.x1 + g.box_w - 1;
        box.y1 = box.y2 - g.box_h + 1;
        lv_area_t visible;
        if(lv_area_intersect(&visible, &box, &layer->_clip_area)) {
            uint8_t* mask = buf->get((size_t)g.box_w * g.box_h);
            if(mask != nullptr && lv_font_get_glyph_bitmap(&g, mask) != nullptr) {
                lv_draw_sw_blend_mask(layer, &box, mask, g.box_w, dsc->color, dsc->opa);
            }
        }
    }
    return g.adv_w;
}

} // namespace

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->color = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->align = LV_TEXT_ALIGN_LEFT;
    dsc->flag = LV_TEXT_FLAG_NONE;
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* area) {
    if(dsc->text == nullptr || dsc->font == nullptr || dsc->opa <= LV_OPA_MIN) {
        return;
    }
    const char* text = dsc->text;
    const uint32_t len = dsc->text_length != 0 ? dsc->text_length : (uint32_t)lv_strlen(text);
    const int32_t area_w = lv_area_get_width(area);
    const int32_t line_step = dsc->font->line_height + dsc->line_space;
    GlyphBuffer buf;
    int32_t y = area->y1 + dsc->ofs_y;
    uint32_t pos = 0;
    while(pos < len && y <= layer->_clip_area.y2) {
        int32_t line_w = 0;
        const uint32_t n = lv_text_get_next_line(text + pos, len - pos, dsc->font, dsc->letter_space, area_w,
                                                 &line_w, dsc->flag);
        if(n == 0) {
            break;
        }
        if(y + dsc->font->line_height > layer->_clip_area.y1) {
            int32_t x = area->x1 + dsc->ofs_x;
            if(line_w <= area_w && dsc->align == LV_TEXT_ALIGN_CENTER) {
                x += (area_w - line_w) / 2;
            } else if(line_w <= area_w && dsc->align == LV_TEXT_ALIGN_RIGHT) {
                x += area_w - line_w;
            }
            uint32_t i = pos;
            while(i < pos + n) {
                const uint32_t c = lv_text_encoded_next(text, &i);
                if(c == 0) {
                    break;
                }
                if(c == '\n' || c == '\r') {
                    continue;
                }
                uint32_t j = i;
                const uint32_t next = j < len ? lv_text_encoded_next(text, &j) : 0;
                const int32_t adv = draw_letter(layer, dsc, &buf, x, y, c, next);
                x += adv > 0 ? adv + dsc->letter_space : 0;
            }
        }
        pos += n;
        y += line_step;
    }
}

void lv_draw_character(lv_layer_t* layer, lv_draw_label_dsc_t* dsc, const lv_point_t* point,
                       uint32_t unicode_letter) {
    if(dsc->font == nullptr || dsc->opa <= LV_OPA_MIN) {
        return;
    }
    GlyphBuffer buf;
    draw_letter(layer, dsc, &buf, point->x, point->y, unicode_letter, 0);
}
