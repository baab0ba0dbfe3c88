#include "package_signature.h"

#include <string.h>

bool package_signature_parse(const uint8_t* data, size_t size, PackageSignature* out) {
    memset(out, 0, sizeof(*out));
    if(!data || size < PACKAGE_SIGNATURE_HEADER_SIZE || memcmp(data, "ZSIG", 4) != 0 ||
       data[4] != PACKAGE_SIGNATURE_VERSION || data[7] != 0) {
        return false;
    }
    const uint8_t count = data[6];
    if(count == 0 || count > PackageSignatureFileCount) {
        return false;
    }
    out->target = data[5];
    out->record_size = PACKAGE_SIGNATURE_HEADER_SIZE + (size_t)count * PACKAGE_SIGNATURE_ENTRY_SIZE;
    if(size < out->record_size + 2) {
        return false;
    }
    int last = -1;
    for(uint8_t i = 0; i < count; i++) {
        const uint8_t* e = data + PACKAGE_SIGNATURE_HEADER_SIZE + (size_t)i * PACKAGE_SIGNATURE_ENTRY_SIZE;
        if(e[0] >= PackageSignatureFileCount || (int)e[0] <= last || e[1] || e[2] || e[3]) {
            return false;
        }
        last = e[0];
        out->present |= (uint8_t)(1u << e[0]);
        memcpy(out->digests[e[0]], e + 4, PACKAGE_SIGNATURE_DIGEST_SIZE);
    }
    if(!(out->present & (1u << PackageSignatureFileManifest))) {
        return false;
    }
    const size_t length = (size_t)data[out->record_size] | ((size_t)data[out->record_size + 1] << 8);
    if(length == 0 || size != out->record_size + 2 + length) {
        return false;
    }
    out->signature = data + out->record_size + 2;
    out->signature_size = length;
    return true;
}

const char* package_signature_file_name(PackageSignatureFile kind) {
    static const char* const names[PackageSignatureFileCount] = {
        "manifest",         "stage image", "DFU file", "co-processor firmware", "co-processor radio stack",
        "resources archive"};
    return kind < PackageSignatureFileCount ? names[kind] : "unknown";
}
