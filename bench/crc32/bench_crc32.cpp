// CRC-32 throughput: crc32_calc_buffer (4-bit table) beside zlib's crc32, over 1 MiB in the 512-byte
// chunks that the file CRC reads and in one piece.

#include "toolbox/crc32_calc.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

const std::vector<uint8_t>& data() {
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 random(1);
        std::vector<uint8_t> b(1 << 20);
        for(auto& byte : b) {
            byte = static_cast<uint8_t>(random());
        }
        return b;
    }();
    return bytes;
}

template <typename Crc> void run(benchmark::State& state, Crc crc_of) {
    const std::vector<uint8_t>& bytes = data();
    const size_t chunk = static_cast<size_t>(state.range(0));
    for(auto _ : state) {
        uint32_t crc = 0;
        for(size_t offset = 0; offset < bytes.size(); offset += chunk) {
            crc = crc_of(crc, bytes.data() + offset, chunk);
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_crc32_calc_buffer(benchmark::State& state) {
    run(state, [](uint32_t crc, const uint8_t* p, size_t n) { return crc32_calc_buffer(crc, p, n); });
}

void BM_zlib_crc32(benchmark::State& state) {
    run(state, [](uint32_t crc, const uint8_t* p, size_t n) {
        return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
    });
}

BENCHMARK(BM_crc32_calc_buffer)->Arg(512)->Arg(1 << 20);
BENCHMARK(BM_zlib_crc32)->Arg(512)->Arg(1 << 20);

} // namespace
