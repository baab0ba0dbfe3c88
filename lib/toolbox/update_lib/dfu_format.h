#pragma once
// The DfuSe file format: its records, the checks of its prefix and suffix, and the walk over its targets
// and image elements with the rule for where an element may go in the flash.
//
// Plain code without the firmware's runtime, so that the firmware's validation and the host tools that make
// and check packages apply exactly the same rules. All multi-byte fields are little-endian, as the host and
// the device are.
//
// File layout: an 11-byte prefix, then bTargets targets (a 274-byte target prefix followed by its
// dwNbElements image elements, each an 8-byte header and its data), then the 16-byte DFU suffix whose
// dwCRC makes the CRC-32 of the whole file 0xFFFFFFFF.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define DFU_PREFIX_SIZE 11u
#define DFU_TARGET_PREFIX_SIZE 274u
#define DFU_ELEMENT_HEADER_SIZE 8u
#define DFU_SUFFIX_SIZE 16u
#define DFU_BCD_DFU 0x011Au
// The residue of the CRC-32 over a whole file whose suffix is right.
#define DFU_CRC_RESIDUE 0xFFFFFFFFu
// Pages the overlap check can follow (a 4 MiB flash of 8 KiB pages).
#define DFU_FORMAT_MAX_PAGES 512u

typedef struct __attribute__((packed)) {
    char szSignature[5]; // "DfuSe"
    uint8_t bVersion;    // 1
    uint32_t DFUImageSize;
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6]; // "Target"
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t _pad[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;
    uint32_t dwCRC;
} DfuSuffix;

static_assert(sizeof(DfuPrefix) == DFU_PREFIX_SIZE, "DfuPrefix");
static_assert(sizeof(TargetPrefix) == DFU_TARGET_PREFIX_SIZE, "TargetPrefix");
static_assert(sizeof(ImageElementHeader) == DFU_ELEMENT_HEADER_SIZE, "ImageElementHeader");
static_assert(sizeof(DfuSuffix) == DFU_SUFFIX_SIZE, "DfuSuffix");

// The identity the suffix must carry.
typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

typedef enum {
    DfuFormatOk = 0,
    // Prefix and suffix.
    DfuFormatShortFile,       // too short to hold a prefix and a suffix
    DfuFormatBadSignature,    // the prefix does not start with "DfuSe"
    DfuFormatBadVersion,      // bVersion is not 1
    DfuFormatBadImageSize,    // DFUImageSize is not the file size minus the suffix
    DfuFormatBadSuffixLength, // bLength is not 16
    DfuFormatBadBcdDfu,       // bcdDFU is not 0x011A
    DfuFormatBadVendor,
    DfuFormatBadProduct,
    DfuFormatBadDevice,
    DfuFormatNoTargets, // bTargets is 0
    // Structure of the targets and elements.
    DfuFormatTruncatedTarget,        // a target prefix does not fit before the suffix
    DfuFormatTruncatedElementHeader, // an element header does not fit before the suffix
    DfuFormatElementPastEnd,         // an element's data runs into the suffix or past the file's end
    DfuFormatElementMisaligned,      // an element does not start on a page boundary
    DfuFormatElementOutsideFlash,    // an element does not lie between the flash base and its end
    DfuFormatElementBeyondPageIndex, // an element reaches pages the page index cannot address
    DfuFormatElementOverlap,         // an element shares a page with an earlier one
    DfuFormatReadError,              // the source delivered fewer bytes than it holds
} DfuFormatResult;

// A short English description of a result, for logs and tools.
const char* dfu_format_result_text(DfuFormatResult result);

// Where elements may go: [base, end) of the flash, its page size, and how many pages from the base the
// page index can address.
typedef struct {
    uint32_t base;
    uint64_t end;
    uint32_t page_size;
    uint32_t page_index_limit;
} DfuFlashGeometry;

// Prefix checks, in this order: signature, version, image size against `file_size`.
DfuFormatResult dfu_format_check_prefix(const DfuPrefix* prefix, uint64_t file_size);
// Suffix checks, in this order: bLength, bcdDFU, vendor, product, device.
DfuFormatResult dfu_format_check_suffix(const DfuSuffix* suffix, const DfuValidationParams* reference);
// One element against the flash: starts on a page boundary, lies inside [base, end) with its end at most
// at `end` (an element may fill the flash to its last byte), and stays below the page index limit.
DfuFormatResult dfu_format_check_element(const ImageElementHeader* header, const DfuFlashGeometry* geometry);

// Reads up to `size` bytes at `offset`; returns how many it read.
typedef size_t (*DfuFormatReadAt)(void* context, uint64_t offset, void* buffer, size_t size);
// Called for every element in file order with its target, its index in the target, its header and the
// file offset of its data; a result other than DfuFormatOk ends the walk with it.
typedef DfuFormatResult (*DfuFormatElementCb)(uint8_t target, uint32_t element,
                                              const ImageElementHeader* header, uint64_t data_offset,
                                              void* context);

typedef struct {
    uint8_t target;    // where the walk stopped (the failing target or element), else the last one
    uint32_t element;  // index of the element inside its target
    uint32_t elements; // elements walked in all
} DfuFormatWalkInfo;

// Walks the first `n_targets` targets of a file of `file_size` bytes: every target prefix, element header
// and element's data must lie before the suffix, and with `geometry` every element must pass
// dfu_format_check_element and must not share a page with an earlier element. `element_cb` may be null.
// `info` (may be null) tells where the walk stopped.
DfuFormatResult dfu_format_walk(DfuFormatReadAt read_at, void* read_context, uint64_t file_size,
                                uint8_t n_targets, const DfuFlashGeometry* geometry,
                                DfuFormatElementCb element_cb, void* cb_context, DfuFormatWalkInfo* info);

// The smallest DFU file: a prefix and a suffix. A shorter one fails its header checks before its CRC pass.
#define DFU_FORMAT_MIN_FILE_SIZE (DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE)
