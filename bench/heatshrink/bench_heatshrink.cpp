// Heatshrink decoder throughput (bytes of output per second) for a few window and lookahead sizes,
// beside zlib's inflate of the same data, with the 16 KiB input buffer of the tar reader and reads of
// 512 bytes.

#include "toolbox/heatshrink/heatshrink_decoder.h"
#include "heatshrink_encoder.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t input_buffer_size = 16384;
constexpr size_t read_size = 512;

// 1 MiB shaped like a resources archive: text with repeats, runs of padding and stretches of noise.
const std::vector<uint8_t>& plain() {
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 random(7);
        const std::string words[] = {"fonts/", "animations/", ".anim", "Manifest ",
                                     "V:1\n",  "F:",          "D:",    "0000"};
        std::vector<uint8_t> b;
        while(b.size() < (1u << 20)) {
            const uint32_t choice = random() % 6;
            if(choice < 4) {
                const std::string& word = words[random() % 8];
                b.insert(b.end(), word.begin(), word.end());
            } else if(choice == 4) {
                b.insert(b.end(), random() % 512, 0);
            } else {
                for(int i = random() % 48; i > 0; i--) {
                    b.push_back(static_cast<uint8_t>(random()));
                }
            }
        }
        b.resize(1u << 20);
        return b;
    }();
    return bytes;
}

void BM_heatshrink_decode(benchmark::State& state) {
    const uint8_t window_sz2 = static_cast<uint8_t>(state.range(0));
    const uint8_t lookahead_sz2 = static_cast<uint8_t>(state.range(1));
    const std::vector<uint8_t>& input = plain();
    std::vector<uint8_t> encoded(heatshrink_encode_bound(input.size()));
    size_t encoded_size = 0;
    if(!heatshrink_encode(input.data(), input.size(), window_sz2, lookahead_sz2, encoded.data(),
                          encoded.size(), &encoded_size)) {
        state.SkipWithError("encoding failed");
        return;
    }
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(input_buffer_size, window_sz2, lookahead_sz2);
    uint8_t out[read_size];
    size_t total = 0;
    for(auto _ : state) {
        heatshrink_decoder_reset(decoder);
        size_t offset = 0;
        total = 0;
        while(true) {
            size_t produced = 0;
            const bool more = heatshrink_decoder_poll(decoder, out, sizeof(out), &produced);
            total += produced;
            benchmark::DoNotOptimize(out);
            if(!more) {
                if(offset == encoded_size) {
                    break;
                }
                size_t consumed = 0;
                heatshrink_decoder_sink(decoder, encoded.data() + offset, encoded_size - offset, &consumed);
                offset += consumed;
            }
        }
    }
    heatshrink_decoder_free(decoder);
    if(total != input.size()) {
        state.SkipWithError("decoded size differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["ratio"] = static_cast<double>(encoded_size) / static_cast<double>(input.size());
}

void BM_zlib_inflate(benchmark::State& state) {
    const std::vector<uint8_t>& input = plain();
    uLongf compressed_size = compressBound(static_cast<uLong>(input.size()));
    std::vector<uint8_t> compressed(compressed_size);
    if(compress2(compressed.data(), &compressed_size, input.data(), static_cast<uLong>(input.size()), 6) !=
       Z_OK) {
        state.SkipWithError("compress2 failed");
        return;
    }
    uint8_t out[read_size];
    size_t total = 0;
    for(auto _ : state) {
        z_stream stream = {};
        inflateInit(&stream);
        stream.next_in = compressed.data();
        stream.avail_in = static_cast<uInt>(compressed_size);
        total = 0;
        int result = Z_OK;
        while(result == Z_OK) {
            stream.next_out = out;
            stream.avail_out = sizeof(out);
            result = inflate(&stream, Z_NO_FLUSH);
            total += sizeof(out) - stream.avail_out;
            benchmark::DoNotOptimize(out);
        }
        inflateEnd(&stream);
    }
    if(total != input.size()) {
        state.SkipWithError("inflated size differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["ratio"] = static_cast<double>(compressed_size) / static_cast<double>(input.size());
}

BENCHMARK(BM_heatshrink_decode)->Args({8, 4})->Args({11, 4})->Args({13, 6})->Args({15, 14});
BENCHMARK(BM_zlib_inflate);

} // namespace
