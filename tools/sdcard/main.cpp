// sdcard: makes, inspects and edits SD card images with the firmware's own file-system layer.

#include "fatfs/diskio.h"
#include "fatfs/ff.h"
#include "host_dir.h"
#include "sdcard_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: sdcard COMMAND ...\n"
    "\n"
    "Makes, inspects and edits SD card images (a file holding the whole card, such as a dd dump).\n"
    "Inside an image, /bkp is partition 1 (the backup partition) and /ext is partition 2.\n"
    "\n"
    "Commands:\n"
    "  mkimage IMAGE --size SIZE [--exfat | --fat32 | --fat] [--backup SIZE]\n"
    "      Creates a sparse image with an MBR and two partitions: /bkp (256 MiB unless --backup\n"
    "      says otherwise) and /ext (the rest). Both get exFAT (the default, as the device makes\n"
    "      them), FAT32, or with --fat the FAT type that suits each size. SIZE is in bytes, or\n"
    "      with a suffix K, M, G (KiB, MiB, GiB).\n"
    "  info IMAGE                 partitions, file systems, labels, free space\n"
    "  ls IMAGE [PATH]            lists a folder (or shows one file); PATH defaults to /\n"
    "  cat IMAGE PATH             writes a file of the image to standard output\n"
    "  cp SRC... DST              copies files and folders (folders with their contents)\n"
    "      between the host and an image; the image side is written IMAGE:/bkp/... or\n"
    "      IMAGE:/ext/...; when DST is an existing folder the sources go into it\n"
    "  rm [-r] IMAGE PATH...      removes files; folders need -r (removes their contents too)\n"
    "  mkdir [-p] IMAGE PATH...   creates folders; -p creates missing parents, existing is fine\n"
    "  label IMAGE PATH [LABEL]   shows or sets the volume label of /bkp or /ext\n"
    "\n"
    "Exit status: 0 success, 1 failure (with a message on standard error), 2 bad usage.\n";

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

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) {
    throw Failure{message};
}

[[noreturn]] void fail_fr(const std::string& what, FRESULT r) {
    fail(what + ": " + fr_text(r) + " (" + fr_name(r) + ")");
}

struct UsageError {
    std::string message;
};

[[noreturn]] void usage(const std::string& message) {
    throw UsageError{message};
}

// The open image and its two volumes.
class Card {
  public:
    Card(const std::string& path, bool writable) : path_(path) {
        image_ = sdcard_image_alloc(path.c_str(), writable);
        if(!image_) {
            fail("cannot open image " + path + ": " + strerror(errno));
        }
        VolToPart[0] = {0, 1};
        VolToPart[1] = {0, 2};
        sdcard_image_link(image_, 0);
    }
    ~Card() {
        for(int i = 0; i < FF_VOLUMES; i++) {
            if(mounted_[i]) {
                char drive[3] = {(char)('0' + i), ':', 0};
                f_mount(nullptr, drive, 0);
            }
        }
        sdcard_image_free(image_);
    }
    uint32_t sectors() const {
        return sdcard_image_sectors(image_);
    }
    // Mounts the volume of /bkp (0) or /ext (1).
    void mount(int vol) {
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
    FATFS& fs(int vol) {
        return fs_[vol];
    }

  private:
    std::string path_;
    SdcardImage* image_ = nullptr;
    FATFS fs_[FF_VOLUMES];
    bool mounted_[FF_VOLUMES] = {false, false};
};

// A path inside the image: "/", "/bkp[/...]" or "/ext[/...]".
struct ImagePath {
    int vol;          // -1: the image root
    std::string rest; // "" or "/a/b"
    std::string shown;
    std::string drive_path() const {
        return std::string(1, (char)('0' + vol)) + ":/" + (rest.empty() ? "" : rest.substr(1));
    }
};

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

DWORD host_clock() {
    time_t now = time(nullptr);
    const char* sde = getenv("SOURCE_DATE_EPOCH");
    struct tm tm;
    if(sde && *sde) {
        now = (time_t)strtoll(sde, nullptr, 10);
        gmtime_r(&now, &tm);
    } else {
        localtime_r(&now, &tm);
    }
    if(tm.tm_year < 80) {
        return (1u << 21) | (1u << 16);
    }
    return ((DWORD)(tm.tm_year - 80) << 25) | ((DWORD)(tm.tm_mon + 1) << 21) | ((DWORD)tm.tm_mday << 16) |
           ((DWORD)tm.tm_hour << 11) | ((DWORD)tm.tm_min << 5) | ((DWORD)tm.tm_sec / 2);
}

uint64_t parse_size(const std::string& s) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    if(errno || end == s.c_str()) {
        usage("bad size: " + s);
    }
    std::string suffix = end;
    uint64_t mul = 1;
    if(suffix == "" || suffix == "B") {
        mul = 1;
    } else if(suffix == "K" || suffix == "KiB" || suffix == "k") {
        mul = 1ull << 10;
    } else if(suffix == "M" || suffix == "MiB") {
        mul = 1ull << 20;
    } else if(suffix == "G" || suffix == "GiB") {
        mul = 1ull << 30;
    } else {
        usage("bad size suffix: " + s);
    }
    return v * mul;
}

const char* fs_name(BYTE t) {
    switch(t) {
        case FS_FAT12:
            return "FAT12";
        case FS_FAT16:
            return "FAT16";
        case FS_FAT32:
            return "FAT32";
        case FS_EXFAT:
            return "exFAT";
        default:
            return "unknown";
    }
}

// ---- commands

int cmd_mkimage(const std::vector<std::string>& args) {
    std::string image;
    uint64_t size = 0, backup = 256ull << 20;
    BYTE fmt = FM_EXFAT;
    for(size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if(a == "--size" || a == "--backup") {
            if(i + 1 >= args.size()) {
                usage(a + " needs a value");
            }
            (a == "--size" ? size : backup) = parse_size(args[++i]);
        } else if(a == "--exfat") {
            fmt = FM_EXFAT;
        } else if(a == "--fat32") {
            fmt = FM_FAT32;
        } else if(a == "--fat") {
            fmt = FM_FAT | FM_FAT32;
        } else if(!a.empty() && a[0] == '-') {
            usage("unknown option " + a);
        } else if(image.empty()) {
            image = a;
        } else {
            usage("mkimage takes one image");
        }
    }
    if(image.empty() || size == 0) {
        usage("mkimage needs IMAGE and --size SIZE");
    }
    if(size % 512 || backup % 512 || backup == 0) {
        usage("sizes must be multiples of 512 bytes");
    }
    if(size / 512 > 0xFFFFFFFFull) {
        usage("image too large for an MBR partition table");
    }
    if(size <= backup + (2ull << 20)) {
        fail("image of " + std::to_string(size) +
             " bytes leaves no room for /ext after a backup partition of " + std::to_string(backup) +
             " bytes");
    }
    SdcardImage* img = sdcard_image_create(image.c_str(), size);
    if(!img) {
        fail("cannot create image " + image + ": " + strerror(errno));
    }
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    sdcard_image_link(img, 0);
    BYTE work[64 * 512];
    LBA_t plist[] = {(LBA_t)(backup / 512), (LBA_t)(size / 512), 0};
    FRESULT r = f_fdisk(0, plist, work);
    if(r != FR_OK) {
        sdcard_image_free(img);
        fail_fr("partitioning " + image, r);
    }
    MKFS_PARM opt = {fmt, 1, 0, 0, 0};
    const char* drives[] = {"0:", "1:"};
    const char* names[] = {"/bkp", "/ext"};
    for(int i = 0; i < 2; i++) {
        r = f_mkfs(drives[i], &opt, work, sizeof(work));
        if(r != FR_OK) {
            sdcard_image_free(img);
            fail_fr(std::string("formatting ") + names[i] + " of " + image, r);
        }
    }
    sdcard_image_free(img);
    return 0;
}

int cmd_info(const std::vector<std::string>& args) {
    if(args.size() != 1) {
        usage("info takes IMAGE");
    }
    Card card(args[0], false);
    uint64_t sectors = card.sectors();
    printf("image: %s, %llu bytes (%llu sectors)\n", args[0].c_str(), (unsigned long long)(sectors * 512),
           (unsigned long long)sectors);
    BYTE mbr[512];
    if(sectors == 0 || disk_read(0, mbr, 0, 1) != RES_OK) {
        fail("cannot read the first sector of " + args[0]);
    }
    if(mbr[510] != 0x55 || mbr[511] != 0xAA) {
        printf("no partition table\n");
        return 0;
    }
    for(int i = 0; i < 4; i++) {
        const BYTE* e = mbr + 446 + 16 * i;
        uint32_t start = e[8] | (e[9] << 8) | (e[10] << 16) | ((uint32_t)e[11] << 24);
        uint32_t count = e[12] | (e[13] << 8) | (e[14] << 16) | ((uint32_t)e[15] << 24);
        if(e[4] == 0 || count == 0) {
            continue;
        }
        printf("partition %d: start %u, %u sectors (%llu MiB), type 0x%02X\n", i + 1, start, count,
               (unsigned long long)count * 512 >> 20, e[4]);
        if(i > 1) {
            continue;
        }
        char drive[3] = {(char)('0' + i), ':', 0};
        FATFS fs;
        FRESULT r = f_mount(&fs, drive, 1);
        if(r != FR_OK) {
            printf("  %s: %s (%s)\n", i ? "/ext" : "/bkp", fr_text(r), fr_name(r));
            f_mount(nullptr, drive, 0);
            continue;
        }
        char label[34] = "";
        DWORD vsn = 0, nfree = 0;
        FATFS* pfs = nullptr;
        f_getlabel(drive, label, &vsn);
        r = f_getfree(drive, &nfree, &pfs);
        uint64_t csz = (uint64_t)fs.csize * 512;
        uint64_t total = (uint64_t)(fs.n_fatent - 2) * csz;
        printf(
            "  %s: %s, label \"%s\", serial %04X-%04X, cluster %llu bytes, %u clusters, total %llu KiB, free "
            "%llu KiB\n",
            i ? "/ext" : "/bkp", fs_name(fs.fs_type), label, (unsigned)(vsn >> 16), (unsigned)(vsn & 0xFFFF),
            (unsigned long long)csz, (unsigned)(fs.n_fatent - 2), (unsigned long long)(total >> 10),
            r == FR_OK ? (unsigned long long)(nfree * csz >> 10) : 0ull);
        f_mount(nullptr, drive, 0);
    }
    return 0;
}

void print_entry(const FILINFO& fi) {
    char size[24];
    if(fi.fattrib & AM_DIR) {
        snprintf(size, sizeof(size), "-");
    } else {
        snprintf(size, sizeof(size), "%llu", (unsigned long long)fi.fsize);
    }
    printf("%c %12s %04u-%02u-%02u %02u:%02u %s\n", (fi.fattrib & AM_DIR) ? 'd' : '-', size,
           1980 + (fi.fdate >> 9), (fi.fdate >> 5) & 15, fi.fdate & 31, fi.ftime >> 11, (fi.ftime >> 5) & 63,
           fi.fname);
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

int cmd_ls(const std::vector<std::string>& args) {
    if(args.empty() || args.size() > 2) {
        usage("ls takes IMAGE [PATH]");
    }
    Card card(args[0], false);
    ImagePath ip = parse_image_path(args.size() > 1 ? args[1] : "/");
    if(ip.vol < 0) {
        printf("d %12s %s %s\n", "-", "-", "bkp");
        printf("d %12s %s %s\n", "-", "-", "ext");
        return 0;
    }
    card.mount(ip.vol);
    if(!ip.rest.empty()) {
        FILINFO fi;
        FRESULT r = f_stat(ip.drive_path().c_str(), &fi);
        if(r != FR_OK) {
            fail_fr(ip.shown, r);
        }
        if(!(fi.fattrib & AM_DIR)) {
            print_entry(fi);
            return 0;
        }
    }
    for(const FILINFO& fi : list_dir(ip.drive_path(), ip.shown)) {
        print_entry(fi);
    }
    return 0;
}

int cmd_cat(const std::vector<std::string>& args) {
    if(args.size() != 2) {
        usage("cat takes IMAGE PATH");
    }
    Card card(args[0], false);
    ImagePath ip = parse_image_path(args[1]);
    if(ip.vol < 0) {
        fail(ip.shown + " is a folder");
    }
    card.mount(ip.vol);
    FIL f;
    FRESULT r = f_open(&f, ip.drive_path().c_str(), FA_READ);
    if(r != FR_OK) {
        fail_fr("cannot open " + ip.shown, r);
    }
    static BYTE buf[65536];
    for(;;) {
        UINT br;
        r = f_read(&f, buf, sizeof(buf), &br);
        if(r != FR_OK) {
            f_close(&f);
            fail_fr("cannot read " + ip.shown, r);
        }
        if(br == 0) {
            break;
        }
        if(fwrite(buf, 1, br, stdout) != br) {
            f_close(&f);
            fail("cannot write to standard output");
        }
    }
    f_close(&f);
    return fflush(stdout) == 0 ? 0 : 1;
}

// One side of a copy.
struct Endpoint {
    bool in_image;
    std::string host; // host path
    ImagePath img;    // image path
};

bool split_image_arg(const std::string& a, std::string* image, std::string* inner) {
    for(size_t k = a.size(); k-- > 0;) {
        if(a[k] != ':') {
            continue;
        }
        std::string rest = a.substr(k + 1);
        if(rest.rfind("/bkp", 0) == 0 || rest.rfind("/ext", 0) == 0 || rest == "/") {
            if(rest.size() == 1 || rest.size() == 4 || rest[4] == '/') {
                *image = a.substr(0, k);
                *inner = rest;
                return !image->empty();
            }
        }
    }
    return false;
}

enum class Kind { Missing, File, Folder };

Kind host_kind(const std::string& p) {
    struct stat st;
    if(stat(p.c_str(), &st) != 0) {
        return Kind::Missing;
    }
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

Kind image_kind(Card& card, const ImagePath& ip) {
    if(ip.vol < 0) {
        return Kind::Folder;
    }
    card.mount(ip.vol);
    if(ip.rest.empty()) {
        return Kind::Folder;
    }
    FILINFO fi;
    FRESULT r = f_stat(ip.drive_path().c_str(), &fi);
    if(r == FR_NO_FILE) {
        return Kind::Missing;
    }
    if(r != FR_OK) {
        fail_fr(ip.shown, r);
    }
    return (fi.fattrib & AM_DIR) ? Kind::Folder : Kind::File;
}

Kind kind_of(Card* card, const Endpoint& e) {
    return e.in_image ? image_kind(*card, e.img) : host_kind(e.host);
}

Endpoint child(const Endpoint& e, const std::string& name) {
    Endpoint c = e;
    if(e.in_image) {
        c.img.rest = e.img.rest + "/" + name;
        c.img.shown = join(e.img.shown, name);
    } else {
        c.host = join(e.host, name);
    }
    return c;
}

std::string shown(const Endpoint& e) {
    return e.in_image ? e.img.shown : e.host;
}

void make_folder(Card* card, const Endpoint& e) {
    if(e.in_image) {
        if(e.img.vol < 0 || e.img.rest.empty()) {
            return;
        }
        FRESULT r = f_mkdir(e.img.drive_path().c_str());
        if(r != FR_OK && !(r == FR_EXIST && image_kind(*card, e.img) == Kind::Folder)) {
            fail_fr("cannot create folder " + e.img.shown, r);
        }
    } else if(mkdir(e.host.c_str(), 0755) != 0 && !(errno == EEXIST && host_kind(e.host) == Kind::Folder)) {
        fail("cannot create folder " + e.host + ": " + strerror(errno));
    }
}

std::vector<std::string> folder_names(const Endpoint& e) {
    std::vector<std::string> names;
    if(e.in_image) {
        for(const FILINFO& fi : list_dir(e.img.drive_path(), e.img.shown)) {
            names.push_back(fi.fname);
        }
    } else {
        if(!host_dir_list(e.host, &names)) {
            fail("cannot open folder " + e.host + ": " + strerror(errno));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void copy_file(const Endpoint& src, const Endpoint& dst) {
    static BYTE buf[65536];
    FILE* hin = nullptr;
    FILE* hout = nullptr;
    FIL fin, fout;
    FRESULT r;
    if(src.in_image) {
        r = f_open(&fin, src.img.drive_path().c_str(), FA_READ);
        if(r != FR_OK) {
            fail_fr("cannot open " + src.img.shown, r);
        }
    } else if(!(hin = fopen(src.host.c_str(), "rb"))) {
        fail("cannot open " + src.host + ": " + strerror(errno));
    }
    if(dst.in_image) {
        r = f_open(&fout, dst.img.drive_path().c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if(r != FR_OK) {
            fail_fr("cannot create " + dst.img.shown, r);
        }
    } else if(!(hout = fopen(dst.host.c_str(), "wb"))) {
        fail("cannot create " + dst.host + ": " + strerror(errno));
    }
    std::string error;
    for(;;) {
        size_t n;
        if(src.in_image) {
            UINT br;
            r = f_read(&fin, buf, sizeof(buf), &br);
            if(r != FR_OK) {
                error = "cannot read " + src.img.shown + ": " + fr_text(r) + " (" + fr_name(r) + ")";
                break;
            }
            n = br;
        } else {
            n = fread(buf, 1, sizeof(buf), hin);
            if(ferror(hin)) {
                error = "cannot read " + src.host;
                break;
            }
        }
        if(n == 0) {
            break;
        }
        if(dst.in_image) {
            UINT bw;
            r = f_write(&fout, buf, (UINT)n, &bw);
            if(r != FR_OK) {
                error = "cannot write " + dst.img.shown + ": " + fr_text(r) + " (" + fr_name(r) + ")";
                break;
            }
            if(bw < n) {
                error = "cannot write " + dst.img.shown + ": the volume is full";
                break;
            }
        } else if(fwrite(buf, 1, n, hout) != n) {
            error = "cannot write " + dst.host + ": " + strerror(errno);
            break;
        }
    }
    if(src.in_image) {
        f_close(&fin);
    } else {
        fclose(hin);
    }
    if(dst.in_image) {
        r = f_close(&fout);
        if(r != FR_OK && error.empty()) {
            error = "cannot finish " + dst.img.shown + ": " + fr_text(r) + " (" + fr_name(r) + ")";
        }
    } else if(fclose(hout) != 0 && error.empty()) {
        error = "cannot finish " + dst.host + ": " + strerror(errno);
    }
    if(!error.empty()) {
        fail(error);
    }
}

void copy_tree(Card* card, const Endpoint& src, const Endpoint& dst) {
    Kind k = kind_of(card, src);
    if(k == Kind::Missing) {
        fail("no such file or folder: " + shown(src));
    }
    Kind dk = kind_of(card, dst);
    if(k == Kind::Folder) {
        if(dk == Kind::File) {
            fail("cannot copy folder " + shown(src) + " onto file " + shown(dst));
        }
        make_folder(card, dst);
        for(const std::string& name : folder_names(src)) {
            copy_tree(card, child(src, name), child(dst, name));
        }
    } else {
        if(dk == Kind::Folder) {
            fail("cannot copy file " + shown(src) + " onto folder " + shown(dst));
        }
        copy_file(src, dst);
    }
}

int cmd_cp(const std::vector<std::string>& raw) {
    std::vector<std::string> args;
    for(const std::string& a : raw) {
        if(a == "-r" || a == "-R") {
            continue; // folders are always copied with their contents
        }
        if(a.size() > 1 && a[0] == '-') {
            usage("unknown option " + a);
        }
        args.push_back(a);
    }
    if(args.size() < 2) {
        usage("cp takes SRC... DST");
    }
    std::string image;
    std::vector<Endpoint> ends;
    for(const std::string& a : args) {
        Endpoint e;
        std::string img, inner;
        e.in_image = split_image_arg(a, &img, &inner);
        if(e.in_image) {
            if(!image.empty() && img != image) {
                usage("cp works with one image at a time");
            }
            image = img;
            e.img = parse_image_path(inner);
        } else {
            e.host = a;
        }
        ends.push_back(e);
    }
    if(image.empty()) {
        usage("cp needs an image side, written IMAGE:/bkp/... or IMAGE:/ext/...");
    }
    Endpoint dst = ends.back();
    ends.pop_back();
    bool writes_image = dst.in_image;
    Card card(image, writes_image);
    if(dst.in_image && dst.img.vol < 0) {
        usage("copy into /bkp or /ext, not into the image root");
    }
    Kind dk = kind_of(&card, dst);
    if(ends.size() > 1 && dk != Kind::Folder) {
        fail("copying several sources needs a folder as destination: " + shown(dst));
    }
    for(const Endpoint& src : ends) {
        if(src.in_image && src.img.vol < 0) {
            usage("copy from /bkp or /ext, not from the image root");
        }
        Endpoint target = dst;
        if(dk == Kind::Folder) {
            std::string name = base_name(src.in_image ? src.img.shown : src.host);
            if(src.in_image && src.img.rest.empty()) {
                name = src.img.vol ? "ext" : "bkp";
            }
            target = child(dst, name);
        }
        copy_tree(&card, src, target);
    }
    return 0;
}

void remove_tree(Card& card, const ImagePath& ip, bool recursive) {
    FILINFO fi;
    FRESULT r = f_stat(ip.drive_path().c_str(), &fi);
    if(r != FR_OK) {
        fail_fr("cannot remove " + ip.shown, r);
    }
    if(fi.fattrib & AM_DIR) {
        if(!recursive) {
            fail("cannot remove " + ip.shown + ": is a folder (use -r)");
        }
        for(const FILINFO& c : list_dir(ip.drive_path(), ip.shown)) {
            ImagePath cp = ip;
            cp.rest += std::string("/") + c.fname;
            cp.shown = join(ip.shown, c.fname);
            remove_tree(card, cp, true);
        }
    }
    r = f_unlink(ip.drive_path().c_str());
    if(r != FR_OK) {
        fail_fr("cannot remove " + ip.shown, r);
    }
}

int cmd_rm(const std::vector<std::string>& raw) {
    bool recursive = false;
    std::vector<std::string> args;
    for(const std::string& a : raw) {
        if(a == "-r" || a == "-R" || a == "-rf") {
            recursive = true;
        } else if(a.size() > 1 && a[0] == '-') {
            usage("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if(args.size() < 2) {
        usage("rm takes [-r] IMAGE PATH...");
    }
    Card card(args[0], true);
    for(size_t i = 1; i < args.size(); i++) {
        ImagePath ip = parse_image_path(args[i]);
        if(ip.vol < 0 || ip.rest.empty()) {
            usage("cannot remove " + args[i]);
        }
        card.mount(ip.vol);
        remove_tree(card, ip, recursive);
    }
    return 0;
}

int cmd_mkdir(const std::vector<std::string>& raw) {
    bool parents = false;
    std::vector<std::string> args;
    for(const std::string& a : raw) {
        if(a == "-p") {
            parents = true;
        } else if(a.size() > 1 && a[0] == '-') {
            usage("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if(args.size() < 2) {
        usage("mkdir takes [-p] IMAGE PATH...");
    }
    Card card(args[0], true);
    for(size_t i = 1; i < args.size(); i++) {
        ImagePath ip = parse_image_path(args[i]);
        if(ip.vol < 0 || ip.rest.empty()) {
            if(parents) {
                continue;
            }
            fail("cannot create " + args[i] + ": already exists");
        }
        card.mount(ip.vol);
        std::vector<std::string> steps;
        if(parents) {
            for(size_t k = 1; k <= ip.rest.size(); k++) {
                if(k == ip.rest.size() || ip.rest[k] == '/') {
                    steps.push_back(ip.rest.substr(0, k));
                }
            }
        } else {
            steps.push_back(ip.rest);
        }
        for(const std::string& s : steps) {
            ImagePath step = ip;
            step.rest = s;
            FRESULT r = f_mkdir(step.drive_path().c_str());
            if(r == FR_EXIST && parents && image_kind(card, step) == Kind::Folder) {
                continue;
            }
            if(r != FR_OK) {
                fail_fr("cannot create folder " + (ip.vol ? std::string("/ext") : std::string("/bkp")) + s,
                        r);
            }
        }
    }
    return 0;
}

int cmd_label(const std::vector<std::string>& args) {
    if(args.size() < 2 || args.size() > 3) {
        usage("label takes IMAGE PATH [LABEL]");
    }
    Card card(args[0], args.size() == 3);
    ImagePath ip = parse_image_path(args[1]);
    if(ip.vol < 0 || !ip.rest.empty()) {
        usage("label works on /bkp or /ext");
    }
    card.mount(ip.vol);
    std::string drive = std::string(1, (char)('0' + ip.vol)) + ":";
    if(args.size() == 3) {
        FRESULT r = f_setlabel((drive + args[2]).c_str());
        if(r != FR_OK) {
            fail_fr("cannot set the label of " + ip.shown, r);
        }
        return 0;
    }
    char label[34];
    FRESULT r = f_getlabel(drive.c_str(), label, nullptr);
    if(r != FR_OK) {
        fail_fr("cannot read the label of " + ip.shown, r);
    }
    printf("%s\n", label);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if(args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    fatfs_set_clock(host_clock);
    std::string cmd = args[0];
    args.erase(args.begin());
    try {
        if(cmd == "mkimage") {
            return cmd_mkimage(args);
        }
        if(cmd == "info") {
            return cmd_info(args);
        }
        if(cmd == "ls") {
            return cmd_ls(args);
        }
        if(cmd == "cat") {
            return cmd_cat(args);
        }
        if(cmd == "cp") {
            return cmd_cp(args);
        }
        if(cmd == "rm") {
            return cmd_rm(args);
        }
        if(cmd == "mkdir") {
            return cmd_mkdir(args);
        }
        if(cmd == "label") {
            return cmd_label(args);
        }
        usage("unknown command " + cmd);
    } catch(const UsageError& e) {
        fprintf(stderr, "sdcard: %s\nTry 'sdcard --help'.\n", e.message.c_str());
        return 2;
    } catch(const Failure& e) {
        fprintf(stderr, "sdcard: %s\n", e.message.c_str());
        return 1;
    }
}
