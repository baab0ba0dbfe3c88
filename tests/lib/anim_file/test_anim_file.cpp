// The `.anim` decoder against the encoder and against frames assembled by hand: every mask and pixel
// encoding in every colour format, sections and play flags, the sub-pixel cut, and files that are cut
// short or corrupt (a log line and an error, never a crash). Each test is one boot of the image, so that
// the decoder runs on the device's heap and log.

#include "anim_file_internal.h"
#include "anim_fixture.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char* kErrorLine = "[E][AnimFile] \e[0mError! Enable ANIM_FILE_DETAILED_ERRORS for detail\r\n";

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        n++;
    }
    return n;
}

FirmwareRun run_clean(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console;
    return run;
}

AnimPixel argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return ((uint32_t)a << 24) | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
}

// Frames that exercise every kind of change: a gradient, nothing, one corner pixel each, a row, all.
std::vector<std::vector<AnimPixel>> picture_sequence(size_t w, size_t h) {
    std::vector<std::vector<AnimPixel>> seq;
    std::vector<AnimPixel> p(w * h);
    for(size_t y = 0; y < h; y++) {
        for(size_t x = 0; x < w; x++) {
            p[y * w + x] = argb((uint8_t)(255 - x), (uint8_t)(x * 255 / (w - 1)),
                                (uint8_t)(y * 255 / (h - 1)), (uint8_t)((x + y) * 7));
        }
    }
    seq.push_back(p);
    seq.push_back(p); // no change
    for(size_t corner : {(size_t)0, w - 1, (h - 1) * w, w * h - 1}) {
        p[corner] = argb(0x80, 0xFF, 0x00, 0x10);
        seq.push_back(p);
    }
    for(size_t x = 0; x < w; x++) {
        p[w + x] = argb(0xFF, 0x20, 0x20, 0x20); // a plain row: long runs
    }
    seq.push_back(p);
    for(auto& v : p) {
        v = argb(0xFF, 0x00, 0x00, 0xFF); // every pixel, one colour
    }
    seq.push_back(p);
    return seq;
}

struct Decoding {
    std::vector<std::vector<AnimPixel>> frames;
    std::vector<uint32_t> flags;
};

Decoding decode_all(MemFile& file, size_t count, AnimFileOption options = AnimFileOptionNone) {
    Decoding d;
    AnimFile* anim = open_mem(file, options);
    EXPECT_NE(anim, nullptr);
    if(!anim) {
        return d;
    }
    const AnimFileInfo info = anim_file_info(anim);
    std::vector<AnimPixel> out(info.width * info.height, 0xDEADBEEF);
    anim_file_set_out_buf(anim, info.width, info.height, out.data());
    for(size_t i = 0; i < count; i++) {
        AnimFileFrameInfo fi = anim_file_frame(anim);
        d.flags.push_back(fi.flags);
        d.frames.push_back(out);
    }
    anim_file_free(anim);
    EXPECT_EQ(file.closes, 1);
    return d;
}

} // namespace

TEST(AnimFile, EncoderAndDecoderAgreeForEveryEncodingAndFormat) {
    run_clean([] {
        const size_t w = 9, h = 5;
        const auto seq = picture_sequence(w, h);
        for(int format = 0; format < AnimFileColorFormatMAX; format++) {
            for(int mask = -1; mask < AnimFileMaskEncodingMAX; mask++) {
                if(mask == AnimFileMaskEncodingFullyBlack || mask == AnimFileMaskEncodingFullyWhite) {
                    continue; // only fit particular frames; the automatic choice uses them
                }
                for(int px = -1; px < AnimFilePixelEncodingMAX; px++) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " mask " << mask << " pixels " << px);
                    std::vector<AnimEncodeFrame> frames;
                    for(const auto& p : seq) {
                        AnimEncodeFrame f{p, mask, px};
                        if(frames.empty() && mask >= 0) {
                            f.mask_encoding = -1; // the first frame covers everything
                        }
                        frames.push_back(f);
                    }
                    AnimEncodeOptions o{(uint32_t)w, (uint32_t)h, (AnimFileColorFormat)format, 12};
                    MemFile file{anim_encode(o, frames)};
                    Decoding d = decode_all(file, seq.size());
                    ASSERT_EQ(d.frames.size(), seq.size());
                    for(size_t i = 0; i < seq.size(); i++) {
                        EXPECT_EQ(d.flags[i] & AnimFileFrameFlagError, 0u) << "frame " << i;
                        for(size_t k = 0; k < w * h; k++) {
                            ASSERT_EQ(d.frames[i][k],
                                      anim_encode_quantize((AnimFileColorFormat)format, seq[i][k]))
                                << "frame " << i << " pixel " << k;
                        }
                    }
                    EXPECT_EQ(d.flags.back() & AnimFileFrameFlagLast, (uint32_t)AnimFileFrameFlagLast);
                }
            }
        }
    });
}

TEST(AnimFile, AutomaticChoiceUsesTheCheapMasks) {
    run_clean([] {
        const auto seq = picture_sequence(8, 4);
        std::vector<AnimEncodeFrame> frames;
        for(const auto& p : seq) {
            frames.push_back({p});
        }
        const std::vector<uint8_t> bytes = anim_encode({8, 4, AnimFileColorFormatBgr888, 10}, frames);
        // Frame 0 covers everything, frame 1 changes nothing.
        const size_t f0 = ANIM_FILE_HEADER_SIZE + 12 + 8;
        EXPECT_EQ(bytes[f0] >> 4, AnimFileMaskEncodingFullyWhite);
        const size_t f1 = f0 + 5 + (bytes[f0 + 3] | bytes[f0 + 4] << 8);
        EXPECT_EQ(bytes[f1], AnimFileMaskEncodingFullyBlack << 4);
        EXPECT_EQ(bytes[f1 + 1] | bytes[f1 + 2] | bytes[f1 + 3] | bytes[f1 + 4], 0);
    });
}

TEST(AnimFile, MaskWalks) {
    run_clean([] {
        struct Range {
            size_t y, x0, x1;
            bool operator==(const Range& o) const {
                return y == o.y && x0 == o.x0 && x1 == o.x1;
            }
        };
        auto walk = [](AnimFileMaskEncoding e, const AnimBits& bits, size_t w, size_t h) {
            std::vector<Range> out;
            anim_file_mask_iterate(
                e, bits.bytes.data(), bits.bits, w, h,
                [](const AnimFileMaskPixelRange* r, void* c) {
                    static_cast<std::vector<Range>*>(c)->push_back({r->y, r->x_start, r->x_end});
                    return true;
                },
                &out);
            return out;
        };
        AnimBits five;
        five.put(7, 3);
        five.put(5, 8);
        EXPECT_EQ(walk(AnimFileMaskEncodingRleFirstWhite, five, 4, 2),
                  (std::vector<Range>{{0, 0, 4}, {1, 0, 1}}));
        // First black: the same run leaves five pixels alone and changes none.
        EXPECT_TRUE(walk(AnimFileMaskEncodingRleFirstBlack, five, 4, 2).empty());
        // Runs beyond the last row are dropped; zero-length runs still flip the colour.
        AnimBits runs;
        runs.put(2, 3); // black 2
        runs.put(0, 3); // white 0
        runs.put(1, 3); // black 1
        runs.put(6, 3); // white 6: (0,3..4) (1,0..4) then (2,...) is beyond the rows
        EXPECT_EQ(walk(AnimFileMaskEncodingRleFirstBlack, runs, 4, 2),
                  (std::vector<Range>{{0, 3, 4}, {1, 0, 4}}));
        AnimBits bitmap;
        bitmap.put(0b1001, 4);
        bitmap.put(0b01, 2);
        EXPECT_EQ(walk(AnimFileMaskEncodingBitmap, bitmap, 3, 2),
                  (std::vector<Range>{{0, 0, 1}, {1, 0, 1}, {1, 2, 3}}));
        EXPECT_EQ(walk(AnimFileMaskEncodingFullyWhite, AnimBits{}, 2, 2),
                  (std::vector<Range>{{0, 0, 2}, {1, 0, 2}}));
        // The encoder writes a run of 7 as 111 00000111.
        std::vector<bool> changed(10, false);
        for(int i = 0; i < 7; i++) {
            changed[(size_t)i] = true;
        }
        AnimBits seven = anim_encode_mask(AnimFileMaskEncodingRleFirstWhite, changed);
        EXPECT_EQ(seven.bits, 11u);
        EXPECT_EQ(seven.bytes, (std::vector<uint8_t>{0xE0, 0xE0}));
        // Runs longer than 255 survive the split.
        std::vector<bool> long_run(600, true);
        long_run[599] = false;
        AnimBits split = anim_encode_mask(AnimFileMaskEncodingRleFirstWhite, long_run);
        std::vector<Range> r = walk(AnimFileMaskEncodingRleFirstWhite, split, 600, 1);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0], (Range{0, 0, 255}));
        EXPECT_EQ(r[2], (Range{0, 510, 599}));
    });
}

TEST(AnimFile, QoiOperations) {
    run_clean([] {
        auto decode = [](std::vector<uint8_t> src, size_t room, bool* ok) {
            std::vector<uint32_t> out(room, 0);
            size_t n = 0;
            *ok = anim_file_qoi_decode(src.data(), src.size(), out.data(), room, &n);
            out.resize(std::min(n, room));
            return out;
        };
        bool ok = false;
        EXPECT_EQ(decode({0xFE, 0x10, 0x20, 0x30}, 4, &ok), (std::vector<uint32_t>{0xFF102030u}));
        EXPECT_TRUE(ok);
        // RGBA, a run of 3, DIFF (+1, -2, 0), LUMA (dg +4, dr-dg -1, db-dg +2), INDEX back to the DIFF pixel.
        const std::vector<uint32_t> expect = {0x80102030u, 0x80102030u, 0x80102030u, 0x80102030u,
                                              0x80111E30u, 0x80142236u, 0x80111E30u};
        const uint8_t diff_slot = (0x11 * 3 + 0x1E * 5 + 0x30 * 7 + 0x80 * 11) % 64;
        EXPECT_EQ(decode({0xFF, 0x10, 0x20, 0x30, 0x80, 0xC2, 0x40 | (3 << 4) | (0 << 2) | 2, 0x80 | (4 + 32),
                          (uint8_t)(((-1 + 8) << 4) | (2 + 8)), diff_slot},
                         16, &ok),
                  expect);
        EXPECT_TRUE(ok);
        for(const std::vector<uint8_t>& cut :
            {std::vector<uint8_t>{0xFE, 1, 2}, std::vector<uint8_t>{0xFF, 1, 2, 3},
             std::vector<uint8_t>{0x90}}) {
            decode(cut, 4, &ok);
            EXPECT_FALSE(ok) << "a cut operation";
        }
        decode({0xFE, 1, 2, 3, 0xC1}, 2, &ok);
        EXPECT_FALSE(ok) << "three pixels into room for two";
        // The encoder's output decodes to its input (all operation kinds, runs over 62).
        std::vector<uint32_t> stream;
        for(int i = 0; i < 300; i++) {
            stream.push_back(i < 100 ? 0xFF000000u
                                     : (i < 200 ? 0xFF000000u | (uint32_t)(i * 3) : 0x7F123456u + (i % 5)));
        }
        std::vector<uint8_t> enc = anim_encode_qoi(stream);
        EXPECT_EQ(decode(enc, 300, &ok), stream);
        EXPECT_TRUE(ok);
    });
}

TEST(AnimFile, Gray4OddCountsAndHandDrawnFrames) {
    FirmwareRun run = run_clean([] {
        // 3 x 1 grey animation: frame 0 all three pixels raw in 2 bytes (one padding nibble), frame 1 the
        // middle pixel by bitmap with RLE pixels, frame 2 a QOI frame of the first pixel.
        AnimBits middle;
        middle.put(0b01, 2);
        AnimBits first;
        first.put(1, 1);
        const std::vector<std::vector<uint8_t>> frames = {
            hand_frame(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRaw, {}, {0x1F, 0x80}),
            hand_frame(AnimFileMaskEncodingBitmap, AnimFilePixelEncodingRle, middle, {0x01, 0xA0}),
            hand_frame(AnimFileMaskEncodingRleFirstWhite, AnimFilePixelEncodingQoiLike,
                       [] {
                           AnimBits b;
                           b.put(1, 3);
                           return b;
                       }(),
                       {0xFE, 0x11, 0x22, 0x33}),
        };
        MemFile file{hand_file(3, 1, AnimFileColorFormatGray4, frames, 3, 4)};
        Decoding d = decode_all(file, 3);
        ASSERT_EQ(d.frames.size(), 3u);
        EXPECT_EQ(d.frames[0], (std::vector<AnimPixel>{0xFF101010u, 0xFFF0F0F0u, 0xFF808080u}));
        EXPECT_EQ(d.frames[1], (std::vector<AnimPixel>{0xFF101010u, 0xFFA0A0A0u, 0xFF808080u}));
        EXPECT_EQ(d.frames[2], (std::vector<AnimPixel>{0xFF112233u, 0xFFA0A0A0u, 0xFF808080u}));
        for(uint32_t f : d.flags) {
            EXPECT_EQ(f & AnimFileFrameFlagError, 0u);
        }
        // Five changed pixels in two bytes run short.
        MemFile shorter{hand_file(
            5, 1, AnimFileColorFormatGray4,
            {hand_frame(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRaw, {}, {1, 2})}, 0, 0)};
        Decoding s = decode_all(shorter, 1);
        EXPECT_EQ(s.flags, (std::vector<uint32_t>{AnimFileFrameFlagError}));
    });
    EXPECT_EQ(count_of(run.console, kErrorLine), 1u) << run.console;
}

TEST(AnimFile, RejectsBadFilesWithOneLogLineEach) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"one byte more", [](auto& b) { b.push_back(0); }},
        {"one byte less", [](auto& b) { b.pop_back(); }},
        {"cut inside the header", [](auto& b) { b.resize(20); }},
        {"empty file", [](auto& b) { b.clear(); }},
        {"signature", [](auto& b) { b[7] = '2'; }},
        {"colour format 3", [](auto& b) { b[11] = 3; }},
        {"no width", [](auto& b) { b[9] = 0; }},
        {"no height", [](auto& b) { b[10] = 0; }},
        {"a flag", [](auto& b) { b[8] = 1; }},
        {"no sections", [](auto& b) { b[26] = 0; }},
        {"no frames", [](auto& b) { b[30] = 0; }},
        {"sections chunk not terminated", [](auto& b) { b[ANIM_FILE_HEADER_SIZE + 12 + 7] = 'x'; }},
        {"\"Default\"", [](auto& b) { b[ANIM_FILE_HEADER_SIZE + 12] = 'D'; }},
        {"default starts late", [](auto& b) { b[ANIM_FILE_HEADER_SIZE] = 1; }},
        {"default ends early", [](auto& b) { b[ANIM_FILE_HEADER_SIZE + 4] = 0; }},
        {"default's offset", [](auto& b) { b[ANIM_FILE_HEADER_SIZE + 8]++; }},
        {"sections chunk length 0 with the frames moved up",
         [](auto& b) {
             const uint32_t s = b[18];
             b.erase(b.begin() + ANIM_FILE_HEADER_SIZE, b.begin() + ANIM_FILE_HEADER_SIZE + s);
             b[18] = 0;
         }},
        {"huge sections chunk claimed by the header and the size",
         [](auto& b) {
             const uint32_t s = b[18];
             b.insert(b.begin() + ANIM_FILE_HEADER_SIZE + s, 70000 - s, 0);
             b[18] = (uint8_t)70000;
             b[19] = (uint8_t)(70000 >> 8);
             b[20] = (uint8_t)(70000 >> 16);
         }},
        {"more entries than sections",
         [](auto& b) { b[26] = 1; }}, // the file has two sections; the default lookup walks past the count
    };
    FirmwareRun run = run_clean([&cases] {
        std::vector<AnimEncodeFrame> frames(3, AnimEncodeFrame{std::vector<AnimPixel>(4 * 3, 0xFF336699u)});
        frames[1].pixels[5] = 0xFF000000u;
        const std::vector<uint8_t> good =
            anim_encode({4, 3, AnimFileColorFormatBgra8888, 10}, frames, {{"b", 1, 2}});
        {
            MemFile f{good};
            AnimFile* anim = open_mem(f);
            ASSERT_NE(anim, nullptr) << "the unspoilt file opens";
            anim_file_free(anim);
        }
        for(const Case& c : cases) {
            SCOPED_TRACE(c.what);
            MemFile f{good};
            c.spoil(f.bytes);
            EXPECT_EQ(open_mem(f), nullptr);
            EXPECT_EQ(f.closes, 1) << "a failed open closes the file";
        }
        MemFile unreadable{good};
        unreadable.fail_reads = true;
        EXPECT_EQ(open_mem(unreadable), nullptr);
    });
    EXPECT_EQ(count_of(run.console, kErrorLine), cases.size() + 1) << run.console;
}

TEST(AnimFile, CorruptFramesReportErrorsWhilePlaying) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        uint16_t max_mask, max_pixels;
        AnimFileColorFormat format;
    };
    AnimBits two;
    two.put(3, 2);
    const std::vector<Case> cases = {
        {"mask encoding 5", hand_frame(5, 0, {}, {1, 2, 3, 4}), 0, 0, AnimFileColorFormatBgra8888},
        {"pixel encoding 3", hand_frame(1, 3, {}, {1, 2, 3, 4}), 0, 0, AnimFileColorFormatBgra8888},
        {"pixel encoding 12", hand_frame(1, 12, {}, {1, 2, 3, 4}), 0, 0, AnimFileColorFormatBgra8888},
        {"fully white with mask bits", hand_frame(1, 0, two, {1, 2, 3, 4}), 8, 0,
         AnimFileColorFormatBgra8888},
        {"mask longer than the largest", hand_frame(4, 0, two, {1, 2, 3, 4}), 1, 0,
         AnimFileColorFormatBgra8888},
        {"pixels longer than the largest", hand_frame(1, 1, {}, {0x01, 1, 2, 3, 4}), 0, 4,
         AnimFileColorFormatBgra8888},
        {"run-length pixels overflow the frame", hand_frame(1, 1, {}, {0x7F, 1, 2, 3, 4}), 0, 5,
         AnimFileColorFormatBgra8888},
        {"run-length pixels cut short", hand_frame(1, 1, {}, {0x83, 1, 2, 3}), 0, 4,
         AnimFileColorFormatBgra8888},
        {"QOI cut short", hand_frame(1, 2, {}, {0xFF, 1, 2}), 0, 3, AnimFileColorFormatBgra8888},
        {"QOI more pixels than the frame", hand_frame(1, 2, {}, {0xFE, 1, 2, 3, 0xFD, 0xFD}), 0, 6,
         AnimFileColorFormatBgra8888},
        {"too few pixels for the mask", hand_frame(1, 0, {}, {1, 2, 3, 4}), 0, 0,
         AnimFileColorFormatBgra8888},
        {"pixels left over", hand_frame(1, 0, {}, std::vector<uint8_t>(12, 9)), 0, 0,
         AnimFileColorFormatBgra8888},
        // Raw bytes that fit the working buffer (48 bytes) but expand to more than its 12 pixels: an error,
        // not a stop of the system.
        {"raw grey pixels that unpack beyond the buffers",
         hand_frame(1, 0, {}, std::vector<uint8_t>(7, 0x11)), 0, 0, AnimFileColorFormatGray4},
        {"raw colour pixels that unpack beyond the buffers",
         hand_frame(1, 0, {}, std::vector<uint8_t>(39, 0x11)), 0, 0, AnimFileColorFormatBgr888},
        {"pixels beyond the working buffer", hand_frame(1, 0, {}, std::vector<uint8_t>(65, 0x11)), 0, 0,
         AnimFileColorFormatBgra8888},
        {"frame cut short", std::vector<uint8_t>{0x10, 0, 0}, 0, 0, AnimFileColorFormatBgra8888},
    };
    FirmwareRun run = run_clean([&cases] {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // 2 x 1 pixels: a padded working buffer is 4 x 3 pixels, 48 bytes.
            std::vector<uint8_t> bytes = hand_file(2, 1, c.format, {c.frame}, c.max_mask, c.max_pixels);
            MemFile f{bytes};
            Decoding d = decode_all(f, 1);
            EXPECT_EQ(d.flags, (std::vector<uint32_t>{AnimFileFrameFlagError}));
        }
    });
    EXPECT_EQ(count_of(run.console, kErrorLine), cases.size()) << run.console;
}

TEST(AnimFile, SectionsAndPlayFlags) {
    run_clean([] {
        // Six frames, each a plain colour i, so the picture tells which frame is shown.
        std::vector<AnimEncodeFrame> frames;
        for(uint32_t i = 0; i < 6; i++) {
            frames.push_back({std::vector<AnimPixel>(4, 0xFF000000u | i)});
        }
        const std::vector<uint8_t> bytes = anim_encode({2, 2, AnimFileColorFormatBgra8888, 10}, frames,
                                                       {{"intro", 0, 1}, {"spin", 2, 4}, {"spin", 3, 5}});
        MemFile file{bytes};
        AnimFile* anim = open_mem(file);
        ASSERT_NE(anim, nullptr);
        std::vector<AnimPixel> out(4);
        anim_file_set_out_buf(anim, 2, 2, out.data());
        EXPECT_FALSE(anim_file_set_section(anim, AnimFilePlayFlagNone, "missing"));
        auto step = [&](uint32_t flags, size_t index, uint32_t colour) {
            AnimFileFrameInfo fi = anim_file_frame(anim);
            EXPECT_EQ(fi.flags, flags);
            EXPECT_EQ(fi.index, index);
            EXPECT_EQ(out[0] & 0xFF, colour);
        };
        ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, "intro"));
        step(AnimFileFrameFlagSwitchToRequested, 0, 0);
        step(AnimFileFrameFlagLast, 0, 1);
        // No loop: finished, picture unchanged, without decoding.
        file.fail_reads = true;
        step(AnimFileFrameFlagFinished, 1, 1);
        step(AnimFileFrameFlagFinished, 1, 1);
        file.fail_reads = false;
        // Two sections named "spin": the later (frames 3 to 5) wins; looping.
        ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "spin"));
        step(AnimFileFrameFlagSwitchToRequested, 3, 3);
        step(AnimFileFrameFlagNone, 3, 4);
        // Ask for "intro" once this range ends.
        ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagFinishCurrent, "intro"));
        step(AnimFileFrameFlagLast, 4, 5);
        step(AnimFileFrameFlagSwitchToRequested, 5, 0);
        step(AnimFileFrameFlagLast, 0, 1);
        // Loop the default section through its end.
        ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "default"));
        for(uint32_t i = 0; i < 6; i++) {
            step(i == 0 ? AnimFileFrameFlagSwitchToRequested : (i == 5 ? AnimFileFrameFlagLast : 0),
                 i == 0 ? 0 : i - 1, i); // the index before the call; the switch set it to 0
        }
        step(AnimFileFrameFlagLooping, 5, 0);
        // Redraw decodes the same frame again.
        out[0] = 0x77;
        anim_file_seq_redraw_current_frame(anim);
        step(AnimFileFrameFlagNone, 0, 0);
        anim_file_free(anim);
    });
}

TEST(AnimFile, IntermediateBufferCutsWithSubpixelOffsets) {
    run_clean([] {
        std::vector<AnimPixel> p(4 * 2);
        for(size_t i = 0; i < p.size(); i++) {
            p[i] = argb(0xFF, (uint8_t)(i * 20), (uint8_t)(i * 10), (uint8_t)i);
        }
        MemFile file{anim_encode({4, 2, AnimFileColorFormatBgra8888, 10}, {{p}})};
        AnimFile* anim = open_mem(file, AnimFileOptionIntermediateInternalBuffer);
        ASSERT_NE(anim, nullptr);
        std::vector<AnimPixel> out(3 * 2);
        anim_file_set_out_buf(anim, 3, 2, out.data());
        anim_file_frame(anim);
        for(size_t y = 0; y < 2; y++) {
            for(size_t x = 0; x < 3; x++) {
                EXPECT_EQ(out[y * 3 + x], p[y * 4 + x]) << "no offset: the top-left 3 x 2";
            }
        }
        // Half a pixel to the right: each output pixel averages source columns x and x + 1 (128/256 each).
        anim_file_set_offset(anim, 0.5f, 0.0f);
        anim_file_seq_redraw_current_frame(anim);
        anim_file_frame(anim);
        for(size_t x = 0; x < 3; x++) {
            const uint32_t r = ((p[x] >> 16 & 0xFF) * 128 + (p[x + 1] >> 16 & 0xFF) * 128) >> 8;
            EXPECT_EQ(out[x] >> 16 & 0xFF, r) << x;
            EXPECT_EQ(out[x] >> 24, 0xFFu);
        }
        // A whole pixel down: the last row reads the zero border.
        anim_file_set_offset(anim, 0.0f, 1.0f);
        anim_file_seq_redraw_current_frame(anim);
        anim_file_frame(anim);
        EXPECT_EQ(out[0], p[4]);
        EXPECT_EQ(out[3], 0u);
        anim_file_free(anim);
    });
}
