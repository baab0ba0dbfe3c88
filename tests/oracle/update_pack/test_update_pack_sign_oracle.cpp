// Package signatures against the openssl command line: what `update-pack sign` writes verifies with
// `openssl dgst -verify` and holds openssl's digests of every file; a signature file put together from the
// documented layout with openssl's digests and `openssl dgst -sign` passes `update-pack verify --key`, and
// the key pair of `update-pack keygen` is one that openssl reads.

#include "oracle/oracle_files.h"

#include "pack_package.h"

using namespace oracle;

namespace {

const std::string kTool = UPDATE_PACK_EXE;

Bytes openssl_digest(const fs::path& file) {
    const fs::path out = file.string() + ".sha256";
    EXPECT_EQ(shell("openssl dgst -sha256 -binary -out " + quote(out.string()) + " " + quote(file.string())),
              0);
    Bytes d = read_file(out);
    fs::remove(out);
    return d;
}

// A package with every component the manifest can name.
fs::path build_package(const TempDir& dir) {
    write_file(dir.path / "in/stage.bin", random_bytes(5000, 1));
    write_file(dir.path / "in/app.bin", random_bytes(9000, 2));
    write_file(dir.path / "in/fw.rps", random_bytes(7000, 3));
    write_file(dir.path / "in/nwp.rps", random_bytes(6000, 4));
    write_file(dir.path / "in/res/a.txt", random_bytes(300, 5));
    PackageBuild b;
    b.out_dir = (dir.path / "pkg").string();
    b.stage = (dir.path / "in/stage.bin").string();
    b.dfu_images = {{0x08000000u, (dir.path / "in/app.bin").string()}};
    b.coproc_fw = (dir.path / "in/fw.rps").string();
    b.coproc_nwp = (dir.path / "in/nwp.rps").string();
    b.resources_dir = (dir.path / "in/res").string();
    std::string error;
    EXPECT_TRUE(package_build(b, &error)) << error;
    return b.out_dir;
}

// The files in the order of their kinds in the signed record.
const char* const kFiles[] = {PACKAGE_MANIFEST,  PACKAGE_STAGE,      PACKAGE_DFU,
                              PACKAGE_COPROC_FW, PACKAGE_COPROC_NWP, PACKAGE_RESOURCES};

} // namespace

TEST(UpdatePackSignOracle, SignatureOfSignVerifiesWithOpensslOverOpensslsDigests) {
    TempDir dir("sign_oracle");
    const fs::path pkg = build_package(dir);
    const std::string key = (dir.path / "key.pem").string();
    const std::string pub = (dir.path / "key.pub.pem").string();
    ASSERT_EQ(shell(quote(kTool) + " keygen " + quote(key) + " " + quote(pub)), 0);
    // openssl reads both halves, and the private key is its owner's alone.
    EXPECT_EQ(shell("openssl ec -in " + quote(key) + " -check -noout 2>/dev/null"), 0);
    EXPECT_EQ(shell("openssl ec -pubin -in " + quote(pub) + " -noout -text 2>/dev/null | grep -q prime256v1"),
              0);
    EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    ASSERT_EQ(shell(quote(kTool) + " sign " + quote(pkg.string()) + " --key " + quote(key)), 0);

    const Bytes sig = read_file(pkg / PACKAGE_SIGNATURE);
    ASSERT_GE(sig.size(), 8u);
    EXPECT_EQ(std::string(sig.begin(), sig.begin() + 4), "ZSIG");
    EXPECT_EQ(sig[4], 1);
    EXPECT_EQ(sig[5], PACKAGE_DEVICE_TARGET);
    ASSERT_EQ(sig[6], 6);
    const size_t record = 8 + 36 * 6;
    ASSERT_GT(sig.size(), record + 2);
    const size_t length = sig[record] | (sig[record + 1] << 8);
    ASSERT_EQ(sig.size(), record + 2 + length);
    // The kinds in the manifest's order of files, each with openssl's digest of that file.
    for(size_t i = 0; i < 6; i++) {
        const uint8_t* entry = sig.data() + 8 + 36 * i;
        EXPECT_EQ(entry[0], i) << kFiles[i];
        EXPECT_EQ(Bytes(entry + 4, entry + 36), openssl_digest(pkg / kFiles[i])) << kFiles[i];
    }
    write_file(dir.path / "record.bin", Bytes(sig.begin(), sig.begin() + record));
    write_file(dir.path / "sig.der", Bytes(sig.begin() + record + 2, sig.end()));
    const std::string check = "openssl dgst -sha256 -verify " + quote(pub) + " -signature " +
                              quote((dir.path / "sig.der").string()) + " " +
                              quote((dir.path / "record.bin").string()) + " >/dev/null";
    EXPECT_EQ(shell(check), 0);
    // The same check fails on a record with one digest changed: openssl judges the signed bytes.
    Bytes changed(sig.begin(), sig.begin() + record);
    changed[8 + 36 * 2 + 10] ^= 1;
    write_file(dir.path / "record.bin", changed);
    EXPECT_NE(shell(check + " 2>&1"), 0);
}

TEST(UpdatePackSignOracle, RecordSignedWithOpensslPassesVerifyWithItsKeyOnly) {
    TempDir dir("sign_oracle");
    const fs::path pkg = build_package(dir);
    const std::string key = (dir.path / "ossl.pem").string();
    const std::string pub = (dir.path / "ossl.pub.pem").string();
    const std::string other = (dir.path / "other.pem").string();
    ASSERT_EQ(shell("openssl ecparam -name prime256v1 -genkey -noout -out " + quote(key) + " 2>/dev/null"),
              0);
    ASSERT_EQ(shell("openssl ec -in " + quote(key) + " -pubout -out " + quote(pub) + " 2>/dev/null"), 0);
    ASSERT_EQ(shell("openssl ecparam -name prime256v1 -genkey -noout -out " + quote(other) + " 2>/dev/null"),
              0);

    Bytes record = {'Z', 'S', 'I', 'G', 1, PACKAGE_DEVICE_TARGET, 6, 0};
    for(size_t i = 0; i < 6; i++) {
        record.insert(record.end(), {(uint8_t)i, 0, 0, 0});
        const Bytes d = openssl_digest(pkg / kFiles[i]);
        record.insert(record.end(), d.begin(), d.end());
    }
    write_file(dir.path / "record.bin", record);
    ASSERT_EQ(shell("openssl dgst -sha256 -sign " + quote(key) + " -out " +
                    quote((dir.path / "sig.der").string()) + " " + quote((dir.path / "record.bin").string())),
              0);
    const Bytes der = read_file(dir.path / "sig.der");
    Bytes file = record;
    file.push_back((uint8_t)der.size());
    file.push_back((uint8_t)(der.size() >> 8));
    file.insert(file.end(), der.begin(), der.end());
    write_file(pkg / PACKAGE_SIGNATURE, file);

    const std::string verify = quote(kTool) + " verify " + quote(pkg.string()) + " --key ";
    EXPECT_EQ(shell(verify + quote(pub) + " >/dev/null"), 0);
    // The private key names the same public key.
    EXPECT_EQ(shell(verify + quote(key) + " >/dev/null"), 0);
    EXPECT_EQ(shell(verify + quote(other) + " | grep -qx 'Package signature error'"), 0);
}
