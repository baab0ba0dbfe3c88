#pragma once
// Battery calibration files for the tests: header and curves encoded as the loader reads them.

#include <cstdint>
#include <string>
#include <vector>

struct CalFile {
    std::string signature = "vskbcal";
    uint8_t version = 0;
    uint16_t tolerance = 5;
    uint16_t current_range = 1000;
    // Declared counts; 0xFFFF: take them from `curves`.
    uint32_t percent_points = 0xFFFF;
    uint32_t current_points = 0xFFFF;
    std::vector<std::vector<int>> curves; // mV per point, one vector per current band
};

inline void cal_put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}

inline std::vector<uint8_t> cal_encode(const CalFile& f) {
    std::vector<uint8_t> out(f.signature.begin(), f.signature.end());
    out.resize(7, 0);
    out.push_back(f.version);
    const uint32_t points = f.percent_points != 0xFFFF ? f.percent_points
                            : f.curves.empty()         ? 0
                                                       : (uint32_t)f.curves[0].size();
    const uint32_t bands = f.current_points != 0xFFFF ? f.current_points : (uint32_t)f.curves.size();
    cal_put16(&out, f.tolerance);
    cal_put16(&out, f.current_range);
    cal_put16(&out, points);
    cal_put16(&out, bands);
    for(const std::vector<int>& curve : f.curves) {
        const size_t n = curve.size();
        for(size_t i = 0; i < n; i++) {
            if(i <= 1 || i + 2 >= n) {
                cal_put16(&out, (uint32_t)curve[i]);
            } else {
                out.push_back((uint8_t)(int8_t)(curve[i] - curve[i - 1]));
            }
        }
    }
    return out;
}

// Three bands (-1000, 0, +1000 mA) of five points (0, 25, 50, 75, 100 %), the same flat curve in each:
// 3000, 3100, 3200, 3300, 3400 mV.
inline CalFile cal_flat() {
    CalFile f;
    const std::vector<int> curve = {3000, 3100, 3200, 3300, 3400};
    f.curves = {curve, curve, curve};
    return f;
}
