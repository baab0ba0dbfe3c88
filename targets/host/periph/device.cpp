/*
 * Maps file names into one process-wide folder and loads or replaces whole files there.
 * hostdev_set_folder has to come first, because load and store get their path from hostdev_path,
 * which aborts while the folder is empty. The mutex guards only the folder string, not the files.
 */
#include "device.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::mutex folder_lock;
std::string folder;

} // namespace

void hostdev_fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("device: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    fflush(stderr);
    abort();
}

void hostdev_set_folder(const char* path) {
    if(path == nullptr || path[0] == '\0') {
        hostdev_fail("no device folder given");
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // This test decides, not the error code, which only supplies the message text.
    if(!std::filesystem::is_directory(path)) {
        hostdev_fail("cannot use %s as the device folder: %s", path,
                     error ? error.message().c_str() : "not a folder");
    }
    std::lock_guard<std::mutex> guard(folder_lock);
    folder = path;
}

const char* hostdev_get_folder(void) {
    std::lock_guard<std::mutex> guard(folder_lock);
    // Points into the shared string, so setting the folder again can invalidate it.
    return folder.c_str();
}

std::string hostdev_path(const char* name) {
    std::lock_guard<std::mutex> guard(folder_lock);
    if(folder.empty()) {
        hostdev_fail("no device folder set (wanted %s)", name);
    }
    return (std::filesystem::path(folder) / name).string();
}

size_t hostdev_load(const char* name, void* data, size_t size) {
    const std::string path = hostdev_path(name);
    FILE* file = fopen(path.c_str(), "rb");
    if(file == nullptr) {
        // A missing file is a normal first start; other open errors stop the host.
        if(errno == ENOENT) {
            return 0;
        }
        hostdev_fail("cannot read %s: %s", path.c_str(), strerror(errno));
    }
    const size_t got = fread(data, 1, size, file);
    // Must be asked before fclose ends the stream. A short read without an error is accepted.
    const bool failed = ferror(file) != 0;
    fclose(file);
    if(failed) {
        hostdev_fail("cannot read %s", path.c_str());
    }
    return got;
}

void hostdev_store(const char* name, const void* data, size_t size) {
    const std::string path = hostdev_path(name);
    // The new content goes to a neighbour in the same folder, so the final rename stays within one
    // file system and replaces the old file in one step.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) {
        hostdev_fail("cannot write %s: %s", temporary.c_str(), strerror(errno));
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // write may take only part of the data, so the loop continues from what was accepted and
    // retries after a signal.
    while(done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if(n < 0 && errno == EINTR) {
            continue;
        }
        if(n <= 0) {
            hostdev_fail("cannot write %s: %s", temporary.c_str(), strerror(errno));
        }
        done += (size_t)n;
    }
    // Checked before the rename, so that an error reported only at close leaves the old file in
    // place.
    if(close(fd) != 0) {
        hostdev_fail("cannot write %s: %s", temporary.c_str(), strerror(errno));
    }
    if(rename(temporary.c_str(), path.c_str()) != 0) {
        hostdev_fail("cannot replace %s: %s", path.c_str(), strerror(errno));
    }
}
