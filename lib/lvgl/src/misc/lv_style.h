#pragma once
// Styles: a style holds values for some properties; objects take styles for a part and state. A style
// keeps only the properties set in it, in one allocation: the values, then one byte of id each.

#include "../draw/lv_grad.h"
#include "lv_area.h"
#include "lv_color.h"
#include "lv_types.h"

typedef struct _lv_font_t lv_font_t;
typedef struct _lv_anim_t lv_anim_t;

// Special coordinates: LV_PCT(x) and LV_SIZE_CONTENT are stored in the same 32 bits as plain values,
// marked by bit 29 (a plain value keeps bits 29 and 30 equal, as every value of +/- 2^29 does).
#define LV_COORD_TYPE_SHIFT 29
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_SPEC(x) ((((int32_t)(x)) & LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_PLAIN(x) ((int32_t)(x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
// Percentages from -1000 to 1000; negative ones are stored as 1000 + |x|.
#define LV_PCT_STORED_MAX 1000
#define LV_PCT_POS_MAX 1000
#define LV_PCT(x)                                                                                            \
    (LV_COORD_SET_SPEC(((x) < 0) ? (LV_PCT_STORED_MAX - ((x) < -LV_PCT_POS_MAX ? -LV_PCT_POS_MAX : (x)))     \
                                 : ((x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX : (x))))
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= 2 * LV_PCT_STORED_MAX)
#define LV_COORD_GET_PCT(x)                                                                                  \
    (LV_COORD_PLAIN(x) > LV_PCT_STORED_MAX ? LV_PCT_STORED_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)

// One inch at the default density: the plain object's default size.
#define LV_DPI_DEF 130

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
} lv_layout_t;

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = 0x01,
    LV_FLEX_FLOW_ROW_WRAP = 0x04,
    LV_FLEX_FLOW_ROW_REVERSE = 0x08,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = 0x0C,
    LV_FLEX_FLOW_COLUMN_WRAP = 0x05,
    LV_FLEX_FLOW_COLUMN_REVERSE = 0x09,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = 0x0D,
} lv_flex_flow_t;

typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

typedef uint8_t lv_style_prop_t;

enum {
    LV_STYLE_PROP_INV = 0,
#define X(name, PROP, type, kind, flags) LV_STYLE_##PROP,
#include "lv_style_props.h"
#undef X
    LV_STYLE_LAST_BUILT_IN_PROP,
    LV_STYLE_PROP_ANY = 0xFF, // in a refresh: every property
};

enum {
    LV_STYLE_PROP_FLAG_NONE = 0,
    LV_STYLE_PROP_FLAG_INHERITABLE = 1 << 0,
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE = 1 << 1,
};

typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

typedef struct _lv_style_t {
    void* values_and_props; // prop_cnt values, then prop_cnt ids
    uint8_t prop_cnt;
} lv_style_t;

void lv_style_init(lv_style_t* style);
// Frees the properties; the style is empty afterwards.
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
// The value a property has when no style sets it (width and height come from the object's class; see
// lv_obj_get_style_prop).
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag);

#define LV_STYLE_VALUE_NUM(v) ((int32_t)(v))
#define LV_STYLE_VALUE_COLOR(v) (v)
#define LV_STYLE_VALUE_PTR(v) ((const void*)(v))
#define LV_STYLE_FIELD_NUM num
#define LV_STYLE_FIELD_COLOR color
#define LV_STYLE_FIELD_PTR ptr

#define X(name, PROP, type, kind, flags)                                                                     \
    static inline void lv_style_set_##name(lv_style_t* style, type value) {                                  \
        lv_style_value_t v;                                                                                  \
        v.LV_STYLE_FIELD_##kind = LV_STYLE_VALUE_##kind(value);                                              \
        lv_style_set_prop(style, LV_STYLE_##PROP, v);                                                        \
    }
#include "lv_style_props.h"
#undef X

static inline void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
static inline void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
static inline void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
static inline void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
static inline void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
static inline void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
static inline void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
static inline void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
