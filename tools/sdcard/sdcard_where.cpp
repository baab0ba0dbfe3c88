// sdcard where: the card sectors that hold a file's data, for aiming the card faults of updater-sim at
// them (card-read-error=B and card-write-error=B number the card's 512-byte blocks from the image's start).

#include "sdcard_cli.h"

#include <cstdio>

namespace {

struct SectorRun {
    uint64_t first;
    uint64_t last;
};

// The sectors of the open file's data, in file order: its clusters, found by seeking into each one, with
// the last cluster cut at the file's end. The volume's data area (`database`) is counted from sector 0 of
// the image, since the volume's offset inside the partition table is part of it.
std::vector<SectorRun> data_sectors(FIL* f, const std::string& shown) {
    FATFS* fs = f->obj.fs;
    const uint64_t cluster_bytes = (uint64_t)fs->csize * 512;
    const uint64_t size = f_size(f);
    std::vector<SectorRun> runs;
    for(uint64_t offset = 0; offset < size; offset += cluster_bytes) {
        // A position inside the cluster: the file then holds that cluster as its current one.
        const FRESULT r = f_lseek(f, offset + 1);
        if(r != FR_OK) {
            fail_fr("cannot follow the clusters of " + shown, r);
        }
        if(f->clust < 2 || f->clust >= fs->n_fatent) {
            fail(shown + ": cluster " + std::to_string(f->clust) + " is outside the volume");
        }
        const uint64_t in_cluster = size - offset < cluster_bytes ? (size - offset + 511) / 512 : fs->csize;
        const uint64_t first = (uint64_t)fs->database + (uint64_t)(f->clust - 2) * fs->csize;
        if(!runs.empty() && runs.back().last + 1 == first) {
            runs.back().last = first + in_cluster - 1;
        } else {
            runs.push_back({first, first + in_cluster - 1});
        }
    }
    return runs;
}

} // namespace

int cmd_where(const std::vector<std::string>& args) {
    if(args.size() != 2) {
        usage("where takes IMAGE PATH");
    }
    Card card(args[0], false);
    const ImagePath ip = parse_image_path(args[1]);
    if(ip.vol < 0 || ip.rest.empty()) {
        fail(ip.shown + " is a folder");
    }
    card.mount(ip.vol);
    FILINFO fi;
    FRESULT r = f_stat(ip.drive_path().c_str(), &fi);
    if(r != FR_OK) {
        fail_fr(ip.shown, r);
    }
    if(fi.fattrib & AM_DIR) {
        fail(ip.shown + " is a folder");
    }
    FIL f;
    r = f_open(&f, ip.drive_path().c_str(), FA_READ);
    if(r != FR_OK) {
        fail_fr("cannot open " + ip.shown, r);
    }
    std::vector<SectorRun> runs;
    try {
        runs = data_sectors(&f, ip.shown);
    } catch(...) {
        f_close(&f);
        throw;
    }
    f_close(&f);
    for(const SectorRun& run : runs) {
        if(run.first == run.last) {
            printf("%llu\n", (unsigned long long)run.first);
        } else {
            printf("%llu-%llu\n", (unsigned long long)run.first, (unsigned long long)run.last);
        }
    }
    return 0;
}
