#pragma once
// The simulated device's folder. Every model whose state outlives a run (backup SRAM, OTP area, RTC, flash,
// SD card, ...) keeps one file there and writes it through on every change, so that the next run of the
// device, in this process or another, starts from what the last one left.
//
// Models load their file lazily, at their first use after their power-on call (the board's power-on makes
// them all, targets/host/startup/power_on.h): a new power-on sees only what reached the files.

#include <stddef.h>
#include <stdint.h>

#include <string>

// Makes `path` the device folder, creating it (and its parents) when missing. Misuse (empty path, a path
// that exists but is no folder, a folder that cannot be created) stops the host with a message.
void hostdev_set_folder(const char* path);
// The folder set last; empty while none was set.
const char* hostdev_get_folder(void);
// The full path of the file `name` in the device folder. Stops the host when no folder was set.
std::string hostdev_path(const char* name);

// Reads the whole file `name` of the device folder into `data` (`size` bytes). Returns how many bytes the
// file held (at most `size`); 0 when it does not exist. Bytes beyond the file's end are left untouched.
size_t hostdev_load(const char* name, void* data, size_t size);
// Replaces the file `name` with `size` bytes of `data`, atomically (a crash of the host never leaves half a
// file). Stops the host when the file cannot be written.
void hostdev_store(const char* name, const void* data, size_t size);

// Reports misuse of a model or a host failure on standard error and stops the host process.
[[noreturn]] void hostdev_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
