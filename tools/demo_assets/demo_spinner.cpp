#include "demo_spinner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Each pixel is sampled on a grid of this many points per side; a point inside a dot counts its brightness.
constexpr int kSamples = 8;
// Brightness of the head and of the dots trailing it, as a fraction of the colour.
constexpr double kTail[] = {1.0, 0.7, 0.45, 0.28, 0.16};
constexpr double kPi = 3.14159265358979323846;

} // namespace

std::vector<uint32_t> demo_spinner_frame(const DemoSpinner& s, uint32_t index) {
    if(s.size < 4 || s.frames < 4 || index >= s.frames) {
        throw std::invalid_argument("a spinner needs 4 pixels and 4 frames at least, and a frame it has");
    }
    const double centre = s.size / 2.0;
    // A dot's radius grows with the picture but stays below 0.4 of the distance between two positions,
    // so that neighbours stay apart; the dots keep a fifth of their radius to the edge.
    const double first_ring = centre - s.size * 0.115 * 1.2;
    const double dot = std::min(s.size * 0.115, 0.4 * 2 * kPi * first_ring / s.frames);
    const double ring = centre - dot * 1.2;
    std::vector<uint32_t> out((size_t)s.size * s.size, 0);
    const int tail = (int)std::min<size_t>(sizeof(kTail) / sizeof(kTail[0]), s.frames - 2);
    for(uint32_t y = 0; y < s.size; y++) {
        for(uint32_t x = 0; x < s.size; x++) {
            double sum = 0;
            for(int sy = 0; sy < kSamples; sy++) {
                for(int sx = 0; sx < kSamples; sx++) {
                    const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
                    double best = 0;
                    for(int t = 0; t < tail; t++) {
                        const uint32_t position = (index + s.frames - (uint32_t)t) % s.frames;
                        const double angle = 2 * kPi * position / s.frames; // clockwise from the top
                        const double dx = px - (centre + ring * std::sin(angle));
                        const double dy = py - (centre - ring * std::cos(angle));
                        if(dx * dx + dy * dy <= dot * dot) {
                            best = std::max(best, kTail[t]);
                        }
                    }
                    sum += best;
                }
            }
            const double coverage = sum / (kSamples * kSamples);
            uint32_t& p = out[(size_t)y * s.size + x];
            if(s.opaque) {
                p = 0xFF000000u;
                for(int shift = 0; shift < 24; shift += 8) {
                    p |= (uint32_t)std::lround(((s.rgb >> shift) & 0xFF) * coverage) << shift;
                }
            } else if(const uint32_t alpha = (uint32_t)std::lround(255.0 * coverage); alpha > 0) {
                p = alpha << 24 | (s.rgb & 0xFFFFFFu);
            }
        }
    }
    return out;
}
