// Figures of tar extraction: a 20 MB ustar archive of 2,000 files in 40 folders, written by GNU tar,
// extracted by tar_archive_unpack_to from a simulated 256 MiB card (FAT32 main partition) onto the same
// card, in simulated and wall time; beside it the card bus's floor for the bytes moved and GNU tar
// extracting the same archive on the host.

#include "card_image.h"
#include "firmware.h"
#include "pellin.h"
#include "power_stand_in.h"
#include "storage.h"

#include "core/record.h"
#include "host_kernel.h"
#include "toolbox/tar/tar_archive.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 40;
constexpr int kFiles = 2000;
constexpr size_t kArchiveTarget = 20u << 20;

struct Figures {
    uint64_t sim_ns = 0;
    double wall_s = 0;
    bool ok = false;
    size_t archive_bytes = 0;
};
Figures figures;

int32_t bench_service(void*) {
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    TarArchive* archive = tar_archive_alloc(storage);
    const uint64_t sim_start = kern_time_ns();
    const auto wall_start = Clock::now();
    figures.ok = tar_archive_open(archive, "/ext/bench.tar", TarOpenModeRead) &&
                 tar_archive_unpack_to(archive, "/ext/out", nullptr);
    figures.sim_ns = kern_time_ns() - sim_start;
    figures.wall_s = std::chrono::duration<double>(Clock::now() - wall_start).count();
    tar_archive_free(archive);
    // Spot check: the last file is there with its size.
    File* file = storage_file_alloc(storage);
    char path[64];
    snprintf(path, sizeof(path), "/ext/out/folder_%02d/file_%04d.bin", (kFiles - 1) % kFolders, kFiles - 1);
    figures.ok = figures.ok && storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) &&
                 storage_file_size(file) > 0;
    storage_file_free(file);
    kern_end_run(KernExitNone);
}

double mb_per_s(size_t bytes, double seconds) {
    return seconds > 0 ? (double)bytes / seconds / 1e6 : 0;
}

} // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("bench-tar-" + std::to_string(getpid()));
    const fs::path source = folder / "src";
    // 2,000 files of sizes spread around 10 KiB (a few up to 40 KiB), text-like so that the card sees real
    // data; the sizes are scaled so that the archive comes to about 20 MB.
    std::mt19937 random(7);
    std::vector<size_t> sizes(kFiles);
    size_t total = 0;
    for(size_t& size : sizes) {
        size = 512 + random() % (random() % 8 == 0 ? 40000 : 16000);
        total += size;
    }
    std::string top_names;
    size_t payload = 0;
    for(int i = 0; i < kFiles; i++) {
        const size_t size = sizes[i] * (kArchiveTarget - kFiles * 1024) / total;
        char name[64];
        snprintf(name, sizeof(name), "folder_%02d/file_%04d.bin", i % kFolders, i);
        fs::create_directories((source / name).parent_path());
        std::string data(size, ' ');
        for(char& c : data) {
            c = static_cast<char>('a' + random() % 16);
        }
        std::ofstream(source / name, std::ios::binary) << data;
        payload += size;
    }
    for(int f = 0; f < kFolders; f++) {
        char name[32];
        snprintf(name, sizeof(name), " folder_%02d", f);
        top_names += name;
    }
    const fs::path archive = folder / "bench.tar";
    if(std::system(("cd " + source.string() + " && tar --format=ustar -cf " + archive.string() + top_names)
                       .c_str()) != 0) {
        fprintf(stderr, "GNU tar could not make the archive\n");
        return 1;
    }
    std::ifstream in(archive, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    figures.archive_bytes = bytes.size();

    const std::string image = card_path(folder.string());
    CardLayout layout;
    layout.size_bytes = 256ull << 20;
    layout.backup_bytes = 64ull << 20;
    std::string error;
    if(!card_make(image, layout, &error) || !card_write_file(image, "/ext/bench.tar", bytes)) {
        fprintf(stderr, "cannot prepare the card image: %s\n", error.c_str());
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
    if(!figures.ok) {
        fprintf(stderr, "the extraction failed\n");
        return 1;
    }

    // GNU tar on the host, the same archive, into a fresh folder (best of three).
    double gnu_s = -1;
    for(int round = 0; round < 3; round++) {
        const fs::path out = folder / ("gnu" + std::to_string(round));
        fs::create_directories(out);
        const auto start = Clock::now();
        const int status = std::system(("tar -xf " + archive.string() + " -C " + out.string()).c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if(status == 0 && (gnu_s < 0 || seconds < gnu_s)) {
            gnu_s = seconds;
        }
    }

    // The card moves every archive byte in and every file byte out over its 25 MB/s bus.
    const double bus_floor_s = (double)(figures.archive_bytes + payload) / 25e6;
    printf("tar extraction of %.1f MB (%d files in %d folders, %.1f MB of file data), ustar by GNU tar:\n",
           figures.archive_bytes / 1e6, kFiles, kFolders, payload / 1e6);
    printf("  tar_archive_unpack_to on a simulated 256 MiB card: %.2f s simulated (%.2f MB/s of archive), "
           "%.2f s wall (%.1f MB/s)\n",
           figures.sim_ns / 1e9, mb_per_s(figures.archive_bytes, figures.sim_ns / 1e9), figures.wall_s,
           mb_per_s(figures.archive_bytes, figures.wall_s));
    printf("  floor of the card bus for the bytes moved (%.1f MB at 25 MB/s): %.2f s; simulated time is "
           "%.1fx it\n",
           (figures.archive_bytes + payload) / 1e6, bus_floor_s, figures.sim_ns / 1e9 / bus_floor_s);
    if(gnu_s < 0) {
        printf("  reference, GNU tar -x on the host: not available\n");
    } else {
        printf(
            "  reference, GNU tar -x on the host file system: %.3f s wall (%.1f MB/s); ours takes %.1fx that "
            "wall time\n",
            gnu_s, mb_per_s(figures.archive_bytes, gnu_s), figures.wall_s / gnu_s);
    }
    fs::remove_all(folder);
    return 0;
}
