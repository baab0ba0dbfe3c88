// Inflate through the compressed stream beside raw zlib on the same gzip member (4 MiB of text-like data
// and 4 MiB of noise), reading the output in the 512-byte pieces of the tar reader and in 16 KiB pieces;
// then the wrapper's overhead over raw zlib in percent, from the same run.

#include "toolbox/compress.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPlainBytes = 4u << 20;
constexpr size_t kInputChunk = 8192; // what the stream pulls from its source per refill

Bytes make_plain(bool text) {
    std::mt19937 random(text ? 1 : 2);
    Bytes out;
    static const char* words[] = {"resources ", "update ", "firmware ", "\n", "archive ", "0123 "};
    while(out.size() < kPlainBytes) {
        if(!text || random() % 6 == 0) {
            out.push_back(static_cast<uint8_t>(random()));
        } else {
            const char* w = words[random() % 6];
            out.insert(out.end(), w, w + strlen(w));
        }
    }
    out.resize(kPlainBytes);
    return out;
}

Bytes gzip_of(const Bytes& plain) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, plain.size()));
    zs.next_in = const_cast<uint8_t*>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

const Bytes& member(bool text) {
    static const Bytes text_member = gzip_of(make_plain(true));
    static const Bytes noise_member = gzip_of(make_plain(false));
    return text ? text_member : noise_member;
}

struct Source {
    const Bytes* data;
    size_t pos;
};

ssize_t source_read(void* context, uint8_t* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    const size_t count = std::min(size, s->data->size() - s->pos);
    memcpy(buffer, s->data->data() + s->pos, count);
    s->pos += count;
    return static_cast<ssize_t>(count);
}

void BM_compress_stream(benchmark::State& state) {
    const Bytes& gz = member(state.range(0) == 1);
    const size_t piece = static_cast<size_t>(state.range(1));
    Bytes out(piece);
    for(auto _ : state) {
        Source source = {&gz, 0};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &source);
        size_t total = 0;
        ssize_t got = 0;
        while((got = compress_stream_decoder_read(decoder, out.data(), piece)) > 0) {
            total += static_cast<size_t>(got);
        }
        compress_stream_decoder_free(decoder);
        if(total != kPlainBytes) {
            state.SkipWithError("wrong size");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainBytes));
}

// The same work with zlib alone: input pulled in 8 KiB refills, output taken in the same pieces.
void BM_zlib_inflate(benchmark::State& state) {
    const Bytes& gz = member(state.range(0) == 1);
    const size_t piece = static_cast<size_t>(state.range(1));
    Bytes out(piece);
    Bytes in(kInputChunk);
    for(auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, 31);
        Source source = {&gz, 0};
        size_t total = 0;
        int result = Z_OK;
        while(result != Z_STREAM_END) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(piece);
            while(zs.avail_out > 0 && result != Z_STREAM_END) {
                if(zs.avail_in == 0) {
                    zs.avail_in = static_cast<uInt>(source_read(&source, in.data(), in.size()));
                    zs.next_in = in.data();
                }
                result = inflate(&zs, Z_NO_FLUSH);
            }
            total += piece - zs.avail_out;
        }
        inflateEnd(&zs);
        if(total != kPlainBytes) {
            state.SkipWithError("wrong size");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainBytes));
}

BENCHMARK(BM_compress_stream)->ArgsProduct({{1, 0}, {512, 16384}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_inflate)->ArgsProduct({{1, 0}, {512, 16384}})->Unit(benchmark::kMillisecond);

// Keeps the shortest CPU time per iteration of each benchmark over its repetitions (the machine may be
// busy with other work: the minimum is the least disturbed figure), to set each beside its reference.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for(const Run& run : runs) {
            if(run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = run.run_name.str();
                const double time = run.GetAdjustedCPUTime();
                if(!times.count(name) || time < times[name]) {
                    times[name] = time;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    // Repetitions in random order by default, so that both sides see the same load; flags given on the
    // command line come later and win.
    std::vector<char*> args = {argv[0], const_cast<char*>("--benchmark_repetitions=7"),
                               const_cast<char*>("--benchmark_enable_random_interleaving=true"),
                               const_cast<char*>("--benchmark_min_time=0.2")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    char** arguments = args.data();
    benchmark::Initialize(&count, arguments);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printf("\ncompressed stream over raw zlib, same member, same pieces (4 MiB out per run,\n"
           "shortest CPU time of the repetitions):\n");
    for(const char* data : {"text", "noise"}) {
        for(const char* piece : {"512", "16384"}) {
            const std::string args = std::string(data == std::string("text") ? "1" : "0") + "/" + piece;
            const auto ours = collector.times.find("BM_compress_stream/" + args);
            const auto zlib = collector.times.find("BM_zlib_inflate/" + args);
            if(ours == collector.times.end() || zlib == collector.times.end()) {
                continue;
            }
            printf("  %-5s in %5s-byte reads: stream %7.2f ms, zlib %7.2f ms, overhead %+6.1f %%\n", data,
                   piece, ours->second, zlib->second, (ours->second / zlib->second - 1.0) * 100.0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
