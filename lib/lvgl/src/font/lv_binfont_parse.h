#pragma once
// The binary font's records, read whole, turned into a font of the text format (lv_font_fmt_txt.h).

#include "lv_font.h"

typedef struct {
    uint8_t* data; // the whole record, its size and tag included; null when the file has none
    uint32_t size;
} BinfontRecord;

typedef struct {
    BinfontRecord head;
    BinfontRecord cmap;
    BinfontRecord loca;
    BinfontRecord glyf;
    BinfontRecord kern;
} BinfontRecords;

// The slot of a known tag, null for a tag the loader skips.
BinfontRecord* binfont_record_slot(BinfontRecords* records, const uint8_t* tag);
void binfont_records_free(BinfontRecords* records);
// The font of the records, null when a record is missing or not well formed. `alloc` gives memory freed
// with lv_free, or null when it cannot.
lv_font_t* binfont_build(const BinfontRecords* records, void* (*alloc)(uint64_t size));
void binfont_free(lv_font_t* font);
