#include "sweep_fsck.h"

#include "sweep_copy.h"
#include "sweep_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* const kPartition[2] = {"/bkp", "/ext"};

// The checker's path in the usual places, "" when it is not installed.
std::string find_tool(const char* name) {
    for(const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + name;
        if(access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

bool sweep_fsck_available(void) {
    return !find_tool("fsck.exfat").empty() || !find_tool("fsck.fat").empty();
}

std::vector<std::string> sweep_fsck(const std::string& card_image, const std::string& scratch) {
    std::vector<std::string> out;
    const int fd = open(card_image.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) {
        return out; // the judge reports a card that does not open
    }
    uint8_t mbr[512];
    const bool have_mbr =
        pread(fd, mbr, sizeof(mbr), 0) == (ssize_t)sizeof(mbr) && mbr[510] == 0x55 && mbr[511] == 0xAA;
    for(int p = 0; have_mbr && p < 2; p++) {
        const uint8_t* entry = mbr + 446 + 16 * p;
        const uint64_t start = (uint64_t)le32(entry + 8) * 512, size = (uint64_t)le32(entry + 12) * 512;
        uint8_t boot[512];
        if(size == 0 || pread(fd, boot, sizeof(boot), (off_t)start) != (ssize_t)sizeof(boot)) {
            continue;
        }
        const std::string tool = find_tool(memcmp(boot + 3, "EXFAT   ", 8) == 0 ? "fsck.exfat" : "fsck.fat");
        if(tool.empty()) {
            continue;
        }
        const std::string volume = scratch + "/partition-" + std::to_string(p + 1) + ".img";
        const std::string report = scratch + "/fsck-" + std::to_string(p + 1) + ".txt";
        std::string error;
        if(!sweep_copy_range(fd, start, size, volume, &error)) {
            out.push_back(std::string(kPartition[p]) + ": cannot copy the partition for " + tool + ": " +
                          error);
            continue;
        }
        const int status = sweep_spawn({tool, "-n", volume}, report, report);
        std::error_code ec;
        fs::remove(volume, ec);
        if(status != 0) {
            out.push_back(std::string(kPartition[p]) + ": " + fs::path(tool).filename().string() +
                          " -n ends with status " + std::to_string(status) + " (" + report + ")");
        } else {
            fs::remove(report, ec);
        }
    }
    close(fd);
    return out;
}
