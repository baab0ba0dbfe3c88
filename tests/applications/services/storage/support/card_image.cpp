#include "card_image.h"

#include "fatfs/diskio.h"
#include "sdcard_image.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Links the image as physical drive 0 and mounts both partitions for the life of the object.
class ImageSession {
  public:
    ImageSession(const std::string& path, bool writable) {
        image_ = sdcard_image_alloc(path.c_str(), writable);
        if(image_) {
            sdcard_image_link(image_, 0);
            f_mount(&fs_[0], "0:", 0);
            f_mount(&fs_[1], "1:", 0);
        }
    }
    ~ImageSession() {
        if(image_) {
            f_mount(nullptr, "0:", 0);
            f_mount(nullptr, "1:", 0);
            fatfs_unlink_driver(0);
            sdcard_image_free(image_);
        }
    }
    bool ok() const {
        return image_ != nullptr;
    }

  private:
    SdcardImage* image_ = nullptr;
    FATFS fs_[2];
};

// "/ext/a/b" -> "1:/a/b"
std::string volume_path(const std::string& file) {
    const std::string rest = file.size() > 4 ? file.substr(4) : "/";
    return (file.compare(0, 4, "/bkp") == 0 ? "0:" : "1:") + rest;
}

} // namespace

std::string card_path(const std::string& device_folder) {
    return device_folder + "/card.img";
}

bool card_make(const std::string& path, const CardLayout& layout, std::string* error) {
    auto fail = [&](const std::string& what, int code) {
        if(error) {
            *error = what + " failed: " + std::to_string(code);
        }
        return false;
    };
    SdcardImage* created = sdcard_image_create(path.c_str(), layout.size_bytes);
    if(!created) {
        return fail("creating " + path, errno);
    }
    sdcard_image_free(created);
    if(layout.backup_bytes == 0) {
        return true;
    }
    ImageSession session(path, true);
    if(!session.ok()) {
        return fail("opening " + path, errno);
    }
    const LBA_t table[4] = {(LBA_t)(layout.backup_bytes / 512), 100, 0, 0};
    BYTE work[512];
    FRESULT r = f_fdisk(0, table, work);
    if(r != FR_OK) {
        return fail("f_fdisk", r);
    }
    if(layout.backup_format) {
        MKFS_PARM opt = {layout.backup_format, 0, 0, 0, 0};
        if((r = f_mkfs("0:", &opt, work, sizeof(work))) != FR_OK) {
            return fail("f_mkfs 0:", r);
        }
    }
    if(layout.main_format) {
        MKFS_PARM opt = {layout.main_format, 0, 0, 0, layout.main_cluster_bytes};
        if((r = f_mkfs("1:", &opt, work, sizeof(work))) != FR_OK) {
            return fail("f_mkfs 1:", r);
        }
    }
    return true;
}

namespace {

bool write_one(const std::string& file, const std::vector<uint8_t>& data) {
    const std::string path = volume_path(file);
    for(size_t slash = path.find('/', 3); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        f_mkdir(path.substr(0, slash).c_str()); // the parents; those that exist stay
    }
    FIL fil;
    if(f_open(&fil, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT done = 0;
    FRESULT r = data.empty() ? FR_OK : f_write(&fil, data.data(), (UINT)data.size(), &done);
    FRESULT c = f_close(&fil);
    return r == FR_OK && c == FR_OK && done == data.size();
}

} // namespace

bool card_write_file(const std::string& image, const std::string& file, const std::vector<uint8_t>& data) {
    ImageSession session(image, true);
    return session.ok() && write_one(file, data);
}

bool card_write_files(const std::string& image,
                      const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    ImageSession session(image, true);
    if(!session.ok()) {
        return false;
    }
    for(const auto& [file, data] : files) {
        if(!write_one(file, data)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<uint8_t>> card_read_file(const std::string& image, const std::string& file) {
    ImageSession session(image, false);
    if(!session.ok()) {
        return std::nullopt;
    }
    FIL fil;
    if(f_open(&fil, volume_path(file).c_str(), FA_READ) != FR_OK) {
        return std::nullopt;
    }
    std::vector<uint8_t> data((size_t)f_size(&fil));
    UINT done = 0;
    FRESULT r = data.empty() ? FR_OK : f_read(&fil, data.data(), (UINT)data.size(), &done);
    f_close(&fil);
    if(r != FR_OK || done != data.size()) {
        return std::nullopt;
    }
    return data;
}

std::optional<uint32_t> card_file_first_sector(const std::string& image, const std::string& file) {
    ImageSession session(image, false);
    if(!session.ok()) {
        return std::nullopt;
    }
    FIL fil;
    if(f_open(&fil, volume_path(file).c_str(), FA_READ) != FR_OK) {
        return std::nullopt;
    }
    std::optional<uint32_t> sector;
    if(fil.obj.sclust >= 2) {
        FATFS* fs = fil.obj.fs;
        sector = (uint32_t)(fs->database + (LBA_t)(fil.obj.sclust - 2) * fs->csize);
    }
    f_close(&fil);
    return sector;
}

std::vector<std::pair<uint32_t, uint32_t>> card_partitions(const std::string& image) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    std::ifstream in(image, std::ios::binary);
    uint8_t mbr[512] = {};
    in.read(reinterpret_cast<char*>(mbr), sizeof(mbr));
    if(!in || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        return out;
    }
    for(int i = 0; i < 4; i++) {
        const uint8_t* e = mbr + 446 + 16 * i;
        uint32_t start, count;
        memcpy(&start, e + 8, 4);
        memcpy(&count, e + 12, 4);
        if(e[4] != 0 && count != 0) {
            out.emplace_back(start, count);
        }
    }
    return out;
}

std::optional<uint32_t> card_fat_sector(const std::string& image, int partition) {
    ImageSession session(image, false);
    if(!session.ok()) {
        return std::nullopt;
    }
    DWORD free_clusters;
    FATFS* fs;
    const std::string drive = partition == 0 ? "0:" : "1:";
    if(f_getfree(drive.c_str(), &free_clusters, &fs) != FR_OK) {
        return std::nullopt;
    }
    return (uint32_t)fs->fatbase;
}

BYTE card_fs_type(const std::string& image, int partition) {
    ImageSession session(image, false);
    if(!session.ok()) {
        return 0;
    }
    DWORD free_clusters;
    FATFS* fs;
    const std::string drive = partition == 0 ? "0:" : "1:";
    return f_getfree(drive.c_str(), &free_clusters, &fs) == FR_OK ? fs->fs_type : 0;
}

uint64_t card_total_bytes(const std::string& image, int partition) {
    ImageSession session(image, false);
    if(!session.ok()) {
        return 0;
    }
    DWORD free_clusters;
    FATFS* fs;
    const std::string drive = partition == 0 ? "0:" : "1:";
    if(f_getfree(drive.c_str(), &free_clusters, &fs) != FR_OK) {
        return 0;
    }
    return (uint64_t)(fs->n_fatent - 2) * fs->csize * 512;
}
