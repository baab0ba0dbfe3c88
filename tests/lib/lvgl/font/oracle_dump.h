#pragma once
// The font converter's dump (--format dump: font_info.json and a picture per glyph) read for the oracle
// tests, and the check of a loaded font against it.

#include "lvgl.h"

#include <map>
#include <string>
#include <vector>

// The ASCII range, two letters of the Latin-1 block and the euro sign: a full range and a sparse one.
#define ORACLE_LETTERS "0x20-0x7E,0xC4,0xE4,0x20AC"

// Runs a shell command, true when it exits with 0.
bool shell(const std::string& command);
// The converter installed into the project by scripts/setup.
std::string converter();
std::vector<uint8_t> read_file(const std::string& path);
// The reason to skip an oracle test: node, the converter or `face` is missing; empty when all are there.
std::string oracle_missing(const std::string& face);

struct DumpGlyph {
    uint32_t code;
    double advance;
    int x, y, w, h;
    std::map<uint32_t, double> kerning;
};

struct Dump {
    int ascent, descent, typo_ascent;
    std::vector<DumpGlyph> glyphs;
    std::map<uint32_t, std::vector<uint8_t>> coverage; // each glyph's bitmap as its picture shows it
};

// Reads the dump in `folder`; false (with the reason in `why`) when it cannot.
bool read_dump(const std::string& folder, Dump* dump, std::string* why);

// Checks every glyph of `font` against the dump: box, depth, advance, kerning with every letter of the
// dump and bitmap. The font keeps advances in sixteenths or in whole pixels, kerning in sixteenths.
// Returns the number of kerned pairs seen. Runs inside a test run (the font's calls use the heap).
int check_font_against_dump(const lv_font_t* font, const Dump& dump, int bpp, bool advance_in_sixteenths);
