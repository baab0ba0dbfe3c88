// Shared pieces of the sdcard commands.

#include "sdcard_cli.h"

#include <cerrno>
#include <cstring>

const char* fr_name(FRESULT r) {
    static const char* const names[] = {"FR_OK",
                                        "FR_DISK_ERR",
                                        "FR_INT_ERR",
                                        "FR_NOT_READY",
                                        "FR_NO_FILE",
                                        "FR_NO_PATH",
                                        "FR_INVALID_NAME",
                                        "FR_DENIED",
                                        "FR_EXIST",
                                        "FR_INVALID_OBJECT",
                                        "FR_WRITE_PROTECTED",
                                        "FR_INVALID_DRIVE",
                                        "FR_NOT_ENABLED",
                                        "FR_NO_FILESYSTEM",
                                        "FR_MKFS_ABORTED",
                                        "FR_TIMEOUT",
                                        "FR_LOCKED",
                                        "FR_NOT_ENOUGH_CORE",
                                        "FR_TOO_MANY_OPEN_FILES",
                                        "FR_INVALID_PARAMETER"};
    return (unsigned)r < sizeof(names) / sizeof(names[0]) ? names[r] : "FR_?";
}

const char* fr_text(FRESULT r) {
    switch(r) {
        case FR_OK:
            return "success";
        case FR_DISK_ERR:
            return "image read or write failed";
        case FR_INT_ERR:
            return "file system is damaged";
        case FR_NOT_READY:
            return "image not ready";
        case FR_NO_FILE:
            return "no such file or folder";
        case FR_NO_PATH:
            return "no such folder";
        case FR_INVALID_NAME:
            return "invalid name";
        case FR_DENIED:
            return "denied (folder not empty, read-only, full, or wrong type)";
        case FR_EXIST:
            return "already exists";
        case FR_WRITE_PROTECTED:
            return "image is read-only";
        case FR_NO_FILESYSTEM:
            return "no FAT or exFAT file system";
        case FR_MKFS_ABORTED:
            return "cannot format: partition too small or too large";
        default:
            return "file system error";
    }
}

[[noreturn]] void fail(const std::string& message) {
    throw Failure{message};
}

[[noreturn]] void fail_fr(const std::string& what, FRESULT r) {
    fail(what + ": " + fr_text(r) + " (" + fr_name(r) + ")");
}

[[noreturn]] void usage(const std::string& message) {
    throw UsageError{message};
}

Card::Card(const std::string& path, bool writable) : path_(path) {
    image_ = sdcard_image_alloc(path.c_str(), writable);
    if(!image_) {
        fail("cannot open image " + path + ": " + strerror(errno));
    }
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    sdcard_image_link(image_, 0);
}

Card::~Card() {
    for(int i = 0; i < FF_VOLUMES; i++) {
        if(mounted_[i]) {
            char drive[3] = {(char)('0' + i), ':', 0};
            f_mount(nullptr, drive, 0);
        }
    }
    sdcard_image_free(image_);
}

uint32_t Card::sectors() const {
    return sdcard_image_sectors(image_);
}

void Card::mount(int vol) {
    if(mounted_[vol]) {
        return;
    }
    char drive[3] = {(char)('0' + vol), ':', 0};
    FRESULT r = f_mount(&fs_[vol], drive, 1);
    if(r != FR_OK) {
        f_mount(nullptr, drive, 0);
        fail_fr(std::string("cannot mount ") + (vol ? "/ext" : "/bkp") + " of " + path_, r);
    }
    mounted_[vol] = true;
}

std::string ImagePath::drive_path() const {
    return std::string(1, (char)('0' + vol)) + ":/" + (rest.empty() ? "" : rest.substr(1));
}

ImagePath parse_image_path(const std::string& p) {
    ImagePath ip;
    ip.shown = p;
    std::string s = p;
    while(s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    if(s == "/" || s.empty()) {
        if(s.empty()) {
            usage("empty path inside the image");
        }
        ip.vol = -1;
        return ip;
    }
    std::string head = s.substr(0, 4);
    if((head != "/bkp" && head != "/ext") || (s.size() > 4 && s[4] != '/')) {
        usage("image paths start with /bkp or /ext: " + p);
    }
    ip.vol = head == "/bkp" ? 0 : 1;
    ip.rest = s.substr(4);
    // fold repeated separators
    std::string folded;
    for(char c : ip.rest) {
        if(c == '/' && !folded.empty() && folded.back() == '/') {
            continue;
        }
        folded += c;
    }
    if(folded == "/") {
        folded.clear();
    }
    ip.rest = folded;
    return ip;
}

std::string base_name(const std::string& p) {
    std::string s = p;
    while(s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    size_t k = s.find_last_of('/');
    return k == std::string::npos ? s : s.substr(k + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    if(!dir.empty() && dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

std::vector<FILINFO> list_dir(const std::string& drive_path, const std::string& shown) {
    DIR dir;
    FRESULT r = f_opendir(&dir, drive_path.c_str());
    if(r != FR_OK) {
        fail_fr("cannot open folder " + shown, r);
    }
    std::vector<FILINFO> out;
    for(;;) {
        FILINFO fi;
        r = f_readdir(&dir, &fi);
        if(r != FR_OK) {
            f_closedir(&dir);
            fail_fr("cannot read folder " + shown, r);
        }
        if(!fi.fname[0]) {
            break;
        }
        out.push_back(fi);
    }
    f_closedir(&dir);
    return out;
}
