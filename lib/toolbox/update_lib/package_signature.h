#pragma once
// The package signature file `update.sig` beside the manifest: a signed record, then the signature over it.
//
// Layout (multi-byte numbers little-endian):
//   0   4      "ZSIG"
//   4   1      record version, 1
//   5   1      the hardware target the package is for
//   6   1      n, the number of digests (1 to 6)
//   7   1      0
//   8   36*n   per file: its kind (PackageSignatureFile), three bytes 0, its SHA-256 digest (32 bytes); kinds
//              strictly increasing, the manifest's always there
//   r   2      L, the signature's size (r = 8 + 36 * n: the record is the first r bytes)
//   r+2 L      ECDSA P-256 signature of the record's SHA-256 digest, DER (as `openssl dgst -sha256 -sign`)
// The file ends there. Plain parsing without the firmware's runtime: the host tools read it too.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define PACKAGE_SIGNATURE_FILE_NAME "update.sig"
#define PACKAGE_SIGNATURE_VERSION 1u
#define PACKAGE_SIGNATURE_DIGEST_SIZE 32u
#define PACKAGE_SIGNATURE_HEADER_SIZE 8u
#define PACKAGE_SIGNATURE_ENTRY_SIZE (4u + PACKAGE_SIGNATURE_DIGEST_SIZE)
// A DER signature of P-256 takes at most 72 bytes; larger files are not read.
#define PACKAGE_SIGNATURE_MAX_FILE_SIZE 512u

typedef enum : uint8_t {
    PackageSignatureFileManifest = 0,
    PackageSignatureFileStage = 1,
    PackageSignatureFileDfu = 2,
    PackageSignatureFileCoproc = 3,
    PackageSignatureFileCoprocRadio = 4,
    PackageSignatureFileResources = 5,
    PackageSignatureFileCount = 6,
} PackageSignatureFile;

typedef struct {
    uint8_t target;
    uint8_t present; // bit (1 << kind) for each file the record holds a digest of
    uint8_t digests[PackageSignatureFileCount][PACKAGE_SIGNATURE_DIGEST_SIZE];
    size_t record_size; // the signed bytes: the file's first record_size bytes
    const uint8_t* signature;
    size_t signature_size;
} PackageSignature;

// Reads the file's bytes by the layout above; false when they do not follow it. `signature` points into
// `data`.
bool package_signature_parse(const uint8_t* data, size_t size, PackageSignature* out);

// A short name of the kind ("manifest", "stage image", ...).
const char* package_signature_file_name(PackageSignatureFile kind);
