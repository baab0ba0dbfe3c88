#!/usr/bin/env python3
"""Writes the image's built-in fonts.

    tools/builtin_fonts/builtin_fonts.py [--check] [--converter PATH] [--out DIR]
    tools/builtin_fonts/builtin_fonts.py --range-args

Three sizes of one family, drawn by the font converter (lv_font_conv, installed into the project by
scripts/setup) from DejaVu Sans Condensed (Debian's fonts-dejavu-core) at 1 bit per pixel without kerning,
and written as C++ sources of the graphics layer's compiled-in text format (lib/lvgl/src/font/
lv_font_fmt_txt.h) into lib/lvgl_addons/fonts/.

Every font covers the same letters in five character maps: the printable ASCII letters except the grave
accent, a few Latin-1 signs and Ё, the Cyrillic block А..я, and ё with punctuation, super- and subscript
digits, currency, arrows and mathematical signs. The face has all of them except the fullwidth solidus
U+FF0F, which is the face's own solidus U+002F under that code point.

Each font has a fixed line height and base line (the layouts of both displays are sized to them). The
converter's boxes are kept as they are, except that a glyph reaching below the line's bottom is raised
until it sits on it and one reaching above the line's top is lowered; a glyph taller than the line is an
error. Which glyphs were moved is written into the font's source.

--check writes nothing: it compares what would be written with the files in DIR and exits with 1 (naming
the files that differ) when they are not the same.

--range-args prints the converter's arguments that choose these letters, one a line, for the fonts the
build converts for the card (tools/demo_assets), which cover the same letters.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf"
FACE_NAME = "DejaVu Sans Condensed"

# The letters, as the converter's ranges; U+FF0F is added from U+002F (see above).
RANGES = ("0x20-0x5F,0x61-0x7E,"
          "0xA0,0xA1,0xA3,0xA5,0xA6,0xA7,0xA9,0xAB,0xAE,0xB0,0xB1,0xB2,0xB3,0xB6,0xB7,0xB9,0xBB,0xBF,"
          "0xD7,0xF7,0x401,0x410-0x44F,"
          "0x451,0x200A,0x2013,0x2014,0x2018,0x2019,0x201A,0x201C,0x201D,0x201E,0x2020,0x2021,0x2022,0x2026,"
          "0x2039,0x203A,0x205F,0x2070,0x2074-0x2079,0x2080-0x2089,0x20AC,0x20BD,0x2122,0x2190-0x2199,0x2211,"
          "0x2212,0x221A,0x221E,0x2248,0x2260,0x2264,0x2265,0x25B6,0x25C0")
REMAPS = ["0x2F=>0xFF0F"]

# (name, pixel size given to the converter, line height, base line). The sizes are the largest whose
# glyphs fit the line (with the moves described above).
FONTS = [
    ("lv_font_vesk_regular_5", 7, 9, 2),
    ("lv_font_vesk_regular_7", 9, 11, 2),
    ("lv_font_vesk_regular_9", 11, 13, 2),
]

GLYPH = re.compile(r"\{\.bitmap_index = (\d+), \.adv_w = (\d+), \.box_w = (\d+), \.box_h = (\d+), "
                   r"\.ofs_x = (-?\d+), \.ofs_y = (-?\d+)\}")
CMAP = re.compile(r"\.range_start = (\d+), \.range_length = (\d+), \.glyph_id_start = (\d+),\s*"
                  r"\.unicode_list = (\w+), \.glyph_id_ofs_list = (\w+), \.list_length = (\d+), "
                  r"\.type = LV_FONT_FMT_TXT_CMAP_(\w+)")


class ConverterFont:
    """What the converter's C source (--format lvgl) holds: bitmap bytes, glyph boxes, character maps."""

    def __init__(self, source):
        self.bitmap = [int(b, 16) for b in re.findall(r"0x[0-9a-fA-F]+", section(source, "glyph_bitmap[]"))]
        self.glyphs = [[int(v) for v in g] for g in GLYPH.findall(source)]
        self.cmaps = []
        for m in CMAP.finditer(source):
            start, length, first, ulist, ofs, count, kind = m.groups()
            if ofs != "NULL" or kind not in ("FORMAT0_TINY", "SPARSE_TINY"):
                raise SystemExit("builtin_fonts: a character map of a kind this tool does not write: " + kind)
            letters = []
            if ulist != "NULL":
                letters = [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", section(source, ulist + "[]"))]
                if len(letters) != int(count):
                    raise SystemExit("builtin_fonts: %s holds %d letters, not %s" %
                                     (ulist, len(letters), count))
            self.cmaps.append((int(start), int(length), int(first), kind, letters))
        if "kern_dsc = NULL" not in source or "bitmap_format = 0" not in source:
            raise SystemExit("builtin_fonts: the converter wrote kerning or compressed bitmaps")
        if not self.glyphs or self.glyphs[0] != [0, 0, 0, 0, 0, 0] or not self.cmaps:
            raise SystemExit("builtin_fonts: the converter's source has no glyphs or no character maps")

    def letters(self):
        """(code point, glyph number) of every letter, in the order of the character maps."""
        out = []
        for start, length, first, kind, letters in self.cmaps:
            offsets = letters if kind == "SPARSE_TINY" else range(length)
            out += [(start + o, first + i) for i, o in enumerate(offsets)]
        return out


def section(source, name):
    start = source.index(name)
    return source[source.index("{", start) + 1:source.index("};", start)]


def range_args():
    args = ["-r", RANGES]
    for remap in REMAPS:
        args += ["-r", remap]
    return args


def convert(converter, size, workdir):
    out = os.path.join(workdir, "font_%d.c" % size)
    command = [converter, "--font", FACE] + range_args()
    command += ["--size", str(size), "--bpp", "1", "--no-compress", "--no-kerning",
                "--format", "lvgl", "-o", out]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(out, encoding="utf-8") as f:
        return ConverterFont(f.read())


def fit(font, name, line_height, base_line):
    """Moves the boxes that leave the line into it; returns a note per moved glyph."""
    moved = []
    by_glyph = {g: code for code, g in font.letters()}
    for number, glyph in enumerate(font.glyphs[1:], start=1):
        box_h, ofs_y = glyph[3], glyph[5]
        if box_h > line_height:
            raise SystemExit("builtin_fonts: U+%04X of %s is %d px tall, taller than the line (%d)" %
                             (by_glyph[number], name, box_h, line_height))
        shift = max(0, -base_line - ofs_y) - max(0, ofs_y + box_h - (line_height - base_line))
        if shift:
            glyph[5] += shift
            moved.append("U+%04X %s by %d" % (by_glyph[number], "up" if shift > 0 else "down", abs(shift)))
    return moved


def letter_name(code):
    return "U+%04X" % code


def converter_version(converter):
    out = subprocess.run([converter, "--version"], check=True, capture_output=True, text=True).stdout
    return out.strip()


def c_source(font, name, size, line_height, base_line, moved, version):
    lines = [
        "// %s: %s at %d px, 1 bit per pixel, no kerning (lv_font_conv %s)." %
        (name, FACE_NAME, size, version),
        "// Line height %d, base line %d; U+FF0F is the face's U+002F." % (line_height, base_line),
        "// Glyphs moved into the line: %s." % (", ".join(moved) if moved else "none"),
        "// Written by tools/builtin_fonts/builtin_fonts.py: run it again instead of editing this file.",
        "",
        '#include "builtin_fonts.h"',
        "",
        "// The generator's layout is kept as it is, so that its check compares the files byte for byte.",
        "// clang-format off",
        "",
        "namespace {",
        "",
        "const uint8_t glyph_bitmap[%d] = {" % len(font.bitmap),
    ]
    for i in range(0, len(font.bitmap), 16):
        lines.append("    " + " ".join("0x%02X," % b for b in font.bitmap[i:i + 16]))
    lines += [
        "};",
        "",
        "// bitmap_index, adv_w (1/16 px), box_w, box_h, ofs_x, ofs_y",
        "const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[%d] = {" % len(font.glyphs),
        "    {0, 0, 0, 0, 0, 0}, // glyph 0: none",
    ]
    code_of = {g: code for code, g in font.letters()}
    for number, g in enumerate(font.glyphs[1:], start=1):
        lines.append("    {%d, %d, %d, %d, %d, %d}, // %s" % (*g, letter_name(code_of[number])))
    lines.append("};")
    lists = []
    for index, (start, length, first, kind, letters) in enumerate(font.cmaps):
        if letters:
            lines += ["", "const uint16_t unicode_list_%d[%d] = {" % (index, len(letters))]
            for i in range(0, len(letters), 12):
                lines.append("    " + " ".join("0x%X," % o for o in letters[i:i + 12]))
            lines.append("};")
            lists.append("unicode_list_%d" % index)
        else:
            lists.append("nullptr")
    lines += ["", "const lv_font_fmt_txt_cmap_t cmaps[%d] = {" % len(font.cmaps)]
    for (start, length, first, kind, letters), ulist in zip(font.cmaps, lists):
        lines.append("    {%d, %d, %d, %s, nullptr, %d, LV_FONT_FMT_TXT_CMAP_%s}," %
                     (start, length, first, ulist, len(letters), kind))
    lines += [
        "};",
        "",
        "const lv_font_fmt_txt_dsc_t font_dsc = {",
        "    .glyph_bitmap = glyph_bitmap,",
        "    .glyph_dsc = glyph_dsc,",
        "    .cmaps = cmaps,",
        "    .kern_dsc = nullptr,",
        "    .kern_scale = 0,",
        "    .cmap_num = %d," % len(font.cmaps),
        "    .bpp = 1,",
        "    .kern_classes = 0,",
        "    .bitmap_format = LV_FONT_FMT_TXT_PLAIN,",
        "    .glyph_cnt = %d," % len(font.glyphs),
        "    .bitmap_size = sizeof(glyph_bitmap),",
        "};",
        "",
        "} // namespace",
        "",
        "const lv_font_t %s = {" % name,
        "    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,",
        "    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,",
        "    .line_height = %d," % line_height,
        "    .base_line = %d," % base_line,
        "    .subpx = LV_FONT_SUBPX_NONE,",
        "    .kerning = LV_FONT_KERNING_NORMAL,",
        "    .underline_position = 0,",
        "    .underline_thickness = 0,",
        "    .dsc = &font_dsc,",
        "    .fallback = nullptr,",
        "    .user_data = nullptr,",
        "};",
        "",
        "// clang-format on",
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Writes the built-in fonts as C++ sources.")
    parser.add_argument("--converter", default=os.path.join(ROOT, "node_modules", ".bin", "lv_font_conv"))
    parser.add_argument("--out", default=os.path.join(ROOT, "lib", "lvgl_addons", "fonts"))
    parser.add_argument("--check", action="store_true", help="compare with the files in --out, write nothing")
    parser.add_argument("--range-args", action="store_true", help="print the converter's letter ranges")
    args = parser.parse_args()
    if args.range_args:
        print("\n".join(range_args()))
        return
    for needed in (args.converter, FACE):
        if not os.path.exists(needed):
            sys.exit("builtin_fonts: %s is missing (scripts/setup installs it)" % needed)
    sources = {}
    # The converter's version is written into the sources: another version that draws differently shows
    # up as a changed line, not only as changed bytes.
    version = converter_version(args.converter)
    with tempfile.TemporaryDirectory(prefix="builtin-fonts-") as workdir:
        for name, size, line_height, base_line in FONTS:
            font = convert(args.converter, size, workdir)
            moved = fit(font, name, line_height, base_line)
            sources[name + ".cpp"] = c_source(font, name, size, line_height, base_line, moved, version)
    differ = []
    for file_name, text in sources.items():
        path = os.path.join(args.out, file_name)
        if args.check:
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        differ.append(path)
            except FileNotFoundError:
                differ.append(path)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if differ:
        sys.exit("builtin_fonts: not what the generator writes now: " + ", ".join(differ))
    print("builtin_fonts: %d fonts %s" % (len(sources), "match" if args.check else "written"))


if __name__ == "__main__":
    main()
