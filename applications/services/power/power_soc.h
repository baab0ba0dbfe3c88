#pragma once
// The battery's state of charge from one voltage and one current reading: a family of voltage-versus-charge
// curves, one per band of battery current, either the built-in coarse set or the device's own factory
// calibration file.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define POWER_BAT_CAL_PATH "/bkp/recovery/resources/power/factory.bat_cal"
#define POWER_BAT_CAL_HEADER_SIZE 16u
// Curve data a calibration file may bring (the built-in set has 525 bytes); larger files are refused
// rather than allowed to exhaust the heap.
#define POWER_BAT_CAL_CURVES_MAX 65536u

typedef struct {
    // `current_points` curves of `percent_points` + 4 bytes each, curve 0 for the strongest discharge.
    // A curve holds the voltage (mV) at charge i * 100 / (percent_points - 1) for each point i: points 0
    // and 1 and the last two as uint16 little-endian, the points between as signed 8-bit differences
    // from the point before.
    uint8_t* curves;
    uint16_t percent_points;
    uint16_t current_points;
    uint16_t current_range; // mA: the curves span -current_range ... +current_range
    uint16_t tolerance;     // percent, for the log
    bool is_in_flash;       // the built-in set: constant, never freed
} PowerBatCalibration;

size_t power_curve_size(uint16_t percent_points);
bool power_is_end_point(uint16_t percent_points, uint16_t index);

// The built-in calibration (21 points from 0 % to 100 %, 21 bands from -3000 mA to +3000 mA).
PowerBatCalibration* power_get_crude_calibration(void);
// Loads a calibration file through the storage service: a new record on the heap, or null (logged) when
// the file cannot be opened or is malformed.
PowerBatCalibration* power_load_bat_calibration(const char* path);
// Frees a loaded calibration; the built-in one is left alone.
void power_free_bat_calibration(PowerBatCalibration* cal);
// Charge in percent (0..100) for a battery voltage and current (mA, positive while charging).
uint8_t power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma);
