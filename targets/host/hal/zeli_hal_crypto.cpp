// The host's hash and signature check: mbedTLS, the library the chip's peripherals stand in for here.

#include "zeli_hal_crypto.h"

#include "core/check.h"
#include "core/memmgr.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>

struct ZeliHalCryptoSha256 {
    mbedtls_sha256_context context;
};

ZeliHalCryptoSha256* zeli_hal_crypto_sha256_alloc(void) {
    ZeliHalCryptoSha256* sha =
        static_cast<ZeliHalCryptoSha256*>(memmgr_calloc(1, sizeof(ZeliHalCryptoSha256)));
    mbedtls_sha256_init(&sha->context);
    zeli_hal_crypto_sha256_reset(sha);
    return sha;
}

void zeli_hal_crypto_sha256_free(ZeliHalCryptoSha256* sha) {
    zeli_check(sha);
    mbedtls_sha256_free(&sha->context);
    memmgr_free(sha);
}

void zeli_hal_crypto_sha256_reset(ZeliHalCryptoSha256* sha) {
    zeli_check(sha);
    zeli_check(mbedtls_sha256_starts_ret(&sha->context, 0) == 0);
}

void zeli_hal_crypto_sha256_update(ZeliHalCryptoSha256* sha, const void* data, size_t size) {
    zeli_check(sha);
    zeli_check(data || size == 0);
    zeli_check(mbedtls_sha256_update_ret(&sha->context, static_cast<const unsigned char*>(data), size) == 0);
}

void zeli_hal_crypto_sha256_finish(ZeliHalCryptoSha256* sha, uint8_t digest[ZELI_HAL_CRYPTO_SHA256_SIZE]) {
    zeli_check(sha);
    zeli_check(mbedtls_sha256_finish_ret(&sha->context, digest) == 0);
    zeli_hal_crypto_sha256_reset(sha);
}

bool zeli_hal_crypto_p256_verify(const uint8_t public_key[ZELI_HAL_CRYPTO_P256_KEY_SIZE],
                                 const uint8_t digest[ZELI_HAL_CRYPTO_SHA256_SIZE], const uint8_t* signature,
                                 size_t signature_size) {
    zeli_check(public_key);
    zeli_check(digest);
    if(!signature || signature_size == 0) {
        return false;
    }
    mbedtls_ecdsa_context key;
    mbedtls_ecdsa_init(&key);
    // The DER reader refuses trailing bytes and lengths that do not add up.
    const bool ok =
        mbedtls_ecp_group_load(&key.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
        mbedtls_ecp_point_read_binary(&key.grp, &key.Q, public_key, ZELI_HAL_CRYPTO_P256_KEY_SIZE) == 0 &&
        mbedtls_ecp_check_pubkey(&key.grp, &key.Q) == 0 &&
        mbedtls_ecdsa_read_signature(&key, digest, ZELI_HAL_CRYPTO_SHA256_SIZE, signature, signature_size) ==
            0;
    mbedtls_ecdsa_free(&key);
    return ok;
}
