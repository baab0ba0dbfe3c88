#pragma once
// The public key that update packages must be signed with, built into the image from the PEM file of the
// configure option UPDATER_PACKAGE_KEY; none by default. Its own library, so that an executable or a test
// can link another definition instead.

#include "zeli_hal_crypto.h"

#include <stdint.h>

// The key's uncompressed P-256 point (ZELI_HAL_CRYPTO_P256_KEY_SIZE bytes), or null: packages are not
// signed.
const uint8_t* update_package_key_get(void);
