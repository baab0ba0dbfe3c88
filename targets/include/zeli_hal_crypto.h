#pragma once
// Hash and signature check, the work of the chip's HASH and PKA peripherals: SHA-256 over data handed in
// pieces, and the check of an ECDSA P-256 signature over a SHA-256 digest.
//
// The signature comes as the DER SEQUENCE of its two INTEGERs r and s, the form OpenSSL writes; anything
// else (trailing bytes, a truncated or over-long encoding, r or s out of range) is a signature that does not
// verify. The public key is the curve point in its uncompressed form: 0x04, then X and Y, 32 bytes each,
// most significant byte first; a point that is not on the curve verifies nothing.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ZELI_HAL_CRYPTO_SHA256_SIZE 32u
#define ZELI_HAL_CRYPTO_P256_KEY_SIZE 65u

typedef struct ZeliHalCryptoSha256 ZeliHalCryptoSha256;

// A hash already started: the data of update calls, in order, until finish.
ZeliHalCryptoSha256* zeli_hal_crypto_sha256_alloc(void);
void zeli_hal_crypto_sha256_free(ZeliHalCryptoSha256* sha);
// Starts over, forgetting what was hashed.
void zeli_hal_crypto_sha256_reset(ZeliHalCryptoSha256* sha);
void zeli_hal_crypto_sha256_update(ZeliHalCryptoSha256* sha, const void* data, size_t size);
// The digest of everything since the start; the hash then starts over.
void zeli_hal_crypto_sha256_finish(ZeliHalCryptoSha256* sha, uint8_t digest[ZELI_HAL_CRYPTO_SHA256_SIZE]);

// Whether `signature` (DER, `signature_size` bytes) is the signature of `digest` by the key `public_key`.
bool zeli_hal_crypto_p256_verify(const uint8_t public_key[ZELI_HAL_CRYPTO_P256_KEY_SIZE],
                                 const uint8_t digest[ZELI_HAL_CRYPTO_SHA256_SIZE], const uint8_t* signature,
                                 size_t signature_size);
