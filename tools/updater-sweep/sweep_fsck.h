#pragma once
// The outside file-system checkers on a card image's two partitions, where they are installed:
// `fsck.exfat -n` for an exFAT volume, `fsck.fat -n` for a FAT one (read-only checks). Each partition is
// first copied into a file of its own, its allocated extents only, since the checkers take a volume rather
// than a partition of a disk image.

#include <string>
#include <vector>

// Checks the partitions of `card_image` (1: /bkp, 2: /ext), using `scratch` (an existing folder) for the
// partition copies and the checkers' output, and removes what it made there. One line per partition a
// checker finds fault with, naming where its output is kept (`scratch`/fsck-<n>.txt); empty when both
// are clean or no checker is installed.
std::vector<std::string> sweep_fsck(const std::string& card_image, const std::string& scratch);

// Whether a checker for either file system is installed.
bool sweep_fsck_available(void);
