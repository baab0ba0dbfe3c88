// The state-of-charge estimate and the battery calibration file.

#include "power_soc.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "storage.h"

#include <cmath>
#include <cstring>
#include <limits>

#define TAG "PowerSoc"

namespace {

// Compared byte for byte with the first seven bytes of a calibration file. The array has no
// terminator, so use it with its size and not as a C string.
const char signature[7] = {'v', 's', 'k', 'b', 'c', 'a', 'l'};

// Voltage curves of a typical cell, 0 % to 100 % in steps of 5 %, for battery currents from -3000 mA to
// +3000 mA in steps of 300 mA.
// clang-format off
const uint8_t power_crude_cal_curves[525] = {
    // 0: -3000 mA
    0x53, 0x0A, 0xB2, 0x0A, 0x6F, 0x6B, 0x4E, 0x3C, 0x2F, 0x31, 0x31, 0x31, 0x30, 0x30, 0x23, 0x35, 0x28, 0x30, 0x31, 0x28, 0x1D, 0x79, 0x0E, 0x35, 0x0F,
    // 1: -2700 mA
    0x79, 0x0A, 0xE6, 0x0A, 0x6D, 0x68, 0x4D, 0x3C, 0x2F, 0x31, 0x31, 0x32, 0x30, 0x30, 0x25, 0x33, 0x29, 0x30, 0x32, 0x28, 0x1C, 0xA7, 0x0E, 0x57, 0x0F,
    // 2: -2400 mA
    0x9F, 0x0A, 0x1A, 0x0B, 0x6B, 0x65, 0x4C, 0x3D, 0x2E, 0x32, 0x31, 0x31, 0x31, 0x30, 0x26, 0x33, 0x28, 0x32, 0x31, 0x28, 0x1B, 0xD6, 0x0E, 0x79, 0x0F,
    // 3: -2100 mA
    0xC4, 0x0A, 0x4E, 0x0B, 0x69, 0x62, 0x4C, 0x3C, 0x2F, 0x31, 0x31, 0x32, 0x30, 0x31, 0x28, 0x31, 0x29, 0x32, 0x32, 0x28, 0x1A, 0x04, 0x0F, 0x9B, 0x0F,
    // 4: -1800 mA
    0xEA, 0x0A, 0x82, 0x0B, 0x67, 0x5F, 0x4B, 0x3D, 0x2E, 0x32, 0x31, 0x31, 0x31, 0x31, 0x29, 0x31, 0x28, 0x34, 0x31, 0x28, 0x19, 0x33, 0x0F, 0xBD, 0x0F,
    // 5: -1500 mA
    0x10, 0x0B, 0xB6, 0x0B, 0x65, 0x5C, 0x4A, 0x3D, 0x2E, 0x32, 0x31, 0x32, 0x31, 0x31, 0x2B, 0x2F, 0x29, 0x34, 0x32, 0x28, 0x18, 0x61, 0x0F, 0xDF, 0x0F,
    // 6: -1200 mA
    0x37, 0x0B, 0xE9, 0x0B, 0x62, 0x58, 0x48, 0x3C, 0x2D, 0x31, 0x30, 0x32, 0x30, 0x30, 0x2C, 0x2D, 0x29, 0x33, 0x32, 0x27, 0x17, 0x80, 0x0F, 0xF5, 0x0F,
    // 7: -900 mA
    0x5E, 0x0B, 0x1B, 0x0C, 0x60, 0x54, 0x46, 0x3B, 0x2C, 0x31, 0x2F, 0x30, 0x30, 0x30, 0x2B, 0x2C, 0x29, 0x33, 0x30, 0x27, 0x16, 0xA0, 0x0F, 0x0B, 0x10,
    // 8: -600 mA
    0x84, 0x0B, 0x4E, 0x0C, 0x5C, 0x52, 0x43, 0x39, 0x2D, 0x2F, 0x2E, 0x30, 0x2F, 0x2F, 0x2C, 0x2A, 0x28, 0x33, 0x30, 0x25, 0x16, 0xBF, 0x0F, 0x21, 0x10,
    // 9: -300 mA
    0xAB, 0x0B, 0x80, 0x0C, 0x5A, 0x4E, 0x41, 0x38, 0x2C, 0x2F, 0x2D, 0x2E, 0x2F, 0x2F, 0x2B, 0x29, 0x28, 0x33, 0x2E, 0x25, 0x15, 0xDF, 0x0F, 0x37, 0x10,
    // 10: +0 mA
    0xD2, 0x0B, 0xB3, 0x0C, 0x57, 0x4A, 0x3F, 0x37, 0x2B, 0x2E, 0x2C, 0x2E, 0x2E, 0x2E, 0x2C, 0x27, 0x28, 0x32, 0x2E, 0x24, 0x14, 0xFE, 0x0F, 0x4D, 0x10,
    // 11: +300 mA
    0xFA, 0x0B, 0xE4, 0x0C, 0x54, 0x45, 0x3C, 0x35, 0x29, 0x2C, 0x2A, 0x2D, 0x2C, 0x2D, 0x2B, 0x25, 0x27, 0x30, 0x2D, 0x22, 0x13, 0x0E, 0x10, 0x57, 0x10,
    // 12: +600 mA
    0x22, 0x0C, 0x16, 0x0D, 0x50, 0x40, 0x39, 0x32, 0x28, 0x2A, 0x28, 0x2C, 0x2B, 0x2B, 0x2A, 0x23, 0x26, 0x2E, 0x2B, 0x22, 0x11, 0x1F, 0x10, 0x61, 0x10,
    // 13: +900 mA
    0x4B, 0x0C, 0x47, 0x0D, 0x4D, 0x3B, 0x35, 0x31, 0x27, 0x27, 0x27, 0x29, 0x2A, 0x2A, 0x28, 0x22, 0x24, 0x2D, 0x2A, 0x20, 0x11, 0x2F, 0x10, 0x6B, 0x10,
    // 14: +1200 mA
    0x73, 0x0C, 0x79, 0x0D, 0x49, 0x36, 0x32, 0x2E, 0x26, 0x25, 0x25, 0x28, 0x29, 0x28, 0x27, 0x20, 0x23, 0x2B, 0x28, 0x20, 0x0F, 0x40, 0x10, 0x75, 0x10,
    // 15: +1500 mA
    0x9B, 0x0C, 0xAA, 0x0D, 0x46, 0x31, 0x2F, 0x2C, 0x24, 0x23, 0x23, 0x27, 0x27, 0x27, 0x26, 0x1E, 0x22, 0x29, 0x27, 0x1E, 0x0E, 0x50, 0x10, 0x7F, 0x10,
    // 16: +1800 mA
    0xC4, 0x0C, 0xDA, 0x0D, 0x42, 0x2B, 0x2B, 0x28, 0x22, 0x20, 0x20, 0x24, 0x26, 0x24, 0x24, 0x1C, 0x20, 0x26, 0x25, 0x1C, 0x0D, 0x51, 0x10, 0x7D, 0x10,
    // 17: +2100 mA
    0xED, 0x0C, 0x0A, 0x0E, 0x3E, 0x25, 0x27, 0x24, 0x20, 0x1D, 0x1D, 0x22, 0x23, 0x23, 0x20, 0x1B, 0x1E, 0x23, 0x23, 0x19, 0x0C, 0x52, 0x10, 0x7B, 0x10,
    // 18: +2400 mA
    0x17, 0x0D, 0x39, 0x0E, 0x3A, 0x20, 0x22, 0x22, 0x1E, 0x19, 0x1B, 0x1E, 0x22, 0x20, 0x1E, 0x18, 0x1C, 0x21, 0x21, 0x17, 0x0B, 0x54, 0x10, 0x79, 0x10,
    // 19: +2700 mA
    0x40, 0x0D, 0x69, 0x0E, 0x36, 0x1A, 0x1E, 0x1E, 0x1C, 0x16, 0x18, 0x1C, 0x1F, 0x1F, 0x1A, 0x17, 0x1A, 0x1E, 0x1F, 0x14, 0x0A, 0x55, 0x10, 0x77, 0x10,
    // 20: +3000 mA
    0x69, 0x0D, 0x99, 0x0E, 0x32, 0x14, 0x1A, 0x1A, 0x1A, 0x13, 0x15, 0x19, 0x1E, 0x1C, 0x18, 0x15, 0x18, 0x1B, 0x1D, 0x12, 0x09, 0x56, 0x10, 0x75, 0x10,
};
// clang-format on

PowerBatCalibration power_crude_cal = {
    const_cast<uint8_t*>(power_crude_cal_curves), 21, 21, 3000, 10, true,
};

// Reads a low byte first value one byte at a time, so `p` needs no alignment. The bytes 0x53 0x0A
// give 0x0A53, which is 2643.
uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

} // namespace

// Bytes of one curve: four points are stored as two-byte absolute voltages and the others as
// one-byte differences. With 21 points that is 4 * 2 + 17 = 25 bytes, and 21 such curves fill the
// 525 bytes of the built-in table.
size_t power_curve_size(uint16_t percent_points) {
    return (size_t)percent_points + 4;
}

// True for the first two and last two points, those stored as absolute voltages. With 21 points
// these are 0, 1, 19 and 20. It must agree with `power_curve_size`, or the walk through a curve
// loses its place.
bool power_is_end_point(uint16_t percent_points, uint16_t index) {
    return index <= 1 || index + 2 >= percent_points;
}

// Returns the shared static object, not a copy. Its `is_in_flash` is true, so
// `power_free_bat_calibration` leaves it alone and callers can release either kind of calibration
// the same way.
PowerBatCalibration* power_get_crude_calibration(void) {
    return &power_crude_cal;
}

// Accepts null. The curves go first because their pointer is stored in the object freed after
// them.
void power_free_bat_calibration(PowerBatCalibration* cal) {
    if(cal && !cal->is_in_flash) {
        memmgr_free(cal->curves);
        memmgr_free(cal);
    }
}

// Reads and checks a calibration file, returning a heap object to be released with
// `power_free_bat_calibration`, or null on failure. Each failed check breaks out of the
// single-pass loop, so the file and the storage record are released on one path whatever happened.
PowerBatCalibration* power_load_bat_calibration(const char* path) {
    zeli_check(path);
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    PowerBatCalibration* cal = nullptr;
    do {
        if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ZELI_LOG_E(TAG, "Failed to open file: %s", path);
            break;
        }
        uint8_t header[POWER_BAT_CAL_HEADER_SIZE];
        if(storage_file_read(file, header, sizeof(header)) != sizeof(header)) {
            ZELI_LOG_E(TAG, "Incomplete header: %s", path);
            break;
        }
        if(memcmp(header, signature, sizeof(signature)) != 0) {
            ZELI_LOG_E(TAG, "Signature mismatch: %s", path);
            break;
        }
        // The byte after the signature is the layout version, and only 0 is accepted.
        if(header[7] != 0) {
            ZELI_LOG_E(TAG, "Unsupported version: %s declares %hhu, we only support %d", path, header[7], 0);
            break;
        }
        // Four little-endian 16-bit values follow: tolerance in percent, current range in mA,
        // points per curve and number of curves.
        const uint16_t tolerance = le16(&header[8]);
        const uint16_t current_range = le16(&header[10]);
        const uint16_t percent_points = le16(&header[12]);
        const uint16_t current_points = le16(&header[14]);
        // Curves with fewer than four points have no room for their absolute end points, a file without
        // curves leaves the estimate nothing to look at, and a zero range has no current bands.
        if(percent_points < 4) {
            ZELI_LOG_E(TAG, "Too few percent points: %s declares %hu", path, percent_points);
            break;
        }
        if(current_points == 0) {
            ZELI_LOG_E(TAG, "No current points: %s", path);
            break;
        }
        if(current_range == 0) {
            ZELI_LOG_E(TAG, "Zero current range: %s", path);
            break;
        }
        // The counts are the file's word: nothing is allocated or read beyond what the file holds.
        const uint64_t curves_size = (uint64_t)power_curve_size(percent_points) * current_points;
        const uint64_t file_size = storage_file_size(file);
        // The first comparison keeps the unsigned subtraction from wrapping for a file shorter
        // than its header. Bytes left over after the curves are accepted.
        if(file_size < POWER_BAT_CAL_HEADER_SIZE || curves_size > file_size - POWER_BAT_CAL_HEADER_SIZE) {
            ZELI_LOG_E(TAG, "Incomplete curves: %s", path);
            break;
        }
        // A file can really be as large as its counts say, so the allocation also has a fixed
        // upper bound.
        if(curves_size > POWER_BAT_CAL_CURVES_MAX) {
            ZELI_LOG_E(TAG, "Curves too large: %s declares %llu bytes", path,
                       (unsigned long long)curves_size);
            break;
        }
        uint8_t* curves = static_cast<uint8_t*>(memmgr_malloc((size_t)curves_size));
        if(storage_file_read(file, curves, (size_t)curves_size) != curves_size) {
            ZELI_LOG_E(TAG, "Incomplete curves: %s", path);
            // No calibration object owns the buffer yet, so it has to be freed here.
            memmgr_free(curves);
            break;
        }
        ZELI_LOG_I(TAG, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%",
                   (short)current_range, (short)current_range, (short)(2 * current_range / current_points),
                   (short)(100 / percent_points), (short)tolerance);
        // Built only after the curves are completely read, so `cal` is either null or fully filled
        // in when the loop ends. As `is_in_flash` is false, both allocations are freed later.
        cal = static_cast<PowerBatCalibration*>(memmgr_malloc(sizeof(PowerBatCalibration)));
        cal->curves = curves;
        cal->percent_points = percent_points;
        cal->current_points = current_points;
        cal->current_range = current_range;
        cal->tolerance = tolerance;
        cal->is_in_flash = false;
    } while(false);
    storage_file_free(file);
    zeli_record_close(RECORD_STORAGE);
    return cal;
}

// Picks the curve whose battery current is nearest to `current_ma`, then returns the charge of the
// point on it whose voltage is nearest. There is no interpolation, so the result moves in the
// curve's own steps, 5 % for the built-in table.
uint8_t power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma) {
    zeli_check(cal);
    // Under a charging current the terminal voltage reads 10 mV high (saturating at the type's end).
    const int32_t v =
        current_ma > 1
            ? (voltage_mv >= std::numeric_limits<int32_t>::min() + 10 ? voltage_mv - 10 : voltage_mv)
            : voltage_mv;
    zeli_check(cal->current_points > 0 && cal->current_range > 0);

    // The middle curve stands for 0 mA and the range spans `h` curves to either side. With 21
    // curves and 3000 mA, -1500 mA gives 10 - 5 = curve 5, and +400 mA gives 11.33, rounded to
    // curve 11 (+300 mA).
    const int32_t h = cal->current_points / 2;
    float band = (float)h + (float)h * (float)current_ma / (float)cal->current_range;
    // Far outside the curves the band only needs to stay out of range (and convertible).
    band = std::fmax(-1.0f, std::fmin(band, (float)cal->current_points));
    int32_t k = (int32_t)std::round(band);
    // Noted before clamping, for the trace line only. A current beyond the range still gets an
    // estimate from the outermost curve: +3600 mA gives 22, limited to 21 and then to curve 20.
    const bool out_of_range = k < 0 || k >= (int32_t)cal->current_points;
    if(k < 0) {
        k = 0;
    } else if(k >= (int32_t)cal->current_points) {
        k = cal->current_points - 1;
    }

    const uint16_t points = cal->percent_points;
    // With fewer than four points the two pairs of absolute points would overlap and
    // `power_curve_size` would no longer match the bytes walked below.
    zeli_check(points >= 4);
    const uint8_t* curve = cal->curves + (size_t)k * power_curve_size(points);
    // There is one interval fewer than there are points: 21 points give 100 / 20 = 5 % per step.
    const float step = 100.0f / (float)(points - 1);
    int32_t best = std::numeric_limits<int32_t>::max();
    int32_t charge = 0;
    int32_t voltage = 0;
    size_t at = 0;
    // Decodes the curve while searching it, with `at` as the byte offset since points differ in
    // size. For 3400 mV at 0 mA, curve 10 starts at 3026 and 3251, then adds 87 and 74 to reach
    // 3338 and 3412. The last is only 12 mV away, so point 3 wins and the charge is 15 %.
    for(uint16_t i = 0; i < points; i++) {
        if(power_is_end_point(points, i)) {
            // An absolute point replaces the running voltage. The first step of the 0 mA curve,
            // 225 mV, would not fit in a signed byte.
            voltage = le16(curve + at);
            at += 2;
        } else {
            // The difference is signed, so a curve may also fall between two points.
            voltage += (int8_t)curve[at];
            at += 1;
        }
        // Subtracting in 64 bits keeps extreme voltages from overflowing.
        const int64_t d = std::abs((int64_t)voltage - (int64_t)v);
        // The strict comparison keeps the lower charge on a tie: 3375 mV at 0 mA lies 37 mV from
        // both 3338 and 3412 and yields 10 %. Being below `best` also guarantees that the distance
        // fits in 32 bits.
        if(d < best) {
            best = (int32_t)d;
            charge = (int32_t)((float)i * step);
        }
    }
    // The tolerance is relative to the charge, not in percentage points: 50 % with a tolerance of
    // 10 gives 45 to 55. Both bounds go only to the trace line.
    const int32_t low = (int32_t)((double)charge * (1.0 - cal->tolerance / 100.0));
    const int32_t high = (int32_t)((double)charge * (1.0 + cal->tolerance / 100.0));
    ZELI_LOG_T(TAG, "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, ΔmV=%ld", (long)v, (long)current_ma,
               (long)charge, (long)low, (long)high, (long)k, out_of_range ? " (out of range)" : "",
               (long)best);
    // Keeps the value in 0 to 100 before it is narrowed to eight bits.
    if(charge < 0) {
        charge = 0;
    } else if(charge > 100) {
        charge = 100;
    }
    return (uint8_t)charge;
}
