#pragma once
// DfuSe files on the host: building one from binary images at flash addresses, and reading one back
// element by element with the checks the firmware applies.

#include "toolbox/update_lib/dfu_format.h"

#include <stdint.h>

#include <string>
#include <vector>

struct DfuseElement {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

struct DfuseTarget {
    uint8_t alternate = 0;
    std::string name; // empty: an unnamed target
    std::vector<DfuseElement> elements;
};

// The identity the firmware expects in the suffix.
constexpr DfuValidationParams kDfuseDeviceIdentity = {0x0483, 0xDF11, 0xFFFF};

// The whole file: prefix, targets, suffix with its CRC.
std::vector<uint8_t> dfuse_build(const std::vector<DfuseTarget>& targets,
                                 const DfuValidationParams& identity = kDfuseDeviceIdentity);

// Rewrites dwCRC so that the CRC-32 of the whole file is the DFU residue again (after a test or a tool
// changed other bytes). The file must hold at least a suffix.
void dfuse_fix_crc(std::vector<uint8_t>& file);
// Whether the CRC-32 of the whole file is the residue.
bool dfuse_crc_ok(const std::vector<uint8_t>& file);

// What a file holds, as far as it could be read.
struct DfuseContents {
    bool have_prefix = false;
    DfuPrefix prefix{};
    bool have_suffix = false;
    DfuSuffix suffix{};
    bool crc_ok = false;
    DfuFormatResult headers = DfuFormatOk; // dfu_format_check_prefix, then _suffix, then bTargets
    DfuFormatResult layout = DfuFormatOk;  // the walk with the flash geometry
    // where the walk with the flash geometry stopped
    DfuFormatWalkInfo layout_where{};
    std::vector<DfuseTarget> targets; // every element the sizes allow to read, wherever it points
    std::vector<TargetPrefix> target_prefixes;
};

// The flash of the device: base 0x08000000, `size` bytes, 8 KiB pages, 8-bit page index.
DfuFlashGeometry dfuse_device_geometry(uint64_t flash_size = 4u << 20);

DfuseContents dfuse_read(const std::vector<uint8_t>& file, const DfuFlashGeometry& geometry,
                         const DfuValidationParams& identity = kDfuseDeviceIdentity);
