#include "toolbox/update_lib/dfu_format.h"

#include <cstring>

const char* dfu_format_result_text(DfuFormatResult result) {
    switch(result) {
        case DfuFormatOk:
            return "OK";
        case DfuFormatShortFile:
            return "file too short for a prefix and a suffix";
        case DfuFormatBadSignature:
            return "prefix signature is not DfuSe";
        case DfuFormatBadVersion:
            return "prefix version is not 1";
        case DfuFormatBadImageSize:
            return "image size is not the file size minus the suffix";
        case DfuFormatBadSuffixLength:
            return "suffix length is not 16";
        case DfuFormatBadBcdDfu:
            return "suffix DFU version is not 0x011A";
        case DfuFormatBadVendor:
            return "suffix vendor does not match";
        case DfuFormatBadProduct:
            return "suffix product does not match";
        case DfuFormatBadDevice:
            return "suffix device does not match";
        case DfuFormatNoTargets:
            return "no targets";
        case DfuFormatTruncatedTarget:
            return "target prefix runs past the image";
        case DfuFormatTruncatedElementHeader:
            return "element header runs past the image";
        case DfuFormatElementPastEnd:
            return "element data runs past the image";
        case DfuFormatElementMisaligned:
            return "element not on a page boundary";
        case DfuFormatElementOutsideFlash:
            return "element outside the flash";
        case DfuFormatElementBeyondPageIndex:
            return "element beyond the pages the page index addresses";
        case DfuFormatElementOverlap:
            return "element shares a page with an earlier element";
        case DfuFormatReadError:
            return "read error";
    }
    return "unknown result";
}

DfuFormatResult dfu_format_check_prefix(const DfuPrefix* prefix, uint64_t file_size) {
    if(memcmp(prefix->szSignature, "DfuSe", 5) != 0) {
        return DfuFormatBadSignature;
    }
    if(prefix->bVersion != 1) {
        return DfuFormatBadVersion;
    }
    if(file_size < DFU_SUFFIX_SIZE || prefix->DFUImageSize != file_size - DFU_SUFFIX_SIZE) {
        return DfuFormatBadImageSize;
    }
    return DfuFormatOk;
}

DfuFormatResult dfu_format_check_suffix(const DfuSuffix* suffix, const DfuValidationParams* reference) {
    if(suffix->bLength != DFU_SUFFIX_SIZE) {
        return DfuFormatBadSuffixLength;
    }
    if(suffix->bcdDFU != DFU_BCD_DFU) {
        return DfuFormatBadBcdDfu;
    }
    if(suffix->idVendor != reference->vendor) {
        return DfuFormatBadVendor;
    }
    if(suffix->idProduct != reference->product) {
        return DfuFormatBadProduct;
    }
    if(suffix->bcdDevice != reference->device) {
        return DfuFormatBadDevice;
    }
    return DfuFormatOk;
}

DfuFormatResult dfu_format_check_element(const ImageElementHeader* header, const DfuFlashGeometry* geometry) {
    const uint64_t start = header->dwElementAddress;
    const uint64_t end = start + header->dwElementSize;
    if(start % geometry->page_size != 0) {
        return DfuFormatElementMisaligned;
    }
    if(start < geometry->base || start >= geometry->end || end > geometry->end) {
        return DfuFormatElementOutsideFlash;
    }
    const uint64_t limit = geometry->base + (uint64_t)geometry->page_index_limit * geometry->page_size;
    if(end > limit || (header->dwElementSize == 0 && start >= limit)) {
        return DfuFormatElementBeyondPageIndex;
    }
    return DfuFormatOk;
}

namespace {

bool read_exact(DfuFormatReadAt read_at, void* context, uint64_t offset, void* buffer, size_t size) {
    return read_at(context, offset, buffer, size) == size;
}

// Marks the pages of an element; false when one of them was marked before.
bool mark_pages(uint8_t* used, const ImageElementHeader* header, const DfuFlashGeometry* geometry) {
    if(header->dwElementSize == 0) {
        return true;
    }
    const uint64_t first = (header->dwElementAddress - geometry->base) / geometry->page_size;
    const uint64_t last = (header->dwElementAddress + (uint64_t)header->dwElementSize - 1 - geometry->base) /
                          geometry->page_size;
    for(uint64_t page = first; page <= last; page++) {
        if(page >= DFU_FORMAT_MAX_PAGES) {
            return false;
        }
        const uint8_t bit = (uint8_t)(1u << (page % 8));
        if(used[page / 8] & bit) {
            return false;
        }
        used[page / 8] |= bit;
    }
    return true;
}

} // namespace

DfuFormatResult dfu_format_walk(DfuFormatReadAt read_at, void* read_context, uint64_t file_size,
                                uint8_t n_targets, const DfuFlashGeometry* geometry,
                                DfuFormatElementCb element_cb, void* cb_context, DfuFormatWalkInfo* info) {
    DfuFormatWalkInfo local{};
    DfuFormatWalkInfo& where = info ? *info : local;
    where = DfuFormatWalkInfo{};
    if(file_size < DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE) {
        return DfuFormatShortFile;
    }
    const uint64_t image_end = file_size - DFU_SUFFIX_SIZE;
    uint8_t used[DFU_FORMAT_MAX_PAGES / 8];
    memset(used, 0, sizeof(used));
    uint64_t offset = DFU_PREFIX_SIZE;
    for(uint8_t t = 0; t < n_targets; t++) {
        where.target = t;
        where.element = 0;
        if(image_end - offset < DFU_TARGET_PREFIX_SIZE) {
            return DfuFormatTruncatedTarget;
        }
        TargetPrefix target;
        if(!read_exact(read_at, read_context, offset, &target, sizeof(target))) {
            return DfuFormatReadError;
        }
        offset += DFU_TARGET_PREFIX_SIZE;
        for(uint32_t e = 0; e < target.dwNbElements; e++) {
            where.element = e;
            if(image_end - offset < DFU_ELEMENT_HEADER_SIZE) {
                return DfuFormatTruncatedElementHeader;
            }
            ImageElementHeader header;
            if(!read_exact(read_at, read_context, offset, &header, sizeof(header))) {
                return DfuFormatReadError;
            }
            offset += DFU_ELEMENT_HEADER_SIZE;
            if(image_end - offset < header.dwElementSize) {
                return DfuFormatElementPastEnd;
            }
            if(geometry) {
                const DfuFormatResult placed = dfu_format_check_element(&header, geometry);
                if(placed != DfuFormatOk) {
                    return placed;
                }
                if(!mark_pages(used, &header, geometry)) {
                    return DfuFormatElementOverlap;
                }
            }
            if(element_cb) {
                const DfuFormatResult r = element_cb(t, e, &header, offset, cb_context);
                if(r != DfuFormatOk) {
                    return r;
                }
            }
            where.elements++;
            offset += header.dwElementSize;
        }
    }
    return DfuFormatOk;
}
