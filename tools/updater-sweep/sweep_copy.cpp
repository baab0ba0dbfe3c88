#include "sweep_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& what) {
    *error = what + ": " + strerror(errno);
    return false;
}

// Copies [start, end) of `in` to `out`, `shift` bytes earlier.
bool copy_range(int in, int out, off_t start, off_t end, off_t shift = 0) {
    std::vector<char> buffer(1 << 20);
    while(start < end) {
        const size_t want = (size_t)std::min<off_t>(end - start, (off_t)buffer.size());
        const ssize_t got = pread(in, buffer.data(), want, start);
        if(got <= 0) {
            if(got == 0) {
                errno = EIO;
            }
            return false;
        }
        for(ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(out, buffer.data() + done, (size_t)(got - done), start + done - shift);
            if(put < 0) {
                return false;
            }
            done += put;
        }
        start += got;
    }
    return true;
}

// Every data extent that SEEK_DATA/SEEK_HOLE report; the holes between them stay unwritten. A file
// system without them reports the whole file as one extent, which is then copied as it is.
bool copy_extents(int in, int out, off_t first, off_t size) {
    off_t at = first;
    const off_t end = first + size;
    while(at < end) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if(data < 0) {
            return errno == ENXIO; // nothing but a hole up to the end
        }
        if(data >= end) {
            return true;
        }
        off_t hole = lseek(in, data, SEEK_HOLE);
        if(hole < 0 || hole > end) {
            hole = end;
        }
        if(!copy_range(in, out, data, hole, first)) {
            return false;
        }
        at = hole;
    }
    return true;
}

} // namespace

bool sweep_copy_range(int from, uint64_t offset, uint64_t size, const std::string& to, std::string* error) {
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(out < 0) {
        return fail(error, "cannot create " + to);
    }
    bool ok = ftruncate(out, (off_t)size) == 0 && copy_extents(from, out, (off_t)offset, (off_t)size);
    if(!ok) {
        fail(error, "cannot copy into " + to);
    }
    if(close(out) != 0 && ok) {
        ok = fail(error, "cannot write " + to);
    }
    return ok;
}

bool sweep_copy_file(const std::string& from, const std::string& to, std::string* error) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if(in < 0) {
        return fail(error, "cannot open " + from);
    }
    struct stat st {};
    if(fstat(in, &st) != 0) {
        close(in);
        return fail(error, "cannot read " + from);
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if(out < 0) {
        close(in);
        return fail(error, "cannot create " + to);
    }
    bool ok = ioctl(out, FICLONE, in) == 0;
    if(!ok) {
        ok = ftruncate(out, st.st_size) == 0 && copy_extents(in, out, 0, st.st_size);
    }
    if(!ok) {
        fail(error, "cannot copy " + from + " to " + to);
    }
    close(in);
    if(close(out) != 0 && ok) {
        ok = fail(error, "cannot write " + to);
    }
    return ok;
}

bool sweep_copy_folder(const std::string& from, const std::string& to, std::string* error) {
    std::error_code ec;
    if(fs::exists(to, ec)) {
        *error = to + " exists already";
        return false;
    }
    if(!fs::create_directories(to, ec)) {
        *error = "cannot create " + to + ": " + ec.message();
        return false;
    }
    for(fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string target = to + "/" + fs::relative(it->path(), from).string();
        if(it->is_directory()) {
            fs::create_directories(target, ec);
        } else if(it->is_regular_file()) {
            if(!sweep_copy_file(it->path().string(), target, error)) {
                return false;
            }
        }
    }
    if(ec) {
        *error = "cannot copy " + from + ": " + ec.message();
        return false;
    }
    return true;
}
