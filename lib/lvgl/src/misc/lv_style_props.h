// The style properties, one line each: X(name, PROPERTY, C type, value kind, flags). Included with X
// defined; the order is the order of their ids (from 1).
// Kinds: NUM (value.num), COLOR (value.color), PTR (value.ptr). Flags: INH (inherited from the parent
// when no style of the object sets it), LAY (a change needs a new layout).

// Geometry
X(width, WIDTH, int32_t, NUM, LAY)
X(min_width, MIN_WIDTH, int32_t, NUM, LAY)
X(max_width, MAX_WIDTH, int32_t, NUM, LAY)
X(height, HEIGHT, int32_t, NUM, LAY)
X(min_height, MIN_HEIGHT, int32_t, NUM, LAY)
X(max_height, MAX_HEIGHT, int32_t, NUM, LAY)
X(length, LENGTH, int32_t, NUM, 0)
X(x, X, int32_t, NUM, LAY)
X(y, Y, int32_t, NUM, LAY)
X(align, ALIGN, lv_align_t, NUM, LAY)
X(radius, RADIUS, int32_t, NUM, 0)

// Paddings and margins
X(pad_top, PAD_TOP, int32_t, NUM, LAY)
X(pad_bottom, PAD_BOTTOM, int32_t, NUM, LAY)
X(pad_left, PAD_LEFT, int32_t, NUM, LAY)
X(pad_right, PAD_RIGHT, int32_t, NUM, LAY)
X(pad_row, PAD_ROW, int32_t, NUM, LAY)
X(pad_column, PAD_COLUMN, int32_t, NUM, LAY)
X(margin_top, MARGIN_TOP, int32_t, NUM, LAY)
X(margin_bottom, MARGIN_BOTTOM, int32_t, NUM, LAY)
X(margin_left, MARGIN_LEFT, int32_t, NUM, LAY)
X(margin_right, MARGIN_RIGHT, int32_t, NUM, LAY)

// Background with its two-stop gradient
X(bg_color, BG_COLOR, lv_color_t, COLOR, 0)
X(bg_opa, BG_OPA, lv_opa_t, NUM, 0)
X(bg_grad_color, BG_GRAD_COLOR, lv_color_t, COLOR, 0)
X(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, NUM, 0)
X(bg_main_stop, BG_MAIN_STOP, int32_t, NUM, 0)
X(bg_grad_stop, BG_GRAD_STOP, int32_t, NUM, 0)
X(bg_main_opa, BG_MAIN_OPA, lv_opa_t, NUM, 0)
X(bg_grad_opa, BG_GRAD_OPA, lv_opa_t, NUM, 0)

// Images
X(image_opa, IMAGE_OPA, lv_opa_t, NUM, 0)
X(image_recolor, IMAGE_RECOLOR, lv_color_t, COLOR, 0)
X(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, NUM, 0)

// Outline
X(outline_width, OUTLINE_WIDTH, int32_t, NUM, 0)
X(outline_color, OUTLINE_COLOR, lv_color_t, COLOR, 0)
X(outline_opa, OUTLINE_OPA, lv_opa_t, NUM, 0)
X(outline_pad, OUTLINE_PAD, int32_t, NUM, 0)

// Text
X(text_color, TEXT_COLOR, lv_color_t, COLOR, INH)
X(text_opa, TEXT_OPA, lv_opa_t, NUM, INH)
X(text_font, TEXT_FONT, const lv_font_t*, PTR, INH | LAY)
X(text_letter_space, TEXT_LETTER_SPACE, int32_t, NUM, INH | LAY)
X(text_line_space, TEXT_LINE_SPACE, int32_t, NUM, INH | LAY)
X(text_align, TEXT_ALIGN, lv_text_align_t, NUM, INH | LAY)

// Miscellaneous
X(opa, OPA, lv_opa_t, NUM, 0)
X(blend_mode, BLEND_MODE, lv_blend_mode_t, NUM, 0)
X(anim, ANIM, const lv_anim_t*, PTR, 0)
X(anim_duration, ANIM_DURATION, uint32_t, NUM, 0)

// Layout
X(layout, LAYOUT, uint16_t, NUM, LAY)
X(flex_flow, FLEX_FLOW, lv_flex_flow_t, NUM, LAY)
X(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, NUM, LAY)
X(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, NUM, LAY)
X(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, NUM, LAY)
X(flex_grow, FLEX_GROW, uint8_t, NUM, LAY)
