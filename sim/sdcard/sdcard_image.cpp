#include "sdcard_image.h"

#include "device.h"
#include "sdcard_model.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int sdcard_image_open(const std::string& path, uint64_t* blocks) {
    *blocks = 0;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if(fd < 0) {
        if(errno == ENOENT) {
            return -1; // empty slot
        }
        hostdev_fail("cannot open the card image %s: %s", path.c_str(), strerror(errno));
    }
    struct stat st;
    if(fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        hostdev_fail("the card image %s is not a regular file", path.c_str());
    }
    *blocks = (uint64_t)st.st_size / SDCARD_MODEL_BLOCK_SIZE;
    return fd;
}

void sdcard_image_read(int fd, uint64_t block, uint8_t* out) {
    const off_t offset = (off_t)(block * SDCARD_MODEL_BLOCK_SIZE);
    size_t done = 0;
    while(done < SDCARD_MODEL_BLOCK_SIZE) {
        ssize_t n = pread(fd, out + done, SDCARD_MODEL_BLOCK_SIZE - done, offset + (off_t)done);
        if(n < 0 && errno == EINTR) {
            continue;
        }
        if(n < 0) {
            hostdev_fail("cannot read the card image: %s", strerror(errno));
        }
        if(n == 0) {
            memset(out + done, 0, SDCARD_MODEL_BLOCK_SIZE - done); // past the end of a truncated file
            return;
        }
        done += (size_t)n;
    }
}

namespace {

bool all_zero(const uint8_t* data) {
    for(uint32_t i = 0; i < SDCARD_MODEL_BLOCK_SIZE; i++) {
        if(data[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

void sdcard_image_write(int fd, uint64_t block, const uint8_t* data) {
    if(all_zero(data)) {
        // Zeros over zeros change nothing; skipping them keeps the image's holes.
        uint8_t current[SDCARD_MODEL_BLOCK_SIZE];
        sdcard_image_read(fd, block, current);
        if(all_zero(current)) {
            return;
        }
    }
    const off_t offset = (off_t)(block * SDCARD_MODEL_BLOCK_SIZE);
    size_t done = 0;
    while(done < SDCARD_MODEL_BLOCK_SIZE) {
        ssize_t n = pwrite(fd, data + done, SDCARD_MODEL_BLOCK_SIZE - done, offset + (off_t)done);
        if(n < 0 && errno == EINTR) {
            continue;
        }
        if(n <= 0) {
            hostdev_fail("cannot write the card image: %s", strerror(errno));
        }
        done += (size_t)n;
    }
}
