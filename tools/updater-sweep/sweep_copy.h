#pragma once
// Copies of a device folder for the runs of a sweep. The card image is a 1 GiB file of which only a few
// MiB hold data: a copy shares the source's blocks where the file system can (a reflink), and otherwise
// copies only the allocated extents and leaves the holes as holes, so every copy costs what the card holds.

#include <stdint.h>

#include <string>

// Copies the folder `from` to `to` (which must not exist yet), files and subfolders. False with a reason.
bool sweep_copy_folder(const std::string& from, const std::string& to, std::string* error);

// Copies `size` bytes of the open file `from` at `offset` into a new file `to` (created or replaced), its
// data extents only.
bool sweep_copy_range(int from, uint64_t offset, uint64_t size, const std::string& to, std::string* error);

// Copies one regular file the same way; `to` is created or replaced.
bool sweep_copy_file(const std::string& from, const std::string& to, std::string* error);
