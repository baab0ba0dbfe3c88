// The DfuSe rules over arbitrary bytes: prefix and suffix checks, the walk over targets and elements with
// the device's flash geometry, and update-pack's reading of a whole file
// and of a resources archive. None may read outside the input or loop without end.

#include "pack_dfuse.h"
#include "pack_tar.h"
#include "toolbox/update_lib/dfu_format.h"

#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

size_t read_at(void* context, uint64_t offset, void* buffer, size_t size) {
    const Input* in = static_cast<const Input*>(context);
    if(offset >= in->size) {
        return 0;
    }
    const size_t n = in->size - offset < size ? (size_t)(in->size - offset) : size;
    memcpy(buffer, in->data + offset, n);
    return n;
}

DfuFormatResult count(uint8_t, uint32_t, const ImageElementHeader* header, uint64_t data_offset,
                      void* context) {
    const Input* in = static_cast<const Input*>(context);
    // The walk hands on only elements whose data lies inside the file.
    if(data_offset + header->dwElementSize > in->size) {
        __builtin_trap();
    }
    return DfuFormatOk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    if(size >= DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE) {
        DfuPrefix prefix;
        DfuSuffix suffix;
        memcpy(&prefix, data, sizeof(prefix));
        memcpy(&suffix, data + size - sizeof(suffix), sizeof(suffix));
        const DfuValidationParams params = {0x0483, 0xDF11, 0xFFFF};
        dfu_format_check_prefix(&prefix, size);
        dfu_format_check_suffix(&suffix, &params);
        const DfuFlashGeometry geometry = dfuse_device_geometry();
        DfuFormatWalkInfo where;
        dfu_format_walk(read_at, &in, size, prefix.bTargets, &geometry, count, &in, &where);
        dfu_format_walk(read_at, &in, size, prefix.bTargets, nullptr, count, &in, nullptr);
    }
    const std::vector<uint8_t> bytes(data, data + size);
    dfuse_read(bytes, dfuse_device_geometry(2u << 20));
    tar_walk(bytes);
    return 0;
}
