#pragma once
// Card images for the storage tests, made and inspected on the host with the FAT layer over the image file
// (outside any simulated run).

#include "fatfs/ff.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CardLayout {
    uint64_t size_bytes = 64ull << 20;
    // 0: no partition table (a blank card).
    uint64_t backup_bytes = 16ull << 20;
    // FM_ bits for each partition's file system; 0 leaves the partition unformatted.
    BYTE backup_format = FM_FAT;
    BYTE main_format = FM_FAT32;
    // Cluster size in bytes (0: the FAT layer's choice).
    DWORD main_cluster_bytes = 0;
};

// Creates (or replaces) the sparse image at `path`; false with a reason in `error`.
bool card_make(const std::string& path, const CardLayout& layout, std::string* error = nullptr);
// "<folder>/card.img"
std::string card_path(const std::string& device_folder);

// Host access to a file of an image; `file` is "/bkp/..." or "/ext/...".
bool card_write_file(const std::string& image, const std::string& file, const std::vector<uint8_t>& data);
// Many files in one go (parents are created); false at the first that fails.
bool card_write_files(const std::string& image,
                      const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);
std::optional<std::vector<uint8_t>> card_read_file(const std::string& image, const std::string& file);
// The first sector (of the whole card) that holds the file's data.
std::optional<uint32_t> card_file_first_sector(const std::string& image, const std::string& file);
// Sectors of the partition table's entries (start, count), in table order.
std::vector<std::pair<uint32_t, uint32_t>> card_partitions(const std::string& image);
// Total bytes of a partition's file system as the storage reports them, 0 when it does not mount.
uint64_t card_total_bytes(const std::string& image, int partition);
// The first sector (of the whole card) of a partition's FAT.
std::optional<uint32_t> card_fat_sector(const std::string& image, int partition);
// The file system type of a partition (FS_FAT12 ... FS_EXFAT), 0 when it does not mount.
BYTE card_fs_type(const std::string& image, int partition);
