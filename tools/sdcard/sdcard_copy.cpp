// Commands that walk folders: cp (both ways, folders with their contents), rm, mkdir.

#include "host_dir.h"
#include "sdcard_cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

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

} // namespace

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
    // A destination written with a trailing slash names a folder, which must exist; it is never made, nor
    // taken as the name of a new file.
    if(args.back().back() == '/' && dk != Kind::Folder) {
        fail(shown(dst) + (dk == Kind::Missing ? ": no such folder" : ": not a folder"));
    }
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
