#pragma once
// Shared pieces of the sdcard commands: errors, the open image with its two volumes, image paths, the
// usage texts.

#include "fatfs/ff.h"
#include "sdcard_image.h"

#include <string>
#include <vector>

struct Failure {
    std::string message;
};

struct UsageError {
    std::string message;
};

[[noreturn]] void fail(const std::string& message);
[[noreturn]] void fail_fr(const std::string& what, FRESULT r);
[[noreturn]] void usage(const std::string& message);
const char* fr_name(FRESULT r);
const char* fr_text(FRESULT r);

// The open image and its two volumes.
class Card {
  public:
    Card(const std::string& path, bool writable);
    ~Card();
    uint32_t sectors() const;
    // Mounts the volume of /bkp (0) or /ext (1).
    void mount(int vol);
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
    std::string drive_path() const;
};

ImagePath parse_image_path(const std::string& p);
std::string base_name(const std::string& p);
std::string join(const std::string& dir, const std::string& name);
// Entries of a folder of a mounted volume.
std::vector<FILINFO> list_dir(const std::string& drive_path, const std::string& shown);

int cmd_cp(const std::vector<std::string>& args);
int cmd_where(const std::vector<std::string>& args);
int cmd_rm(const std::vector<std::string>& args);
int cmd_mkdir(const std::vector<std::string>& args);

// Whether `name` is one of the commands.
bool sdcard_is_command(const std::string& name);
// The usage of one command on standard output, or of all of them for a name that is none.
void sdcard_print_usage(const std::string& command);
