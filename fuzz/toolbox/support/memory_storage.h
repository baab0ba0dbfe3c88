#pragma once
// A storage in memory for the fuzz harnesses: the file calls of the storage API over a map of paths to
// bytes, and the "storage" record, so that the readers of the update's files run at fuzzing speed
// without a simulated device.

#include "storage.h"

#include <map>
#include <string>
#include <vector>

// The files, by path; the harness fills and inspects them between runs.
std::map<std::string, std::vector<uint8_t>>& memory_storage_files(void);
// Files that are open now (every open file must be closed by the code under test).
int memory_storage_open_count(void);
