// A random sequence of storage operations, run on the card through the storage API and on a host folder
// side by side, step by step: every result, every byte read and at the end every file must agree.
//
// The host side also keeps the storage's own rules (readers share, a writer excludes everyone, creating
// and truncating opens are writes), so that the expected error code of each step is known.

#include "storage_test.h"

#include "fatfs/ff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Drives the card and a host folder from one seeded random generator, with each slot k pairing a
// storage handle in files_[k] with a host descriptor in host_[k]. A step usually makes the card
// call first, works out the expected result from the host folder and the open slots, and changes
// the host only once the two agree. The shared host state is therefore the model that later steps
// are judged against, so a step that skipped its host half would make later comparisons fail. When
// the run ends, its destructor closes the open slots, and only then are the remaining host files
// compared with the card image.
constexpr int kHandles = 3;

struct OpenCase {
    FS_AccessMode access;
    FS_OpenMode mode;
};
// Includes a read-only open that truncates: it needs exclusive access while opening, yet the
// handle it leaves is recorded as a reader.
const OpenCase kOpenCases[] = {
    {FSAM_READ, FSOM_OPEN_EXISTING},  {FSAM_READ_WRITE, FSOM_OPEN_EXISTING},
    {FSAM_WRITE, FSOM_OPEN_ALWAYS},   {FSAM_READ_WRITE, FSOM_OPEN_ALWAYS},
    {FSAM_WRITE, FSOM_CREATE_ALWAYS}, {FSAM_READ_WRITE, FSOM_CREATE_NEW},
    {FSAM_WRITE, FSOM_OPEN_APPEND},   {FSAM_READ, FSOM_CREATE_ALWAYS},
};

// The host side of one handle.
struct HostHandle {
    bool open = false;
    int fd = -1;
    // Tracked here because pread and pwrite leave the descriptor's own offset alone.
    uint64_t pos = 0;
    FS_AccessMode access = FSAM_READ;
    std::string path; // relative to the roots, "d1/f2"
};

// Each step returns true when both sides agree, including when an expected error occurs or there
// is nothing to do. The handle pointers stay allocated for the object's whole life and are reused
// by successive opens.
class RandomRun {
  public:
    RandomRun(Storage* storage, const std::string& host_root, uint32_t seed)
        : storage_(storage), host_root_(host_root), rng_(seed) {
        for(File*& file : files_) {
            file = storage_file_alloc(storage);
        }
    }
    ~RandomRun() {
        for(int i = 0; i < kHandles; i++) {
            // Both sides must be closed before the handle is freed. It also matters for the final
            // comparison, since the card shows a written file's size only after a sync or close.
            if(host_[i].open) {
                close_handle(i);
            }
            storage_file_free(files_[i]);
        }
    }

    // Runs `steps` operations; false (with a failure recorded) at the first disagreement.
    bool run(int steps) {
        for(step_ = 0; step_ < steps; step_++) {
            if(!one_step()) {
                ADD_FAILURE() << "step " << step_ << ": " << last_;
                return false;
            }
        }
        return true;
    }

  private:
    uint32_t pick(uint32_t n) {
        // The distribution includes both ends, so pick(4) gives 0 to 3. n must be at least 1,
        // because 0 - 1 would wrap to the largest uint32_t. Every call advances the generator, so
        // adding or reordering calls changes the whole sequence for a seed.
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_);
    }
    std::string random_dir() {
        // 0 to 2 give "d0" to "d2"; 3 gives the empty string, which stands for the root itself.
        const uint32_t d = pick(4);
        return d == 3 ? std::string() : "d" + std::to_string(d);
    }
    std::string random_file() {
        const std::string dir = random_dir();
        // Five names in four places make only 20 possible paths, so steps often meet files that
        // exist or are already open.
        const std::string name = "f" + std::to_string(pick(5));
        return dir.empty() ? name : dir + "/" + name;
    }
    std::string card(const std::string& rel) const {
        return rel.empty() ? "/ext/r" : "/ext/r/" + rel;
    }
    std::string host(const std::string& rel) const {
        return rel.empty() ? host_root_ : host_root_ + "/" + rel;
    }
    bool parent_exists(const std::string& rel) const {
        const size_t slash = rel.rfind('/');
        // "d1/f2" is cut to "d1", which must be a directory; a name without a slash lies in the
        // root, which is never removed.
        return slash == std::string::npos || fs::is_directory(host(rel.substr(0, slash)));
    }
    bool open_for_writing(const std::string& rel) const {
        for(const HostHandle& h : host_) {
            // A mask test, so read-write handles count as well as write-only ones.
            if(h.open && h.path == rel && (h.access & FSAM_WRITE)) {
                return true;
            }
        }
        return false;
    }
    // The storage's rule, over the handles open on the host side.
    bool conflicts(const std::string& rel, uint32_t access) const {
        for(const HostHandle& h : host_) {
            // Sharing passes only if the held and the requested access are both exactly FSAM_READ.
            // An access of 0, as step_remove passes, conflicts with any open handle on the path.
            if(h.open && h.path == rel && ((uint32_t)h.access != access || access != FSAM_READ)) {
                return true;
            }
        }
        return false;
    }
    uint64_t host_size(int k) const {
        struct stat st;
        fstat(host_[k].fd, &st);
        return (uint64_t)st.st_size;
    }

    // Replaces last_ only on failure, so otherwise the step's own description stays in place for
    // the report.
    bool check(bool ok, const std::string& what) {
        if(!ok) {
            last_ = what;
        }
        return ok;
    }
    // Both values must have the same type T, which is why callers cast, as in (size_t)0.
    template <typename T> bool same(const T& card_value, const T& host_value, const std::string& what) {
        if(card_value == host_value) {
            return true;
        }
        std::ostringstream text;
        text << what << ": card " << card_value << ", host " << host_value;
        last_ = text.str();
        return false;
    }

    bool one_step() {
        // Open, write and read have two chances in 13 each, the other steps one; 12 falls to the
        // default and lists a directory.
        switch(pick(13)) {
            case 0:
            case 1:
                return step_open(pick(kHandles));
            case 2:
            case 3:
                return step_write(pick(kHandles));
            case 4:
            case 5:
                return step_read(pick(kHandles));
            case 6:
                return step_seek(pick(kHandles));
            case 7:
                return step_truncate_or_sync(pick(kHandles));
            case 8:
                return step_close(pick(kHandles));
            case 9:
                return step_stat();
            case 10:
                return step_remove();
            case 11:
                return step_mkdir();
            default:
                return step_list();
        }
    }

    bool step_open(int k) {
        // An open slot is closed instead, while write, read, seek and truncate turn to this method
        // when their slot is closed, so a picked slot is put to use either way.
        if(host_[k].open) {
            return step_close(k);
        }
        const OpenCase c = kOpenCases[pick(sizeof(kOpenCases) / sizeof(kOpenCases[0]))];
        const std::string rel = random_file();
        last_ = "open " + rel;
        // The other slots are closed only by this same loop, so an open that waited for one of
        // them would never finish.
        const bool card_ok = storage_file_open(files_[k], card(rel).c_str(), c.access,
                                               (FS_OpenMode)(c.mode | FSOM_NONBLOCKING));
        const FS_Error card_error = storage_file_get_error(files_[k]);

        uint32_t effective = c.access;
        // FSAM_READ with FSOM_CREATE_ALWAYS gains the write bit here, so it is refused even when
        // only a reader holds the file.
        if(c.mode != FSOM_OPEN_EXISTING) {
            effective |= FSAM_WRITE;
        }
        const bool exists = fs::is_regular_file(host(rel));
        FS_Error expected = FSE_OK;
        // The conflict is tested first: FSOM_CREATE_NEW on a file that is open expects
        // FSE_ALREADY_OPEN, not FSE_EXIST.
        if(conflicts(rel, effective)) {
            expected = FSE_ALREADY_OPEN;
        } else if(!parent_exists(rel)) {
            expected = FSE_NOT_EXIST;
        } else if(c.mode == FSOM_OPEN_EXISTING && !exists) {
            expected = FSE_NOT_EXIST;
        } else if(c.mode == FSOM_CREATE_NEW && exists) {
            expected = FSE_EXIST;
        }
        if(!same(card_error, expected, last_ + " error") || !same(card_ok, expected == FSE_OK, last_)) {
            return false;
        }
        if(!card_ok) {
            // The slot's host side was never opened, so only the card handle needs closing before
            // the slot can be picked again.
            storage_file_close(files_[k]);
            return check(!storage_file_is_open(files_[k]), "closed after a failed open");
        }
        int flags = (c.access == FSAM_READ) ? O_RDONLY : (c.access == FSAM_WRITE ? O_WRONLY : O_RDWR);
        if(c.mode != FSOM_OPEN_EXISTING) {
            flags |= O_CREAT;
        }
        if(c.mode == FSOM_CREATE_ALWAYS) {
            flags |= O_TRUNC;
        }
        if(c.mode == FSOM_CREATE_NEW) {
            flags |= O_EXCL;
        }
        HostHandle& h = host_[k];
        h.fd = ::open(host(rel).c_str(), flags, 0644);
        if(!check(h.fd >= 0, "host open " + rel + ": " + strerror(errno))) {
            return false;
        }
        h.open = true;
        h.access = c.access;
        h.path = rel;
        // Append is modelled by the starting position alone. With O_APPEND, Linux would make
        // pwrite ignore its offset, and a write after a seek would land elsewhere than h.pos.
        // host_size needs h.fd, so this comes after the open.
        h.pos = c.mode == FSOM_OPEN_APPEND ? host_size(k) : 0;
        return same(storage_file_tell(files_[k]), h.pos, "position after open");
    }

    bool step_write(int k) {
        HostHandle& h = host_[k];
        if(!h.open) {
            return step_open(k);
        }
        // One write in four can reach 69999 bytes, the others at most 2999; zero is possible in
        // both.
        const size_t n = pick(4) == 0 ? pick(70000) : pick(3000);
        std::vector<uint8_t> data(n);
        for(uint8_t& b : data) {
            b = (uint8_t)pick(256);
        }
        last_ = "write " + std::to_string(n) + " to " + h.path;
        const size_t done = storage_file_write(files_[k], data.data(), data.size());
        if(!(h.access & FSAM_WRITE)) {
            // Nothing to move sends no request.
            return same(done, (size_t)0, last_) &&
                   (n == 0 || same(storage_file_get_error(files_[k]), FSE_DENIED, last_ + " error"));
        }
        if(!same(done, n, last_)) {
            return false;
        }
        // An empty write leaves the host file and the position as they were, but the card's
        // position is still compared below.
        if(n) {
            if(!check(pwrite(h.fd, data.data(), n, (off_t)h.pos) == (ssize_t)n, "host write")) {
                return false;
            }
            h.pos += n;
        }
        return same(storage_file_tell(files_[k]), h.pos, "position after write");
    }

    bool step_read(int k) {
        HostHandle& h = host_[k];
        if(!h.open) {
            return step_open(k);
        }
        const size_t n = pick(4) == 0 ? pick(70000) : pick(3000);
        last_ = "read " + std::to_string(n) + " from " + h.path;
        std::vector<uint8_t> data(n);
        const size_t done = storage_file_read(files_[k], data.data(), n);
        if(!(h.access & FSAM_READ)) {
            return same(done, (size_t)0, last_) &&
                   (n == 0 || same(storage_file_get_error(files_[k]), FSE_DENIED, last_ + " error"));
        }
        const uint64_t size = host_size(k);
        // With size 100, position 90 and n 50, 10 bytes are expected; at the end of the file the
        // result is 0, without the unsigned subtraction wrapping.
        const size_t expected = (size_t)std::min<uint64_t>(n, size > h.pos ? size - h.pos : 0);
        if(!same(done, expected, last_)) {
            return false;
        }
        std::vector<uint8_t> want(expected);
        if(expected &&
           !check(pread(h.fd, want.data(), expected, (off_t)h.pos) == (ssize_t)expected, "host read")) {
            return false;
        }
        // Drops the unread tail, so that the vector comparison covers just the bytes delivered.
        data.resize(done);
        h.pos += expected;
        return check(data == want, last_ + ": other bytes") &&
               same(storage_file_eof(files_[k]), h.pos == size, "eof after read");
    }

    bool step_seek(int k) {
        HostHandle& h = host_[k];
        if(!h.open) {
            return step_open(k);
        }
        // Taken before the seek, to show afterwards that the card's file has not changed size.
        const uint64_t size = host_size(k);
        const bool from_start = pick(2);
        // Within the file: a seek past the end of a writable file would make it grow with undefined data.
        const uint64_t target =
            from_start ? pick((uint32_t)size + 1) : h.pos + pick((uint32_t)(size - h.pos) + 1);
        // A relative seek takes the distance from the current position and only goes forward. With
        // size 100 and position 40, pick(61) adds 0 to 60, so the target can be the very end but
        // not beyond it. The + 1 also keeps pick's argument above zero for an empty file.
        const uint32_t offset = (uint32_t)(from_start ? target : target - h.pos);
        last_ = "seek " + h.path + " to " + std::to_string(target);
        if(!check(storage_file_seek(files_[k], offset, from_start), last_)) {
            return false;
        }
        h.pos = target;
        return same(storage_file_tell(files_[k]), h.pos, "position after seek") &&
               same(storage_file_size(files_[k]), size, "size after seek");
    }

    bool step_truncate_or_sync(int k) {
        HostHandle& h = host_[k];
        if(!h.open) {
            return step_open(k);
        }
        if(pick(2)) {
            last_ = "sync " + h.path;
            // Sync is expected to succeed whatever access the handle has.
            return check(storage_file_sync(files_[k]), last_);
        }
        last_ = "truncate " + h.path;
        const bool ok = storage_file_truncate(files_[k]);
        if(!(h.access & FSAM_WRITE)) {
            return same(ok, false, last_) &&
                   same(storage_file_get_error(files_[k]), FSE_DENIED, last_ + " error");
        }
        // Truncation cuts at the current position: at 40 in a file of 100 bytes, 40 remain. The
        // host file is cut only if the card call succeeded.
        if(!check(ok && ftruncate(h.fd, (off_t)h.pos) == 0, last_)) {
            return false;
        }
        return same(storage_file_size(files_[k]), h.pos, "size after truncate");
    }

    bool step_close(int k) {
        HostHandle& h = host_[k];
        if(!h.open) {
            return true;
        }
        last_ = "close " + h.path;
        return check(close_handle(k), last_);
    }

    // Needs an open slot. The host descriptor is closed even if the card reports a failure, and
    // the reset marks the slot free, so the destructor will not close it again.
    bool close_handle(int k) {
        HostHandle& h = host_[k];
        const bool ok = storage_file_close(files_[k]);
        ::close(h.fd);
        h = HostHandle{};
        return ok;
    }

    bool step_stat() {
        // Two times in three a file path, otherwise a directory, which may be the root.
        const std::string rel = pick(3) ? random_file() : random_dir();
        last_ = "stat " + rel;
        FileInfo info{};
        const FS_Error error = storage_common_stat(storage_, card(rel).c_str(), &info);
        std::error_code ec;
        const bool exists = fs::exists(host(rel), ec);
        if(!same(error, exists ? FSE_OK : FSE_NOT_EXIST, last_)) {
            return false;
        }
        if(!exists) {
            return true;
        }
        const bool dir = fs::is_directory(host(rel));
        if(!same(file_info_is_dir(&info), dir, last_ + " directory flag")) {
            return false;
        }
        // A file open for writing has its size on the card only after a sync or close.
        if(!dir && !open_for_writing(rel)) {
            return same(info.size, (uint64_t)fs::file_size(host(rel)), last_ + " size");
        }
        // Reached for directories, where the call must return false, and for files open for
        // writing, whose size cannot be compared yet.
        return same(storage_file_exists(storage_, card(rel).c_str()), !dir, last_ + " exists");
    }

    bool step_remove() {
        const std::string rel = pick(3) ? random_file() : random_dir();
        // The root has to stay, since every other step works beneath it.
        if(rel.empty()) {
            return true;
        }
        last_ = "remove " + rel;
        const FS_Error error = storage_common_remove(storage_, card(rel).c_str());
        FS_Error expected = FSE_OK;
        std::error_code ec;
        // An open file inside a directory does not match the directory's own path; that case ends
        // in FSE_DENIED below, because the directory is not empty.
        if(conflicts(rel, 0)) {
            expected = FSE_ALREADY_OPEN;
        } else if(!fs::exists(host(rel), ec)) {
            expected = FSE_NOT_EXIST;
        } else if(fs::is_directory(host(rel)) && !fs::is_empty(host(rel))) {
            expected = FSE_DENIED;
        }
        if(!same(error, expected, last_)) {
            return false;
        }
        if(expected == FSE_OK) {
            fs::remove(host(rel));
        }
        return true;
    }

    bool step_mkdir() {
        const std::string rel = random_dir();
        if(rel.empty()) {
            return true;
        }
        last_ = "mkdir " + rel;
        const FS_Error error = storage_common_mkdir(storage_, card(rel).c_str());
        // Read before the host directory is created, since it decides both the expected error and
        // whether the host needs one.
        const bool exists = fs::exists(host(rel));
        if(!same(error, exists ? FSE_EXIST : FSE_OK, last_)) {
            return false;
        }
        if(!exists) {
            fs::create_directory(host(rel));
        }
        return true;
    }

    bool step_list() {
        const std::string rel = random_dir();
        last_ = "list " + rel;
        // A handle of its own, so listing does not disturb the slots. Results are gathered in ok
        // rather than returned early, so the free at the end is always reached.
        File* dir = storage_file_alloc(storage_);
        const bool opened = storage_dir_open(dir, card(rel).c_str());
        const bool exists = fs::is_directory(host(rel));
        bool ok = same(opened, exists, last_);
        if(ok && !opened) {
            ok = same(storage_file_get_error(dir), FSE_NOT_EXIST, last_ + " error");
        }
        if(ok && opened) {
            // Keyed by name, because the two sides may list entries in different orders.
            // Directories get size 0 on both sides, as a host directory's own size means nothing
            // here.
            std::map<std::string, std::pair<bool, uint64_t>> card_entries, host_entries;
            FileInfo info;
            char name[64];
            while(storage_dir_read(dir, &info, name, sizeof(name))) {
                card_entries[name] = {file_info_is_dir(&info), file_info_is_dir(&info) ? 0 : info.size};
            }
            // The read loop stops on any false; this error tells the normal end from a real
            // failure.
            ok = same(storage_file_get_error(dir), FSE_NOT_EXIST, "end of directory");
            for(const auto& entry : fs::directory_iterator(host(rel))) {
                const std::string entry_name = entry.path().filename().string();
                const std::string entry_rel = rel.empty() ? entry_name : rel + "/" + entry_name;
                const bool is_dir = entry.is_directory();
                host_entries[entry_name] = {is_dir, is_dir ? 0 : entry.file_size()};
                // The card's size may lag for such a file, so the host's is copied in and only
                // presence and kind are compared. Without the count test, operator[] would add an
                // entry the card never listed and hide that it was absent.
                if(open_for_writing(entry_rel) && card_entries.count(entry_name)) {
                    card_entries[entry_name].second = host_entries[entry_name].second;
                }
            }
            ok = ok && check(card_entries == host_entries, last_ + ": other entries");
        }
        storage_file_free(dir);
        return ok;
    }

    Storage* storage_;
    std::string host_root_;
    std::mt19937 rng_;
    File* files_[kHandles];
    HostHandle host_[kHandles];
    int step_ = 0;
    // Holds the current step's description, then the mismatch text once a comparison fails.
    std::string last_;
};

class StorageRandomTest : public StorageTest,
                          public testing::WithParamInterface<std::tuple<BYTE, uint32_t>> {};

TEST_P(StorageRandomTest, SameAsAHostFolder) {
    CardLayout layout;
    // 96 MiB, the same for both file systems.
    layout.size_bytes = 96ull << 20;
    layout.main_format = std::get<0>(GetParam());
    make_card(layout);
    const uint32_t seed = std::get<1>(GetParam());
    const std::string host_root = folder + "/reference";
    fs::create_directory(host_root);
    // The RandomRun lives inside this lambda, so its slots are closed before the image is read
    // below. The result of random.run can be ignored because it records its own failure.
    run([&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/r"), FSE_OK);
        RandomRun random(storage, host_root, seed);
        random.run(600);
    });
    // Everything the host folder holds is on the card, byte for byte.
    size_t files = 0;
    for(const auto& entry : fs::recursive_directory_iterator(host_root)) {
        // Gives paths such as "d1/f2", the same form used under /ext/r on the card.
        const std::string rel = fs::relative(entry.path(), host_root).string();
        if(entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(card_read_file(image, "/ext/r/" + rel), want) << rel;
            files++;
        }
    }
    // Keeps the test from passing with nothing compared, should the sequence leave no files.
    EXPECT_GT(files, 0u);
}

// Two formats with three seeds give six runs.
INSTANTIATE_TEST_SUITE_P(Seeds, StorageRandomTest,
                         testing::Combine(testing::Values((BYTE)FM_FAT32, (BYTE)FM_EXFAT),
                                          testing::Values(1u, 2u, 3u)));

} // namespace
