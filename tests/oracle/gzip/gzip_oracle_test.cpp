// gzip files written by GNU gzip and by pigz (alone and as concatenated members) must decode through the
// compressed stream byte for byte as `gzip -dc` decodes them; damaged files must fail where `gzip -t`
// fails and decode unchanged where it passes.

#include "oracle/oracle_files.h"

#include "lib/toolbox/device_run.h"
#include "toolbox/compress.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

using namespace oracle;

ssize_t file_read(void* context, uint8_t* buffer, size_t size) {
    FILE* file = static_cast<FILE*>(context);
    const size_t got = fread(buffer, 1, size, file);
    return ferror(file) ? -1 : static_cast<ssize_t>(got);
}

// Decodes `path` through the compressed stream in pieces of `piece` bytes; `failed` when a read failed.
Bytes decode_file(const fs::path& path, size_t piece, bool* failed) {
    FILE* file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeGzip, nullptr, file_read, file);
    Bytes out;
    Bytes buffer(piece);
    *failed = false;
    while(true) {
        const ssize_t got = compress_stream_decoder_read(decoder, buffer.data(), piece);
        if(got < 0) {
            *failed = true;
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if(got == 0) {
            break;
        }
    }
    compress_stream_decoder_free(decoder);
    fclose(file);
    return out;
}

struct Sample {
    std::string name;
    Bytes data;
};

std::vector<Sample> samples() {
    return {{"empty", {}},
            {"one", {'x'}},
            {"text", mixed_bytes(70000, 1)},
            {"noise", random_bytes(100000, 2)},
            {"big", mixed_bytes(3 << 20, 3)},
            {"zeros", Bytes(1 << 20, 0)}};
}

TEST(GzipOracle, GzipAndPigzOutputDecodesLikeGzip) {
    TempDir dir("gzip_oracle");
    struct Made {
        std::string name;
        fs::path gz;
        fs::path plain; // what gzip -dc gives
    };
    std::vector<Made> made;
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"gzip-n", "gzip -n -c"},
        {"gzip-1", "gzip -n -1 -c"},
        {"gzip-9-named", "gzip -9 -c"},
        {"pigz", "pigz -n -c"},
        {"pigz-p4-b128", "pigz -n -p 4 -b 128 -c"},
        {"pigz-11", "pigz -n -11 -c"},
    };
    for(const Sample& s : samples()) {
        const fs::path plain = dir.path / (s.name + ".bin");
        write_file(plain, s.data);
        for(const auto& [writer, command] : writers) {
            if(writer == "pigz-11" && s.data.size() > 100000) {
                continue; // zopfli is slow on megabytes
            }
            const fs::path gz = dir.path / (s.name + "." + writer + ".gz");
            ASSERT_EQ(shell(command + " " + quote(plain) + " > " + quote(gz)), 0) << command << " is missing";
            made.push_back({s.name + " by " + writer, gz, gz.string() + ".out"});
        }
    }
    // Concatenated members, each from another writer, as `cat a.gz b.gz` makes them.
    const fs::path cat = dir.path / "concatenated.gz";
    ASSERT_EQ(shell("cat " + quote(made[1].gz) + " " + quote(made.back().gz) + " " + quote(made[0].gz) + " " +
                    quote(made[9].gz) + " > " + quote(cat)),
              0);
    made.push_back({"four concatenated members", cat, cat.string() + ".out"});
    for(const Made& m : made) {
        ASSERT_EQ(shell("gzip -dc " + quote(m.gz) + " > " + quote(m.plain)), 0) << m.name;
    }

    run_on_device([made] {
        for(const Made& m : made) {
            const Bytes expected = read_file(m.plain);
            for(size_t piece : {size_t{512}, size_t{65536}}) {
                bool failed = false;
                const Bytes got = decode_file(m.gz, piece, &failed);
                EXPECT_FALSE(failed) << m.name;
                EXPECT_TRUE(got == expected)
                    << m.name << ": " << got.size() << " bytes, gzip gives " << expected.size();
            }
        }
    });
}

TEST(GzipOracle, DamagedFilesFailWhereGzipFails) {
    TempDir dir("gzip_damage");
    const Bytes plain = mixed_bytes(20000, 4);
    const fs::path source = dir.path / "plain.bin";
    write_file(source, plain);
    const fs::path gz = dir.path / "plain.gz";
    ASSERT_EQ(shell("gzip -n -c " + quote(source) + " > " + quote(gz)), 0);
    const Bytes member = read_file(gz);
    ASSERT_GT(member.size(), 100u);

    struct Damaged {
        std::string what;
        fs::path path;
        bool gzip_accepts;
    };
    std::vector<Damaged> damaged;
    auto add = [&](const std::string& what, const Bytes& bytes) {
        const fs::path path = dir.path / ("damaged" + std::to_string(damaged.size()) + ".gz");
        write_file(path, bytes);
        const int status = shell("gzip -t " + quote(path) + " 2>/dev/null");
        ASSERT_TRUE(status == 0 || status == 1) << "gzip -t is missing (" << status << ")";
        damaged.push_back({what, path, status == 0});
    };
    for(size_t cut : {size_t{0}, size_t{1}, size_t{9}, size_t{10}, size_t{11}, member.size() / 2,
                      member.size() - 8, member.size() - 1}) {
        add("cut at " + std::to_string(cut), Bytes(member.begin(), member.begin() + cut));
    }
    for(size_t at = 0; at < member.size(); at += at < 12 || at + 10 > member.size() ? 1 : 37) {
        Bytes flipped = member;
        flipped[at] ^= 0x01;
        add("flipped byte " + std::to_string(at), flipped);
    }

    int refused = 0;
    for(const Damaged& d : damaged) {
        refused += d.gzip_accepts ? 0 : 1;
    }
    ASSERT_GT(refused, 10) << "the damage must mostly be detectable";

    const std::string console = run_on_device([damaged, plain] {
        for(const Damaged& d : damaged) {
            bool failed = false;
            const Bytes got = decode_file(d.path, 4096, &failed);
            if(d.gzip_accepts) {
                EXPECT_FALSE(failed) << d.what << ": gzip accepts it";
                EXPECT_TRUE(got == plain) << d.what;
            } else {
                EXPECT_TRUE(failed) << d.what << ": gzip refuses it";
            }
        }
    });
    EXPECT_NE(console.find("[E][Compress] \e[0mgz_read: gzip data ends inside a member\r\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("[E][Compress] \e[0mgz_read: inflate returned -3 ("), std::string::npos)
        << console;
}

} // namespace
