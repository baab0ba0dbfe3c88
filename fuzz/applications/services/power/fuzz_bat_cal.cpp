// Fuzz harness of the battery calibration file loader.
//
// Input: the file's bytes. A file that loads must have at least four points per curve, a curve and a
// current range, and no more curve bytes than it holds after its header; estimates with it stay within
// 0 to 100 % for any voltage and current. The file is closed again and the heap is as before.

#include "core/memmgr.h"
#include "memory_storage.h"
#include "power_soc.h"

#include <stdint.h>
#include <stdlib.h>

#include <climits>

namespace {

void require(bool condition) {
    if(!condition) {
        abort();
    }
}

const char path[] = "/bkp/recovery/resources/power/factory.bat_cal";

} // namespace

// The heap is set up by its first use; leak checks compare free bytes from then on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memmgr_free(memmgr_malloc(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& files = memory_storage_files();
    files.clear();
    files[path] = std::vector<uint8_t>(data, data + size);
    const size_t free_before = xPortGetFreeHeapSize();
    PowerBatCalibration* cal = power_load_bat_calibration(path);
    require(memory_storage_open_count() == 0);
    if(cal) {
        require(!cal->is_in_flash);
        require(cal->percent_points >= 4 && cal->current_points >= 1 && cal->current_range >= 1);
        const uint64_t curves = (uint64_t)power_curve_size(cal->percent_points) * cal->current_points;
        require(size >= POWER_BAT_CAL_HEADER_SIZE && curves <= size - POWER_BAT_CAL_HEADER_SIZE);
        require(curves <= POWER_BAT_CAL_CURVES_MAX);
        const int32_t volts[] = {INT32_MIN, -1, 0, 3000, 3700, 4200, 65535, INT32_MAX};
        const int32_t amps[] = {INT32_MIN, -3000, -1, 0, 1, 2, 150, 3000, INT32_MAX};
        for(int32_t v : volts) {
            for(int32_t i : amps) {
                require(power_get_battery_charge(cal, v, i) <= 100);
            }
        }
        power_free_bat_calibration(cal);
    }
    require(xPortGetFreeHeapSize() == free_before);
    return 0;
}
