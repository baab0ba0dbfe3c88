#include "pack_dfuse.h"

#include <zlib.h>

#include <cstring>

namespace {

template <typename T> void append(std::vector<uint8_t>& out, const T& record) {
    const size_t at = out.size();
    out.resize(at + sizeof(record));
    memcpy(out.data() + at, &record, sizeof(record));
}

uint32_t crc32_of(const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while(size > 0) {
        const uInt n = size > 0x40000000u ? 0x40000000u : (uInt)size;
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return (uint32_t)crc;
}

struct Buffer {
    const std::vector<uint8_t>* bytes;
};

size_t buffer_read_at(void* context, uint64_t offset, void* buffer, size_t size) {
    const std::vector<uint8_t>& b = *static_cast<Buffer*>(context)->bytes;
    if(offset >= b.size()) {
        return 0;
    }
    const size_t n = b.size() - offset < size ? (size_t)(b.size() - offset) : size;
    memcpy(buffer, b.data() + offset, n);
    return n;
}

struct Collect {
    const std::vector<uint8_t>* bytes;
    DfuseContents* contents;
};

DfuFormatResult collect_element(uint8_t target, uint32_t, const ImageElementHeader* header,
                                uint64_t data_offset, void* context) {
    Collect* c = static_cast<Collect*>(context);
    while(c->contents->targets.size() <= target) {
        c->contents->targets.emplace_back();
    }
    DfuseElement e;
    e.address = header->dwElementAddress;
    e.data.assign(c->bytes->begin() + (long)data_offset,
                  c->bytes->begin() + (long)(data_offset + header->dwElementSize));
    c->contents->targets[target].elements.push_back(std::move(e));
    return DfuFormatOk;
}

} // namespace

std::vector<uint8_t> dfuse_build(const std::vector<DfuseTarget>& targets,
                                 const DfuValidationParams& identity) {
    std::vector<uint8_t> out;
    DfuPrefix prefix{};
    memcpy(prefix.szSignature, "DfuSe", 5);
    prefix.bVersion = 1;
    prefix.bTargets = (uint8_t)targets.size();
    append(out, prefix);
    for(const DfuseTarget& t : targets) {
        TargetPrefix tp{};
        memcpy(tp.szSignature, "Target", 6);
        tp.bAlternateSetting = t.alternate;
        tp.bTargetNamed = t.name.empty() ? 0 : 1;
        strncpy(tp.szTargetName, t.name.c_str(), sizeof(tp.szTargetName) - 1);
        uint64_t size = 0;
        for(const DfuseElement& e : t.elements) {
            size += DFU_ELEMENT_HEADER_SIZE + e.data.size();
        }
        tp.dwTargetSize = (uint32_t)size;
        tp.dwNbElements = (uint32_t)t.elements.size();
        append(out, tp);
        for(const DfuseElement& e : t.elements) {
            const ImageElementHeader h = {e.address, (uint32_t)e.data.size()};
            append(out, h);
            out.insert(out.end(), e.data.begin(), e.data.end());
        }
    }
    const uint32_t image_size = (uint32_t)out.size();
    memcpy(out.data() + offsetof(DfuPrefix, DFUImageSize), &image_size, sizeof(image_size));
    DfuSuffix suffix{};
    suffix.bcdDevice = identity.device;
    suffix.idProduct = identity.product;
    suffix.idVendor = identity.vendor;
    suffix.bcdDFU = DFU_BCD_DFU;
    suffix.ucDfuSignature_U = 'U';
    suffix.ucDfuSignature_F = 'F';
    suffix.ucDfuSignature_D = 'D';
    suffix.bLength = DFU_SUFFIX_SIZE;
    append(out, suffix);
    dfuse_fix_crc(out);
    return out;
}

void dfuse_fix_crc(std::vector<uint8_t>& file) {
    const size_t body = file.size() - 4;
    const uint32_t crc = ~crc32_of(file.data(), body);
    memcpy(file.data() + body, &crc, sizeof(crc));
}

bool dfuse_crc_ok(const std::vector<uint8_t>& file) {
    return crc32_of(file.data(), file.size()) == DFU_CRC_RESIDUE;
}

DfuFlashGeometry dfuse_device_geometry(uint64_t flash_size) {
    return DfuFlashGeometry{0x08000000u, 0x08000000u + flash_size, 8192u, 256u};
}

DfuseContents dfuse_read(const std::vector<uint8_t>& file, const DfuFlashGeometry& geometry,
                         const DfuValidationParams& identity) {
    DfuseContents c;
    c.crc_ok = dfuse_crc_ok(file);
    if(file.size() < DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE) {
        c.headers = DfuFormatShortFile;
        c.layout = DfuFormatShortFile;
        return c;
    }
    memcpy(&c.prefix, file.data(), sizeof(c.prefix));
    memcpy(&c.suffix, file.data() + file.size() - sizeof(c.suffix), sizeof(c.suffix));
    c.have_prefix = true;
    c.have_suffix = true;
    c.headers = dfu_format_check_prefix(&c.prefix, file.size());
    if(c.headers == DfuFormatOk) {
        c.headers = dfu_format_check_suffix(&c.suffix, &identity);
    }
    if(c.headers == DfuFormatOk && c.prefix.bTargets == 0) {
        c.headers = DfuFormatNoTargets;
    }
    // The target prefixes, as far as they can be found.
    Buffer buffer{&file};
    Collect collect{&file, &c};
    // Every element the sizes allow, wherever it points; then the walk with the flash's rules.
    dfu_format_walk(buffer_read_at, &buffer, file.size(), c.prefix.bTargets, nullptr, collect_element,
                    &collect, nullptr);
    c.layout = dfu_format_walk(buffer_read_at, &buffer, file.size(), c.prefix.bTargets, &geometry, nullptr,
                               nullptr, &c.layout_where);
    uint64_t offset = DFU_PREFIX_SIZE;
    for(uint8_t t = 0;
        t < c.prefix.bTargets && offset + DFU_TARGET_PREFIX_SIZE <= file.size() - DFU_SUFFIX_SIZE; t++) {
        TargetPrefix tp;
        memcpy(&tp, file.data() + offset, sizeof(tp));
        c.target_prefixes.push_back(tp);
        if(c.targets.size() <= t) {
            c.targets.emplace_back();
        }
        c.targets[t].alternate = tp.bAlternateSetting;
        c.targets[t].name.assign(tp.szTargetName, strnlen(tp.szTargetName, sizeof(tp.szTargetName)));
        offset += DFU_TARGET_PREFIX_SIZE;
        for(uint32_t e = 0; e < tp.dwNbElements; e++) {
            if(offset + DFU_ELEMENT_HEADER_SIZE > file.size() - DFU_SUFFIX_SIZE) {
                offset = file.size();
                break;
            }
            ImageElementHeader h;
            memcpy(&h, file.data() + offset, sizeof(h));
            offset += DFU_ELEMENT_HEADER_SIZE + (uint64_t)h.dwElementSize;
        }
    }
    return c;
}
