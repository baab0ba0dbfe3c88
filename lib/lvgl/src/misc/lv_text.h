#pragma once
// Text: UTF-8 letters and the layout of a text in lines, as the label and the text draw share it.
//
// Letters. Texts are UTF-8. A byte sequence that is not a well-formed letter (a stray continuation byte,
// a lead byte without its continuation bytes, an overlong form, a surrogate, a value past U+10FFFF)
// reads as U+FFFD, one byte at a time, so that the next well-formed letter is found again at once.
//
// Widths. A letter is as wide as the font's advance with the next letter (kerning included); a letter no
// font has is 0 wide. The letter space goes between two letters of non-zero width, never after the last
// one of a line. A line is as wide as its letters without the spaces that end it.
//
// Lines. "\n", "\r" and "\r\n" each end a line. With a maximum width (no LV_TEXT_FLAG_EXPAND) a line also
// ends before the first letter that would make it wider than that width:
//  - at the last run of spaces before that letter, when the line holds a word before it: the spaces end
//    the line (they belong to it but do not count in its width) and the next line starts after them;
//  - else inside the word, before that letter (a word wider than the width is cut wherever it reaches
//    the width); the first letter of a line always stays on it, so a width below one letter still makes
//    progress, one letter a line.
// Spaces that reach past the width end the line the same way. An empty text, and the end of a text after
// a line break, are an empty line: a text has at least one line, "a\n" has two.
//
// Height: lines × line height + (lines − 1) × line space.

#include "../font/lv_font.h"
#include "lv_types.h"

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x02, // no maximum width: lines end only at line breaks
} lv_text_flag_t;

// The replacement letter for malformed UTF-8.
#define LV_TEXT_REPLACEMENT_LETTER 0xFFFDu

// The letter at byte `*i` of `txt`; `*i` moves past it. 0 at the end of the text (its terminating zero)
// without moving.
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
// The number of letters in the first `byte_len` bytes.
uint32_t lv_text_get_encoded_length(const char* txt, uint32_t byte_len);

// The line starting at `txt` (at most `len` bytes): returns the bytes it takes, its break included (the
// spaces or the line break that end it), so that the next line starts there; `used_width` (when not null)
// gets its width. 0 only for an empty text.
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag);
// The width of the letters of `txt`'s first `length` bytes (line breaks count as nothing).
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
// The size of the whole text laid out as above: the widest line and the height of its lines. A null font
// gives 0 × 0.
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
// The number of lines of `text` laid out as above (at least 1).
uint32_t lv_text_get_line_count(const char* text, const lv_font_t* font, int32_t letter_space,
                                int32_t max_width, lv_text_flag_t flag);
