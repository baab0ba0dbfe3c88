// Figures of the storage service on a simulated 1 GiB card (FAT32 main partition): sequential write and read
// throughput through the storage API in simulated and wall time, against the bus's 25 MB/s, and the time
// to list a folder of 2,000 entries; beside them mtools reading the same image on the host.

#include "card_image.h"
#include "firmware.h"
#include "pellin.h"
#include "power_stand_in.h"
#include "storage.h"
#include "test_data.h"

#include "core/record.h"
#include "host_kernel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 16u << 20;
constexpr size_t kChunk = 64u << 10;
constexpr int kEntries = 2000;
constexpr int kExtraEntries = 20;

struct Span {
    uint64_t sim_ns;
    double wall_s;
};

struct Figures {
    Span write, read, create, list;
    size_t listed = 0;
    unsigned cluster_bytes = 0;
    bool ok = true;
};
Figures figures;

template <typename F> Span measure(F&& body) {
    const uint64_t sim_start = kern_time_ns();
    const auto wall_start = Clock::now();
    body();
    return {kern_time_ns() - sim_start, std::chrono::duration<double>(Clock::now() - wall_start).count()};
}

int32_t bench_service(void*) {
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    std::vector<uint8_t> chunk = test_pattern(kChunk, 1);
    SDInfo info;
    figures.ok &= storage_sd_info(storage, "/ext", &info) == FSE_OK && info.fs_type == FST_FAT32;
    figures.cluster_bytes = (unsigned)info.cluster_size * info.sector_size;
    File* file = storage_file_alloc(storage);
    figures.write = measure([&] {
        figures.ok &= storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        for(size_t done = 0; done < kFileBytes; done += kChunk) {
            figures.ok &= storage_file_write(file, chunk.data(), kChunk) == kChunk;
        }
        figures.ok &= storage_file_close(file);
    });
    figures.read = measure([&] {
        figures.ok &= storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        for(size_t done = 0; done < kFileBytes; done += kChunk) {
            figures.ok &= storage_file_read(file, chunk.data(), kChunk) == kChunk;
        }
        figures.ok &= storage_file_close(file);
    });
    // The folder already holds kEntries files (made on the host); a few more through the API show what a
    // new entry costs in a folder that size.
    figures.create = measure([&] {
        char path[64];
        for(int i = 0; i < kExtraEntries; i++) {
            snprintf(path, sizeof(path), "/ext/many/extra_%04d.txt", i);
            figures.ok &= storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_NEW);
            figures.ok &= storage_file_close(file);
        }
    });
    figures.list = measure([&] {
        figures.ok &= storage_dir_open(file, "/ext/many");
        FileInfo info;
        char name[64];
        while(storage_dir_read(file, &info, name, sizeof(name))) {
            figures.listed++;
        }
        storage_dir_close(file);
    });
    storage_file_free(file);
    kern_end_run(KernExitNone);
}

double mb_per_s(size_t bytes, double seconds) {
    return seconds > 0 ? (double)bytes / seconds / 1e6 : 0;
}

double wall_of(const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1").c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("bench-storage-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string image = card_path(folder.string());
    CardLayout layout;
    layout.size_bytes = 1ull << 30;
    layout.backup_bytes = 256ull << 20;
    std::string error;
    if(!card_make(image, layout, &error)) {
        fprintf(stderr, "cannot make the card image: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
    for(int i = 0; i < kEntries; i++) {
        char name[64];
        snprintf(name, sizeof(name), "/ext/many/entry_%04d.txt", i);
        entries.push_back({name, {}});
    }
    if(!card_write_files(image, entries)) {
        fprintf(stderr, "cannot fill the folder on the card image\n");
        return 1;
    }
    static const PellinInternalApplication services[] = {
        {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
        {power_stand_in_srv, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
        {bench_service, "Bench", "bench", 8192, PellinInternalApplicationFlagDefault},
    };
    pellin_set_tables(services, 3, nullptr, 0);
    FirmwareBootConfig config{};
    const std::string device = folder.string();
    config.device_folder = device.c_str();
    firmware_boot(&config);
    if(!figures.ok || figures.listed != (size_t)(kEntries + kExtraEntries)) {
        fprintf(stderr, "a storage operation failed (listed %zu entries)\n", figures.listed);
        return 1;
    }

    const double bus_floor_s = (double)kFileBytes / 25e6;
    printf("storage API, %zu MiB in %zu KiB requests on a simulated 1 GiB card (FAT32, %u-byte clusters):\n",
           kFileBytes >> 20, kChunk >> 10, figures.cluster_bytes);
    for(const auto& [what, span] :
        {std::pair<const char*, Span>{"write", figures.write}, {"read", figures.read}}) {
        printf("  %-5s simulated %7.2f MB/s (%.3f s; the 25 MB/s bus alone takes %.3f s), wall %8.1f MB/s\n",
               what, mb_per_s(kFileBytes, span.sim_ns / 1e9), span.sim_ns / 1e9, bus_floor_s,
               mb_per_s(kFileBytes, span.wall_s));
    }
    printf("  folder of %d entries: listing %.3f s simulated (%.4f s wall); one more entry costs %.1f ms "
           "simulated\n",
           kEntries, figures.list.sim_ns / 1e9, figures.list.wall_s,
           figures.create.sim_ns / 1e6 / kExtraEntries);

    // The host's mtools on the same image, for reference (wall time; no simulated card under them).
    const std::string at = image + "@@" + std::to_string(card_partitions(image).at(1).first * 512ull);
    const double mcopy_s = wall_of("mcopy -n -i " + at + " ::/big.bin " + (folder / "big.out").string());
    const double mdir_s = wall_of("mdir -i " + at + " ::/many");
    if(mcopy_s < 0 || mdir_s < 0) {
        printf("  mtools: not available (install mtools for the reference figures)\n");
    } else {
        printf(
            "  reference, mtools on the host: mcopy of the file %.1f MB/s wall (%.3f s), mdir of the folder "
            "%.4f s wall\n",
            mb_per_s(kFileBytes, mcopy_s), mcopy_s, mdir_s);
    }
    fs::remove_all(folder);
    return 0;
}
