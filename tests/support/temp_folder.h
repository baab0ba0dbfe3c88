#pragma once
// Temporary folders of the tests, made under $TMPDIR and removed by the test that made them. A test binary
// that ends with one of them still there fails, naming the folder and the test that made it, and removes it.
//
// A death test of the "threadsafe" style runs its test again in a new process, which dies before its
// TearDown: what that process makes goes inside the first folder of the process that started it, and is
// removed with that one.

#include <string>

// A fresh folder "<prefix>-XXXXXX"; empty, with a failure, when none can be made.
std::string make_temp_folder(const char* prefix);
// Removes a folder of make_temp_folder with everything in it.
void remove_folder(const std::string& path);
