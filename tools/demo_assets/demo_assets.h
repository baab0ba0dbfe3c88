#pragma once
// The GUI assets the demo device's card carries under /ext/apps_assets/shared/, in the earlier resources
// and in the package's new ones: the two card fonts, the two checkmark images and the two restart
// spinners. The build makes them (tools/demo_assets/CMakeLists.txt) and compiles them into this table.

#include <stddef.h>
#include <stdint.h>

struct DemoAsset {
    const char* path; // relative to /ext, "/" separators: "apps_assets/shared/fonts/vesk_bold_10.font"
    const uint8_t* data;
    size_t size;
};

extern const DemoAsset demo_assets[];
extern const size_t demo_asset_count;
