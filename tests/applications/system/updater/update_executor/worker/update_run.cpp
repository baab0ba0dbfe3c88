#include "update_run.h"

#include "fatfs/diskio.h"
#include "fatfs/ff.h"
#include "sdcard_image.h"

namespace update_run {

namespace {

void walk(const std::string& drive_path, const std::string& shown,
          std::vector<std::pair<std::string, Bytes>>* out) {
    DIR d;
    if(f_opendir(&d, drive_path.c_str()) != FR_OK) {
        return;
    }
    FILINFO fi;
    std::vector<std::pair<std::string, bool>> names;
    while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        names.emplace_back(fi.fname, (fi.fattrib & AM_DIR) != 0);
    }
    f_closedir(&d);
    std::sort(names.begin(), names.end());
    for(const auto& [name, is_dir] : names) {
        const std::string child = drive_path + "/" + name;
        if(is_dir) {
            out->emplace_back(shown + "/" + name + "/", Bytes{});
            walk(child, shown + "/" + name, out);
            continue;
        }
        FIL f;
        Bytes data;
        if(f_open(&f, child.c_str(), FA_READ) == FR_OK) {
            data.resize(f_size(&f));
            UINT got = 0;
            f_read(&f, data.data(), (UINT)data.size(), &got);
            data.resize(got);
            f_close(&f);
        }
        out->emplace_back(shown + "/" + name, data);
    }
}

} // namespace

std::vector<std::pair<std::string, Bytes>> card_files(const std::string& image) {
    std::vector<std::pair<std::string, Bytes>> out;
    SdcardImage* img = sdcard_image_alloc(image.c_str(), false);
    if(!img) {
        return out;
    }
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    sdcard_image_link(img, 0);
    FATFS fs;
    if(f_mount(&fs, "1:", 1) == FR_OK) {
        walk("1:", "/ext", &out);
        f_mount(nullptr, "1:", 0);
    }
    fatfs_unlink_driver(0);
    sdcard_image_free(img);
    return out;
}

bool card_remove(const std::string& image, const std::string& ext_path) {
    SdcardImage* img = sdcard_image_alloc(image.c_str(), true);
    if(!img) {
        return false;
    }
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    sdcard_image_link(img, 0);
    FATFS fs;
    bool ok = f_mount(&fs, "1:", 1) == FR_OK && f_unlink(("1:" + ext_path.substr(4)).c_str()) == FR_OK;
    f_mount(nullptr, "1:", 0);
    fatfs_unlink_driver(0);
    sdcard_image_free(img);
    return ok;
}

} // namespace update_run
