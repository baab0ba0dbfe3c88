// sdcard: makes, inspects and edits SD card images with the firmware's own file-system layer.

#include "fatfs/diskio.h"
#include "fatfs/ff.h"
#include "sdcard_cli.h"
#include "sdcard_image.h"
#include "tool_cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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

// Why an existing file must not be replaced without --force, or "" when nothing would be lost: a missing
// or empty file, one that holds no data (all holes, as `truncate -s` makes it), or a card image whose /bkp
// and /ext both mount and hold nothing. Anything else (files on either volume, a volume that does not
// mount, data that is no card image) is kept.
std::string what_would_be_lost(const std::string& image) {
    struct stat st;
    if(stat(image.c_str(), &st) != 0 || st.st_size == 0) {
        return "";
    }
    if(!S_ISREG(st.st_mode)) {
        return image + " is not a regular file";
    }
    const int fd = open(image.c_str(), O_RDONLY);
    if(fd >= 0) {
        const bool holes_only = lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
        close(fd);
        if(holes_only) {
            return "";
        }
    }
    try {
        Card card(image, false);
        for(int vol = 0; vol < 2; vol++) {
            card.mount(vol);
            const char* name = vol ? "/ext" : "/bkp";
            if(!list_dir(std::string(1, (char)('0' + vol)) + ":/", name).empty()) {
                return image + " holds files (" + name + " is not empty)";
            }
        }
    } catch(const Failure&) {
        return image + " holds data that is not an empty card image";
    }
    return "";
}

// ---- commands

int cmd_mkimage(const std::vector<std::string>& args) {
    std::string image;
    uint64_t size = 0, backup = 256ull << 20;
    BYTE fmt = FM_EXFAT;
    bool force = false;
    for(size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if(a == "--force") {
            force = true;
        } else if(a == "--size" || a == "--backup") {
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
    if(!force) {
        const std::string lost = what_would_be_lost(image);
        if(!lost.empty()) {
            fail(lost + "; --force replaces it");
        }
    }
    FRESULT r = FR_OK;
    switch(sdcard_image_make(image.c_str(), size, backup, fmt, &r)) {
        case SdcardMakeOk:
            return 0;
        case SdcardMakeCreate:
            fail("cannot create image " + image + ": " + strerror(errno));
        case SdcardMakePartition:
            fail_fr("partitioning " + image, r);
        case SdcardMakeFormatBackup:
            fail_fr("formatting /bkp of " + image, r);
        case SdcardMakeFormatMain:
            fail_fr("formatting /ext of " + image, r);
    }
    return 1;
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
    bool vbr = !memcmp(mbr + 3, "EXFAT   ", 8) ||
               ((mbr[0] == 0xEB || mbr[0] == 0xE9) && mbr[11] == 0 && mbr[12] == 2 && mbr[13] && mbr[16]);
    if(vbr) {
        printf("no partition table: a single volume starts at sector 0 (/bkp and /ext are partitions 1 and "
               "2)\n");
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
    std::string cmd;
    try {
        if(args.empty()) {
            usage("no command");
        }
        if(tool_cli_is_help(args[0]) || args[0] == "help") {
            sdcard_print_usage("");
            return 0;
        }
        if(!sdcard_is_command(args[0])) {
            usage("unknown command " + args[0]);
        }
        cmd = args[0];
        args.erase(args.begin());
        if(std::any_of(args.begin(), args.end(), tool_cli_is_help)) {
            sdcard_print_usage(cmd);
            return 0;
        }
        fatfs_set_clock(host_clock);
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
        if(cmd == "where") {
            return cmd_where(args);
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
        return cmd_label(args);
    } catch(const UsageError& e) {
        return tool_cli_usage_error("sdcard", e.message, cmd);
    } catch(const Failure& e) {
        fprintf(stderr, "sdcard: %s\n", e.message.c_str());
        return 1;
    }
}
