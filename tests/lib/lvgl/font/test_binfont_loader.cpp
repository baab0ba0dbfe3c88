// The binary font loader over handmade files: a well-formed font loads with its metrics, glyphs, bitmaps
// and kerning; every field the loader must not trust, broken on its own in an otherwise good file, makes
// the load fail without leaking memory; a read that reports success with fewer bytes fails the load.

#include "bit_writer.h"
#include "host_drive.h"
#include "lvgl.h"
#include "temp_folder.h"
#include "test_run.h"

#include "core/memmgr.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Glyph {
    uint32_t adv; // whole pixels
    int x, y;
    uint32_t w, h;
    Bytes pixels; // w × h values of `bpp` bits
};

// What the builder writes; each knob breaks one thing.
struct Options {
    uint8_t bpp = 2;
    uint8_t compression = 0;
    int kern_format = 0; // -1: no kern record
    uint8_t xy_bits = 4, wh_bits = 4, adv_bits = 8;
};

// The offsets of the records in a built file, for the cases that break a field.
struct Built {
    Bytes bytes;
    size_t head = 0, cmap = 0, loca = 0, glyf = 0, kern = 0;
};

void put16(Bytes* b, uint32_t v) {
    b->push_back((uint8_t)v);
    b->push_back((uint8_t)(v >> 8));
}
void put32(Bytes* b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void set16(Bytes* b, size_t at, uint32_t v) {
    (*b)[at] = (uint8_t)v;
    (*b)[at + 1] = (uint8_t)(v >> 8);
}
void set32(Bytes* b, size_t at, uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

// Starts a record; end_record writes its size.
size_t begin_record(Bytes* b, const char* tag) {
    const size_t at = b->size();
    put32(b, 0);
    b->insert(b->end(), tag, tag + 4);
    return at;
}
void end_record(Bytes* b, size_t at) {
    while(b->size() % 4) {
        b->push_back(0);
    }
    set32(b, at, (uint32_t)(b->size() - at));
}

// Glyphs: 0 (none), 1 'A', 2 'B', 3 '€'. Pixels never repeat a neighbour, so the compressed streams need
// no runs and rle_encode still writes every rule's case where it must.
std::vector<Glyph> glyphs_for(uint8_t bpp) {
    const uint32_t m = (1u << bpp) - 1;
    return {
        {5, 0, 0, 2, 2, {(uint8_t)(1 % (m + 1)), 0, (uint8_t)m, (uint8_t)(1 % (m + 1))}},
        {6, 1, -1, 3, 1, {(uint8_t)m, 0, (uint8_t)m}},
        {7, -1, 2, 1, 3, {(uint8_t)m, 0, (uint8_t)m}},
    };
}

Built build_font(const Options& o) {
    Built out;
    Bytes& b = out.bytes;
    const std::vector<Glyph> glyphs = glyphs_for(o.bpp);
    out.head = begin_record(&b, "head");
    put32(&b, 1);            // version
    put16(&b, 4);            // tables
    put16(&b, 12);           // size
    put16(&b, 10);           // ascent
    put16(&b, (uint16_t)-3); // descent
    put16(&b, 9);            // typo ascent
    put16(&b, (uint16_t)-3); // typo descent
    put16(&b, 1);            // line gap
    put16(&b, (uint16_t)-3); // min y
    put16(&b, 10);           // max y
    put16(&b, 4);            // default advance
    put16(&b, 16);           // kerning scale 1.0
    b.push_back(0);          // loca: 16-bit offsets
    b.push_back(0);          // glyph ids: one byte
    b.push_back(0);          // advance: whole pixels
    b.push_back(o.bpp);
    b.push_back(o.xy_bits);
    b.push_back(o.wh_bits);
    b.push_back(o.adv_bits);
    b.push_back(o.compression);
    b.push_back(0); // no subpixels
    b.push_back(0);
    put16(&b, (uint16_t)-2); // underline position
    put16(&b, 1);            // underline thickness
    end_record(&b, out.head);

    // 'A', 'B' as format 0 tiny; '€' as sparse full at 0x20AC (data after the two headers).
    out.cmap = begin_record(&b, "cmap");
    put32(&b, 2);
    put32(&b, 0);
    put32(&b, 'A');
    put16(&b, 2);
    put16(&b, 1);
    put16(&b, 0);
    b.push_back(2);
    b.push_back(0);
    put32(&b, 12 + 32);
    put32(&b, 0x20AC);
    put16(&b, 1);
    put16(&b, 0);
    put16(&b, 1);
    b.push_back(1);
    b.push_back(0);
    put16(&b, 0); // letter 0x20AC − range start
    put16(&b, 3); // its glyph
    end_record(&b, out.cmap);

    // The glyphs' data first, to know the offsets.
    BitWriter data_bits;
    std::vector<uint32_t> offsets = {8, 8};
    for(const Glyph& g : glyphs) {
        BitWriter w;
        w.put(g.adv, o.adv_bits);
        w.put((uint32_t)g.x & ((1u << o.xy_bits) - 1), o.xy_bits);
        w.put((uint32_t)g.y & ((1u << o.xy_bits) - 1), o.xy_bits);
        w.put(g.w, o.wh_bits);
        w.put(g.h, o.wh_bits);
        Bytes pixels = g.pixels;
        if(o.compression == 1) {
            for(size_t i = pixels.size(); i-- > g.w;) {
                pixels[i] ^= pixels[i - g.w];
            }
        }
        if(o.compression) {
            rle_encode(&w, pixels, o.bpp);
        } else {
            for(uint8_t p : pixels) {
                w.put(p, o.bpp);
            }
        }
        data_bits.bytes.insert(data_bits.bytes.end(), w.bytes.begin(), w.bytes.end());
        offsets.push_back(8 + (uint32_t)data_bits.bytes.size());
    }
    out.loca = begin_record(&b, "loca");
    put32(&b, 4);
    for(size_t i = 0; i < 4; i++) {
        put16(&b, offsets[i]);
    }
    end_record(&b, out.loca);
    out.glyf = begin_record(&b, "glyf");
    b.insert(b.end(), data_bits.bytes.begin(), data_bits.bytes.end());
    end_record(&b, out.glyf);

    if(o.kern_format == 0) {
        // A before B: −2 pixels; B before A: +1.
        out.kern = begin_record(&b, "kern");
        b.insert(b.end(), {0, 0, 0, 0});
        put32(&b, 2);
        b.insert(b.end(), {1, 2, 2, 1});
        b.insert(b.end(), {(uint8_t)-32, 16});
        end_record(&b, out.kern);
    } else if(o.kern_format == 3) {
        out.kern = begin_record(&b, "kern");
        b.insert(b.end(), {3, 0, 0, 0});
        put16(&b, 4);
        b.push_back(2); // left classes
        b.push_back(2); // right classes
        b.insert(b.end(), {0, 1, 2, 0});
        b.insert(b.end(), {0, 2, 1, 0});
        b.insert(b.end(), {(uint8_t)-32, 0, 0, 16});
        end_record(&b, out.kern);
    }
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

class BinfontLoader : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = make_temp_folder("binfont-loader");
    }
    void TearDown() override {
        remove_folder(folder_);
    }
    std::string path(const std::string& name) const {
        return folder_ + "/" + name + ".font";
    }
    std::string folder_;
};

// The loader's warnings, which name what it refused.
std::string log_text;
void keep_log(lv_log_level_t, const char* line) {
    log_text += line;
}

void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service(std::move(body));
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
}

TEST_F(BinfontLoader, AWellFormedFontLoadsInEveryDepthCompressionAndKerningFormat) {
    struct Case {
        uint8_t bpp;
        uint8_t compression;
        int kern_format;
    };
    const Case cases[] = {{1, 0, 0}, {2, 0, 3}, {3, 1, 0}, {4, 2, 3}, {2, 1, -1}, {4, 0, 0}};
    std::vector<std::string> paths;
    for(const Case& c : cases) {
        Options o;
        o.bpp = c.bpp;
        o.compression = c.compression;
        o.kern_format = c.kern_format;
        paths.push_back(path("good" + std::to_string(paths.size())));
        write_file(paths.back(), build_font(o).bytes);
    }
    run([&] {
        lv_fs_init();
        host_drive_register();
        for(size_t i = 0; i < paths.size(); i++) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::Message() << "bpp " << (int)c.bpp << " compression " << (int)c.compression
                                            << " kern " << c.kern_format);
            const size_t free_before = xPortGetFreeHeapSize();
            lv_font_t* font = lv_binfont_create(paths[i].c_str());
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(lv_font_get_line_height(font), 13);
            EXPECT_EQ(font->base_line, 3);
            EXPECT_EQ(font->underline_position, -2);
            EXPECT_EQ(font->underline_thickness, 1);
            const std::vector<Glyph> glyphs = glyphs_for(c.bpp);
            const uint32_t letters[] = {'A', 'B', 0x20AC};
            const uint32_t max = (1u << c.bpp) - 1;
            for(int k = 0; k < 3; k++) {
                const Glyph& want = glyphs[k];
                lv_font_glyph_dsc_t g;
                ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, letters[k], 0)) << k;
                EXPECT_EQ(g.adv_w, want.adv);
                EXPECT_EQ(g.ofs_x, want.x);
                EXPECT_EQ(g.ofs_y, want.y);
                EXPECT_EQ(g.box_w, want.w);
                EXPECT_EQ(g.box_h, want.h);
                EXPECT_EQ(g.format, c.bpp);
                std::vector<uint8_t> a8(want.w * want.h);
                ASSERT_EQ(lv_font_get_glyph_bitmap(&g, a8.data()), a8.data());
                for(size_t p = 0; p < a8.size(); p++) {
                    EXPECT_EQ(a8[p], (want.pixels[p] * 255 + max / 2) / max)
                        << "glyph " << k << " pixel " << p;
                }
            }
            lv_font_glyph_dsc_t g;
            EXPECT_FALSE(lv_font_get_glyph_dsc(font, &g, 'C', 0));
            EXPECT_FALSE(lv_font_get_glyph_dsc(font, &g, 0x20AD, 0));
            const bool kerned = c.kern_format >= 0;
            EXPECT_EQ(lv_font_get_glyph_width(font, 'A', 'B'), kerned ? 3 : 5);
            EXPECT_EQ(lv_font_get_glyph_width(font, 'B', 'A'), kerned ? 7 : 6);
            EXPECT_EQ(lv_font_get_glyph_width(font, 'A', 'A'), 5);
            lv_binfont_destroy(font);
            EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        }
        EXPECT_EQ(lv_binfont_create("/no/such/file.font"), nullptr);
    });
}

// One broken field each; every case starts from a file that loads.
struct Breakage {
    const char* name;
    const char* reason; // what the log must say
    Options options;
    std::function<void(Built*)> apply;
};

size_t glyph1_at(const Built& f) {
    return f.glyf + 8; // glyph 0 is empty: glyph 1's data opens the record
}

const Breakage breakages[] = {
    {"a record larger than the file",
     "outside the file",
     {},
     [](Built* f) { set32(&f->bytes, f->glyf, 0x10000); }},
    {"a record size that wraps 32 bits",
     "outside the file",
     {},
     [](Built* f) { set32(&f->bytes, f->loca, 0xFFFFFFF8u); }},
    {"a record shorter than its header",
     "outside the file",
     {},
     [](Built* f) { set32(&f->bytes, f->kern, 4); }},
    {"the file cut inside a record", "outside the file", {}, [](Built* f) { f->bytes.resize(f->glyf + 10); }},
    {"no head first",
     "does not start with a head record",
     {},
     [](Built* f) { memcpy(&f->bytes[f->head + 4], "xxxx", 4); }},
    {"no glyf record",
     "a required record is missing",
     {},
     [](Built* f) { memcpy(&f->bytes[f->glyf + 4], "gly_", 4); }},
    {"a loca record twice",
     "record loca twice",
     {},
     [](Built* f) { memcpy(&f->bytes[f->glyf + 4], "loca", 4); }},
    {"bpp 0", "bpp 0", {}, [](Built* f) { f->bytes[f->head + 8 + 29] = 0; }},
    {"bpp 5", "bpp 5", {}, [](Built* f) { f->bytes[f->head + 8 + 29] = 5; }},
    {"compression 3", "compression 3", {}, [](Built* f) { f->bytes[f->head + 8 + 33] = 3; }},
    {"x/y bits 17", "bit widths 17 4 8", {}, [](Built* f) { f->bytes[f->head + 8 + 30] = 17; }},
    {"w/h bits 17", "bit widths 4 17 8", {}, [](Built* f) { f->bytes[f->head + 8 + 31] = 17; }},
    {"advance bits 17", "bit widths 4 4 17", {}, [](Built* f) { f->bytes[f->head + 8 + 32] = 17; }},
    {"a head too short",
     "head record too short",
     {},
     [](Built* f) {
         f->bytes.erase(f->bytes.begin() + (long)f->head + 38, f->bytes.begin() + (long)f->head + 48);
         set32(&f->bytes, f->head, 38);
     }},
    {"a cmap count beyond the record",
     "cmap count 3 does not fit",
     {},
     [](Built* f) { set32(&f->bytes, f->cmap + 8, 3); }},
    {"a cmap count that wraps 32 bits",
     "cmap count 268435457 does not fit",
     {},
     [](Built* f) { set32(&f->bytes, f->cmap + 8, 0x10000001u); }},
    {"cmap data beyond the record",
     "cmap 1: data outside the record",
     {},
     [](Built* f) { set32(&f->bytes, f->cmap + 12 + 16, 0xFFFFFFF0u); }},
    {"cmap data inside the headers",
     "cmap 1: data outside the record",
     {},
     [](Built* f) { set32(&f->bytes, f->cmap + 12 + 16, 12); }},
    {"a cmap type 4", "cmap 0: type 4", {}, [](Built* f) { f->bytes[f->cmap + 12 + 14] = 4; }},
    {"a cmap range past the glyphs",
     "cmap 0 names glyph 4 of 4",
     {},
     [](Built* f) { set16(&f->bytes, f->cmap + 12 + 8, 4); }},
    {"a sparse glyph past the glyphs",
     "cmap 1 names glyph 4 of 4",
     {},
     [](Built* f) { set16(&f->bytes, f->cmap + 12 + 32 + 2, 4); }},
    {"a sparse letter outside its range",
     "cmap 1: letters not rising inside the range",
     {},
     [](Built* f) { set16(&f->bytes, f->cmap + 12 + 32, 1); }},
    {"a loca count beyond the record",
     "loca count 7 does not fit",
     {},
     [](Built* f) { set32(&f->bytes, f->loca + 8, 7); }},
    {"a loca count that wraps 32 bits",
     "loca count 2147483650 does not fit",
     {},
     [](Built* f) { set32(&f->bytes, f->loca + 8, 0x80000002u); }},
    {"loca offsets falling",
     "loca offsets fall at glyph 2",
     {},
     [](Built* f) { set16(&f->bytes, f->loca + 12 + 4, 7); }},
    {"a loca offset past the glyphs",
     "past the glyphs",
     {},
     [](Built* f) { set16(&f->bytes, f->loca + 12 + 6, 0x4000); }},
    {"a glyph inside the glyf header",
     "glyph 0 starts in the record header",
     {},
     [](Built* f) { set16(&f->bytes, f->loca + 12, 4); }},
    // Glyph 1's height field (after 8 + 4 + 4 + 4 bits) to 15: its bitmap needs more than its span.
    {"a plain bitmap beyond its span",
     "glyph 1: bitmap beyond its span",
     {},
     [](Built* f) { f->bytes[glyph1_at(*f) + 2] |= 0x0F; }},
    {"an RLE bitmap beyond its span",
     "glyph 1: bitmap beyond its span",
     {2, 1, 0},
     [](Built* f) { f->bytes[glyph1_at(*f) + 2] |= 0x0F; }},
    {"a glyph header beyond its span",
     "glyph 1: header beyond its span",
     {},
     [](Built* f) { set16(&f->bytes, f->loca + 12 + 4, 9); }},
    {"kern pairs beyond the record",
     "kern pairs 5 do not fit",
     {},
     [](Built* f) { set32(&f->bytes, f->kern + 12, 5); }},
    {"kern pairs that wrap 32 bits",
     "kern pairs 1431655766 do not fit",
     {},
     [](Built* f) { set32(&f->bytes, f->kern + 12, 0x55555556u); }},
    {"a kern glyph past the glyphs",
     "kern pair 0: glyphs outside the font",
     {},
     [](Built* f) { f->bytes[f->kern + 16 + 1] = 4; }},
    {"kern pairs not rising",
     "kern pair 1: pairs not rising",
     {},
     [](Built* f) { f->bytes[f->kern + 16 + 2] = 0; }},
    {"kern classes beyond the record",
     "kern classes do not fit",
     {2, 0, 3},
     [](Built* f) { f->bytes[f->kern + 14] = 9; }},
    {"kern class maps beyond the record",
     "kern classes do not fit",
     {2, 0, 3},
     [](Built* f) { set16(&f->bytes, f->kern + 12, 9); }},
    {"kern format 2", "kern format 2", {}, [](Built* f) { f->bytes[f->kern + 8] = 2; }},
};

TEST_F(BinfontLoader, EachUntrustedFieldBrokenAloneFailsTheLoadAndLeaksNothing) {
    std::vector<std::string> good_paths;
    std::vector<std::string> bad_paths;
    for(const Breakage& b : breakages) {
        Built f = build_font(b.options);
        good_paths.push_back(path("good" + std::to_string(good_paths.size())));
        write_file(good_paths.back(), f.bytes);
        b.apply(&f);
        bad_paths.push_back(path("bad" + std::to_string(bad_paths.size())));
        write_file(bad_paths.back(), f.bytes);
    }
    run([&] {
        lv_fs_init();
        host_drive_register();
        lv_log_register_print_cb(keep_log);
        for(size_t i = 0; i < bad_paths.size(); i++) {
            SCOPED_TRACE(breakages[i].name);
            lv_font_t* good = lv_binfont_create(good_paths[i].c_str());
            ASSERT_NE(good, nullptr);
            lv_binfont_destroy(good);
            const size_t free_before = xPortGetFreeHeapSize();
            log_text.clear();
            lv_font_t* bad = lv_binfont_create(bad_paths[i].c_str());
            EXPECT_EQ(bad, nullptr);
            EXPECT_NE(log_text.find(breakages[i].reason), std::string::npos) << log_text;
            lv_binfont_destroy(bad);
            EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        }
    });
}

TEST_F(BinfontLoader, AReadThatReportsSuccessWithFewerBytesFailsTheLoad) {
    const Built f = build_font({});
    const std::string file = path("short");
    write_file(file, f.bytes);
    // Cut in a record header, in the head, in the glyphs and in the last record.
    const uint32_t cuts[] = {4, (uint32_t)f.head + 20, (uint32_t)f.glyf + 9, (uint32_t)f.bytes.size() - 1};
    for(uint32_t cut : cuts) {
        run([&] {
            lv_fs_init();
            host_drive_register(cut);
            lv_log_register_print_cb(keep_log);
            log_text.clear();
            EXPECT_EQ(lv_binfont_create(file.c_str()), nullptr) << "cut at " << cut;
            EXPECT_TRUE(log_text.find("cut short") != std::string::npos ||
                        log_text.find("cannot read the record") != std::string::npos)
                << log_text;
            host_drive_register();
            lv_font_t* font = lv_binfont_create(file.c_str());
            EXPECT_NE(font, nullptr);
            lv_binfont_destroy(font);
        });
    }
}

} // namespace
