#include "lv_text.h"

#include "../stdlib/lv_mem.h"

namespace {

constexpr uint32_t kMaxLetter = 0x10FFFF;

bool is_line_break(uint32_t c) {
    return c == '\n' || c == '\r';
}

int32_t letter_width(const lv_font_t* font, uint32_t letter, uint32_t next) {
    return font != nullptr ? lv_font_get_glyph_width(font, letter, next) : 0;
}

// The letter after byte `i`, without moving (0 at `len` or the end of the text).
uint32_t peek(const char* txt, uint32_t i, uint32_t len) {
    return i < len ? lv_text_encoded_next(txt, &i) : 0;
}

} // namespace

uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    const auto* s = reinterpret_cast<const uint8_t*>(txt) + *i;
    const uint8_t lead = s[0];
    if(lead == 0) {
        return 0;
    }
    if(lead < 0x80) {
        (*i)++;
        return lead;
    }
    uint32_t follow, letter, least;
    if((lead & 0xE0) == 0xC0) {
        follow = 1, letter = lead & 0x1Fu, least = 0x80;
    } else if((lead & 0xF0) == 0xE0) {
        follow = 2, letter = lead & 0x0Fu, least = 0x800;
    } else if((lead & 0xF8) == 0xF0) {
        follow = 3, letter = lead & 0x07u, least = 0x10000;
    } else {
        (*i)++;
        return LV_TEXT_REPLACEMENT_LETTER;
    }
    // A terminating zero is no continuation byte, so nothing past the text's end is read.
    for(uint32_t k = 1; k <= follow; k++) {
        if((s[k] & 0xC0) != 0x80) {
            (*i)++;
            return LV_TEXT_REPLACEMENT_LETTER;
        }
        letter = (letter << 6) | (s[k] & 0x3Fu);
    }
    if(letter < least || letter > kMaxLetter || (letter >= 0xD800 && letter <= 0xDFFF)) {
        (*i)++;
        return LV_TEXT_REPLACEMENT_LETTER;
    }
    *i += follow + 1;
    return letter;
}

uint32_t lv_text_get_encoded_length(const char* txt, uint32_t byte_len) {
    uint32_t i = 0, n = 0;
    while(i < byte_len && lv_text_encoded_next(txt, &i) != 0) {
        n++;
    }
    return n;
}

uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag) {
    const bool expand = (flag & LV_TEXT_FLAG_EXPAND) != 0;
    int32_t w = 0;
    bool inked = false;      // a letter of non-zero width is on the line (the next one gets a letter space)
    bool word = false;       // a letter other than a space is on the line
    bool in_spaces = false;  // the letters placed last are spaces
    bool can_break = false;  // a run of spaces after a word: the line may end there
    uint32_t break_at = 0;   // the byte after that run
    int32_t break_width = 0; // the line's width before that run
    uint32_t i = 0;
    uint32_t result = 0;
    int32_t used = 0;
    while(true) {
        const uint32_t start = i;
        const uint32_t c = i < len ? lv_text_encoded_next(txt, &i) : 0;
        if(c == 0) {
            result = start;
            used = in_spaces ? break_width : w;
            break;
        }
        if(is_line_break(c)) {
            if(c == '\r' && i < len && txt[i] == '\n') {
                i++;
            }
            result = i;
            used = in_spaces ? break_width : w;
            break;
        }
        const int32_t a = letter_width(font, c, peek(txt, i, len));
        const int32_t wider = (a > 0 && inked) ? w + letter_space + a : w + a;
        const bool fits = expand || start == 0 || wider <= max_width;
        if(c == ' ') {
            if(!in_spaces) {
                break_width = w;
                in_spaces = true;
            }
            if(!fits) {
                while(i < len && txt[i] == ' ') {
                    i++;
                }
                result = i;
                used = break_width;
                break;
            }
            can_break = word;
            break_at = i;
        } else {
            if(!fits) {
                result = can_break ? break_at : start;
                used = can_break ? break_width : w;
                break;
            }
            in_spaces = false;
            word = true;
        }
        w = wider;
        inked = inked || a > 0;
    }
    if(used_width != nullptr) {
        *used_width = used;
    }
    return result;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    int32_t w = 0;
    bool inked = false;
    uint32_t i = 0;
    while(i < length) {
        const uint32_t c = lv_text_encoded_next(txt, &i);
        if(c == 0) {
            break;
        }
        if(is_line_break(c)) {
            continue;
        }
        const int32_t a = letter_width(font, c, peek(txt, i, length));
        if(a > 0) {
            w += inked ? letter_space + a : a;
            inked = true;
        }
    }
    return w;
}

namespace {

// Walks the lines of `text`; the number of lines and the widest one.
uint32_t walk_lines(const char* text, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                    lv_text_flag_t flag, int32_t* widest) {
    const uint32_t len = (uint32_t)lv_strlen(text);
    uint32_t lines = 0, pos = 0;
    int32_t w_max = 0;
    bool ended_by_break = true; // an empty text is one empty line
    while(pos < len) {
        int32_t used = 0;
        const uint32_t n =
            lv_text_get_next_line(text + pos, len - pos, font, letter_space, max_width, &used, flag);
        if(n == 0) {
            break;
        }
        lines++;
        w_max = used > w_max ? used : w_max;
        pos += n;
        ended_by_break = is_line_break((uint8_t)text[pos - 1]);
    }
    if(ended_by_break) {
        lines++;
    }
    *widest = w_max;
    return lines;
}

} // namespace

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if(text == nullptr || font == nullptr) {
        return;
    }
    int32_t widest = 0;
    const auto lines = (int32_t)walk_lines(text, font, letter_space, max_width, flag, &widest);
    size_res->x = widest;
    size_res->y = lines * lv_font_get_line_height(font) + (lines - 1) * line_space;
}

uint32_t lv_text_get_line_count(const char* text, const lv_font_t* font, int32_t letter_space,
                                int32_t max_width, lv_text_flag_t flag) {
    int32_t widest = 0;
    return text != nullptr ? walk_lines(text, font, letter_space, max_width, flag, &widest) : 1;
}
