#pragma once
// Host folder listing, apart from the file-system library whose DIR type clashes with the C library's.

#include <string>
#include <vector>

// Names in a host folder without "." and ".."; false (errno set) when it cannot be read.
bool host_dir_list(const std::string& path, std::vector<std::string>* names);
