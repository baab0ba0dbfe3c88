#pragma once
// The judge of a sweep's case: a device folder after an interrupted run and the power-on that followed
// must hold what the same folder holds after the update ran without interruption (the reference): the
// same internal flash, the same co-processor images, the same folders and files on both card partitions
// (so the new resources are there and the old ones are gone), and no session file. Both partitions must
// also pass the file-system layer's own walk: they mount, every folder lists, every file reads back to its
// size, and the free-space count completes.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct SweepFolderState {
    bool has_flash = false;
    std::vector<uint8_t> flash;                         // flash.bin
    std::map<std::string, std::vector<uint8_t>> coproc; // coproc/<name>
    // Per partition (0: /bkp, 1: /ext): "/path" -> "folder" or "<size> bytes, crc32 <hex>".
    std::map<std::string, std::string> card[2];
    std::vector<std::string> problems; // what the walk of the card found
};

// Reads the folder's state. Uses physical drive 0 of the file-system layer: one call at a time.
SweepFolderState sweep_folder_read(const std::string& folder);

// What is wrong with `outcome` against `reference`, one line each (at most a few per kind); empty: the
// case converged.
std::vector<std::string> sweep_judge(const SweepFolderState& reference, const SweepFolderState& outcome);

// The card path of the update's session file, which a completed update deletes.
extern const char* const kSweepSessionFile;
