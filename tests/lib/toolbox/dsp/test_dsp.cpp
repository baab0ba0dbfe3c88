// The low-pass filter, kernel construction and the fixed-point convolution of 4-channel pictures.

#include "toolbox/dsp/dsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(Dsp, LowPass) {
    // The third argument is the weight of the new value: 0.25 * 20 + 0.75 * 10 = 12.5. With weight
    // 0 the old value stays.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 0.25f), 0.25f * 20.0f + 0.75f * 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(3.0f, 9.0f, 0.0f), 3.0f);
}

TEST(Dsp, SubpixelKernels) {
    struct Case {
        float x, y;
        float expect[9];
    };
    // Weights are stored row by row, so index 4 is the centre, 5 its right neighbour and 7 the one
    // below. A shift of -0.25 in x moves a quarter of the weight to index 5. With -0.5 on both
    // axes each of four weights is 0.5 * 0.5 = 0.25.
    const Case cases[] = {
        {-0.25f, 0.0f, {0, 0, 0, 0, 0.75f, 0.25f, 0, 0, 0}},
        {0.0f, -0.5f, {0, 0, 0, 0, 0.5f, 0, 0, 0.5f, 0}},
        {-0.5f, -0.5f, {0, 0, 0, 0, 0.25f, 0.25f, 0, 0.25f, 0.25f}},
        {0.0f, 0.0f, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        float k[9];
        dsp_2d_kernel_subpixel_translate(3, k, c.x, c.y);
        for(int i = 0; i < 9; i++) {
            EXPECT_FLOAT_EQ(k[i], c.expect[i]) << "weight " << i;
        }
        EXPECT_TRUE(dsp_2d_kernel_is_normalized(3, k));
    }
    // The weights add up to 0.99, which must already count as not normalized.
    float not_one[9] = {0, 0, 0, 0, 0.99f, 0, 0, 0, 0};
    EXPECT_FALSE(dsp_2d_kernel_is_normalized(3, not_one));
}

namespace {

// A w x h picture inside a one-pixel zero border, each pixel's bytes (x, y, x + y, 200).
struct Padded {
    // Both count the inner picture only; the buffer is two pixels larger each way.
    size_t w, h;
    std::vector<uint8_t> bytes;
    Padded(size_t w_, size_t h_) : w(w_), h(h_), bytes((w_ + 2) * (h_ + 2) * 4, 0) {
        for(size_t y = 0; y < h; y++) {
            for(size_t x = 0; x < w; x++) {
                uint8_t* p = px(x, y);
                p[0] = (uint8_t)x;
                p[1] = (uint8_t)y;
                p[2] = (uint8_t)(x + y);
                p[3] = 200;
            }
        }
    }
    uint8_t* px(size_t x, size_t y) {
        // The +1 on each axis skips the border. For w = 6, px(0, 0) is at byte (1 * 8 + 0 + 1) * 4
        // = 36.
        return bytes.data() + (((y + 1) * (w + 2)) + x + 1) * 4;
    }
    DspImageBuffer interior() {
        // The third field is the row step in pixels: w + 2 jumps over the right border and the
        // next row's left one. A 3x3 kernel at an edge pixel then reads zeros from the border.
        return DspImageBuffer{px(0, 0), w, w + 2, h, 4};
    }
};

} // namespace

TEST(Dsp, IdentityKernelCopiesWithOffsets) {
    Padded src(6, 4);
    const float identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    for(int ox : {0, 1, -2}) {
        for(int oy : {0, -1, 2}) {
            SCOPED_TRACE(testing::Message() << ox << "," << oy);
            // The 0x77 fill shows whether uncovered pixels are really written as zero or just left
            // alone.
            std::vector<uint8_t> out(5 * 3 * 4, 0x77);
            dsp_2d_kernel_apply(3, identity, src.interior(), DspImageBuffer{out.data(), 5, 5, 3, 4}, ox, oy);
            for(int y = 0; y < 3; y++) {
                for(int x = 0; x < 5; x++) {
                    const uint8_t* o = &out[(y * 5 + x) * 4];
                    // Offsets are added to the output position to find the source. With ox = -2,
                    // columns 0 and 1 have no source and must be zero.
                    const int sx = x + ox, sy = y + oy;
                    if(sx >= 0 && sx < 6 && sy >= 0 && sy < 4) {
                        EXPECT_EQ(0, memcmp(o, src.px((size_t)sx, (size_t)sy), 4)) << x << "," << y;
                    } else {
                        EXPECT_EQ(o[0] | o[1] | o[2] | o[3], 0) << "uncovered " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(Dsp, HalfPixelShiftAveragesNeighboursPerChannel) {
    Padded src(4, 2);
    float k[9];
    dsp_2d_kernel_subpixel_translate(3, k, -0.5f, 0.0f);
    std::vector<uint8_t> out(4 * 2 * 4);
    dsp_2d_kernel_apply(3, k, src.interior(), DspImageBuffer{out.data(), 4, 4, 2, 4}, 0, 0);
    // 0.5 in fixed point is 128: (a * 128 + b * 128) >> 8.
    for(int x = 0; x < 3; x++) {
        const uint8_t* o = &out[x * 4];
        // The shift drops the fraction: for x = 1, (128 + 256) >> 8 = 1, not 1.5.
        EXPECT_EQ(o[0], (x * 128 + (x + 1) * 128) >> 8);
        EXPECT_EQ(o[3], 200);
    }
    // The last column averages with the zero border.
    EXPECT_EQ(out[3 * 4 + 3], 100);
}

TEST(Dsp, NegativeWeightsWrapWithoutClamping) {
    Padded src(3, 1);
    // The centre counts double and the right neighbour is subtracted. The weights add up to 1, so
    // a constant channel keeps its value away from the border.
    const float k[9] = {0, 0, 0, 0, 2.0f, -1.0f, 0, 0, 0};
    std::vector<uint8_t> out(3 * 4);
    dsp_2d_kernel_apply(3, k, src.interior(), DspImageBuffer{out.data(), 3, 3, 1, 4}, 0, 0);
    // Channel 3 is 200 everywhere: 2 * 200 - 200 = 200 inside, 400 cut to 8 bits at the right edge.
    EXPECT_EQ(out[0 * 4 + 3], 200);
    // 400 - 256 = 144, since the neighbour to the right is the zero border.
    EXPECT_EQ(out[2 * 4 + 3], (uint8_t)400);
    // Channel 0 is x: 2 * 0 - 1 = -1 at the left, cut to 0xFF.
    EXPECT_EQ(out[0 * 4 + 0], 0xFF);
}
