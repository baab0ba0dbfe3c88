// The board's SHA-256 and ECDSA P-256 check against the openssl command line: digests of data handed in
// pieces of every size, and signatures that openssl made, accepted by their key and by no other, with
// every way of spoiling one refused.

#include "oracle/oracle_files.h"

#include "device_files.h"
#include "zeli_hal_crypto.h"

#include <algorithm>

using namespace oracle;

namespace {

// Both files have fixed names in `dir`, so each call overwrites the last one's, and the digest is
// read back before returning. `-binary` makes openssl write the raw 32 bytes instead of hex text.
// Failures are EXPECTs because ASSERT cannot be used in a function that returns a value.
Bytes openssl_sha256(const TempDir& dir, const Bytes& data) {
    write_file(dir.path / "data.bin", data);
    EXPECT_EQ(shell("openssl dgst -sha256 -binary -out " + quote((dir.path / "digest").string()) + " " +
                    quote((dir.path / "data.bin").string())),
              0);
    return read_file(dir.path / "digest");
}

// A P-256 key pair made by openssl; `point` is its public key uncompressed, the last 65 bytes of the
// SubjectPublicKeyInfo.
struct OpensslKey {
    fs::path pem;
    Bytes point;
};

// `name` keeps the files of several keys apart in one folder. The private key stays in the PEM
// file for signing later; only the public point is loaded into memory.
OpensslKey openssl_key(const TempDir& dir, const std::string& name) {
    OpensslKey k;
    k.pem = dir.path / (name + ".pem");
    const fs::path der = dir.path / (name + ".pub.der");
    EXPECT_EQ(shell("openssl ecparam -name prime256v1 -genkey -noout -out " + quote(k.pem.string()) +
                    " 2>/dev/null"),
              0);
    EXPECT_EQ(shell("openssl ec -in " + quote(k.pem.string()) + " -pubout -outform DER -out " +
                    quote(der.string()) + " 2>/dev/null"),
              0);
    const Bytes spki = read_file(der);
    // For P-256 the DER wrapping is 26 bytes, and the uncompressed point is 65: the byte 0x04,
    // then X and Y of 32 bytes each; 26 + 65 = 91.
    EXPECT_EQ(spki.size(), 91u);
    if(spki.size() >= ZELI_HAL_CRYPTO_P256_KEY_SIZE) {
        k.point.assign(spki.end() - ZELI_HAL_CRYPTO_P256_KEY_SIZE, spki.end());
    }
    return k;
}

// openssl hashes the message itself before signing. The result is DER, a SEQUENCE of the INTEGERs
// r and s, whose length varies with their leading bytes, so callers must carry its size along.
Bytes openssl_sign(const TempDir& dir, const OpensslKey& key, const Bytes& message) {
    write_file(dir.path / "message.bin", message);
    EXPECT_EQ(shell("openssl dgst -sha256 -sign " + quote(key.pem.string()) + " -out " +
                    quote((dir.path / "sig.der").string()) + " " +
                    quote((dir.path / "message.bin").string())),
              0);
    return read_file(dir.path / "sig.der");
}

class CryptoOracle : public DeviceRunTest {};

} // namespace

TEST_F(CryptoOracle, Sha256OfDataInPiecesOfAnySizeIsOpensslsDigest) {
    TempDir dir("crypto");
    struct Case {
        size_t size;
        size_t piece; // 0: in one call
    };
    // Around the 64-byte block and the 56 bytes where the length no longer fits the last block.
    const Case cases[] = {{0, 0},   {1, 0},    {55, 0},   {56, 0},     {63, 7},       {64, 1},
                          {65, 64}, {119, 13}, {1000, 0}, {1000, 100}, {100000, 512}, {100000, 4093}};
    for(const Case& c : cases) {
        // The seed comes from the case, so a failing one repeats with the same bytes: 1000 in one
        // call uses seed 1000, 1000 by 100 uses 1100.
        const Bytes data = random_bytes(c.size, (uint32_t)(c.size + c.piece));
        const Bytes expected = openssl_sha256(dir, data);
        ASSERT_EQ(expected.size(), ZELI_HAL_CRYPTO_SHA256_SIZE);
        FirmwareRun run = run_service([&] {
            ZeliHalCryptoSha256* sha = zeli_hal_crypto_sha256_alloc();
            // Something hashed and thrown away first: a reset forgets it.
            zeli_hal_crypto_sha256_update(sha, "stale", 5);
            zeli_hal_crypto_sha256_reset(sha);
            const size_t piece = c.piece ? c.piece : std::max<size_t>(c.size, 1);
            // The last piece is whatever is left: 119 by 13 makes nine pieces of 13 and one of 2,
            // and 65 by 64 ends with a single byte. For size 0 the loop makes no update, so the
            // finish must give the digest of no data.
            for(size_t at = 0; at < c.size; at += piece) {
                zeli_hal_crypto_sha256_update(sha, data.data() + at, std::min(piece, c.size - at));
            }
            uint8_t digest[ZELI_HAL_CRYPTO_SHA256_SIZE];
            zeli_hal_crypto_sha256_finish(sha, digest);
            EXPECT_EQ(Bytes(digest, digest + sizeof(digest)), expected) << c.size << " by " << c.piece;
            // The finish started it over: the same data again gives the same digest.
            zeli_hal_crypto_sha256_update(sha, data.data(), c.size);
            zeli_hal_crypto_sha256_finish(sha, digest);
            EXPECT_EQ(Bytes(digest, digest + sizeof(digest)), expected) << c.size << " again";
            zeli_hal_crypto_sha256_free(sha);
        });
        EXPECT_TRUE(run.child_ok);
    }
}

TEST_F(CryptoOracle, P256AcceptsOpensslsSignatureByItsKeyAndRefusesEverySpoiltOne) {
    TempDir dir("crypto");
    const OpensslKey key = openssl_key(dir, "a");
    const OpensslKey other = openssl_key(dir, "b");
    const Bytes message = random_bytes(3000, 7);
    const Bytes signature = openssl_sign(dir, key, message);
    // The verify call takes a digest, not the message, so this must cover the same bytes that
    // openssl hashed while signing.
    const Bytes digest = openssl_sha256(dir, message);
    const Bytes other_digest = openssl_sha256(dir, random_bytes(3000, 8));
    ASSERT_GE(signature.size(), 8u);
    ASSERT_EQ(key.point.size(), ZELI_HAL_CRYPTO_P256_KEY_SIZE);

    // The bytes come in by value, so the good signature stays intact for the other cases, and a
    // nonzero `x` is sure to change the byte.
    auto changed = [](Bytes b, size_t at, uint8_t x) {
        b[at] ^= x;
        return b;
    };
    Bytes trailing = signature;
    trailing.push_back(0);
    // One X has only Y and p - Y on the curve, so flipping the lowest bit of Y in practice gives a
    // point that belongs to no key.
    Bytes off_curve = key.point;
    off_curve.back() ^= 1;
    struct Case {
        const char* name;
        Bytes point;
        Bytes digest;
        Bytes signature;
        bool verifies;
    };
    // Byte 0 of the DER is the SEQUENCE tag, 1 its length, 2 and 3 the tag and length of r. Offset
    // 8 is thus the fifth byte of r, and the third byte from the end lies in s. Only the first
    // case may verify; each other one differs from it in a single argument.
    const std::vector<Case> cases = {
        {"openssl's signature", key.point, digest, signature, true},
        {"another key", other.point, digest, signature, false},
        {"another digest", key.point, other_digest, signature, false},
        {"one byte of s changed", key.point, digest, changed(signature, signature.size() - 3, 0x10), false},
        {"one byte of r changed", key.point, digest, changed(signature, 8, 0x01), false},
        {"the SEQUENCE's length changed", key.point, digest, changed(signature, 1, 0x01), false},
        {"truncated by one byte", key.point, digest, Bytes(signature.begin(), signature.end() - 1), false},
        {"half of it", key.point, digest, Bytes(signature.begin(), signature.begin() + signature.size() / 2),
         false},
        {"a byte after it", key.point, digest, trailing, false},
        {"empty", key.point, digest, Bytes{}, false},
        {"a key off the curve", off_curve, digest, signature, false},
    };
    FirmwareRun run = run_service([&] {
        for(const Case& c : cases) {
            EXPECT_EQ(zeli_hal_crypto_p256_verify(c.point.data(), c.digest.data(), c.signature.data(),
                                                  c.signature.size()),
                      c.verifies)
                << c.name;
        }
    });
    EXPECT_TRUE(run.child_ok);
}
