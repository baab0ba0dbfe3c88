// The usage texts of the sdcard commands: `sdcard --help` shows them all, `sdcard COMMAND --help` the one.

#include "sdcard_cli.h"

#include <cstdio>
#include <cstring>

namespace {

struct CommandUsage {
    const char* name;
    const char* synopsis;
    const char* text; // indented lines after the synopsis; may be empty
};

const CommandUsage kCommands[] = {
    {"mkimage", "mkimage IMAGE --size SIZE [--exfat | --fat32 | --fat] [--backup SIZE] [--force]",
     "      Creates a sparse image with an MBR and two partitions: /bkp (256 MiB unless --backup\n"
     "      says otherwise) and /ext (the rest). Both get exFAT (the default, as the device makes\n"
     "      them), FAT32, or with --fat the FAT type that suits each size. SIZE is in bytes, or\n"
     "      with a suffix K, M, G (KiB, MiB, GiB). An existing IMAGE is replaced only when it\n"
     "      holds nothing (no data, or a card image with both volumes empty), or with --force.\n"},
    {"info", "info IMAGE                 partitions, file systems, labels, free space", ""},
    {"ls", "ls IMAGE [PATH]            lists a folder (or shows one file); PATH defaults to /", ""},
    {"cat", "cat IMAGE PATH             writes a file of the image to standard output", ""},
    {"where", "where IMAGE PATH           the card sectors that hold a file's data",
     "      One line per run of consecutive sectors, FIRST-LAST (or one number), in file order.\n"
     "      Sectors are 512 bytes, counted from the start of the image (sector 0 is the MBR), as\n"
     "      the card faults of updater-sim number blocks (card-read-error=B, card-write-error=B).\n"
     "      An empty file holds no sectors and prints nothing.\n"},
    {"cp", "cp SRC... DST              copies files and folders (folders with their contents)",
     "      between the host and an image; the image side is written IMAGE:/bkp/... or\n"
     "      IMAGE:/ext/...; when DST is an existing folder the sources go into it; DST with a\n"
     "      trailing slash must be an existing folder\n"},
    {"rm", "rm [-r] IMAGE PATH...      removes files; folders need -r (removes their contents too)", ""},
    {"mkdir", "mkdir [-p] IMAGE PATH...   creates folders; -p creates missing parents, existing is fine", ""},
    {"label", "label IMAGE PATH [LABEL]   shows or sets the volume label of /bkp or /ext", ""},
};

const char kExitText[] =
    "\nExit status: 0 success, 1 failure (with a message on standard error), 64 bad usage.\n";

} // namespace

bool sdcard_is_command(const std::string& name) {
    for(const CommandUsage& c : kCommands) {
        if(name == c.name) {
            return true;
        }
    }
    return false;
}

void sdcard_print_usage(const std::string& command) {
    for(const CommandUsage& c : kCommands) {
        if(command == c.name) {
            printf("Usage: sdcard %s\n%s%s", c.synopsis, c.text, kExitText);
            return;
        }
    }
    printf("Usage: sdcard COMMAND ...\n"
           "\n"
           "Makes, inspects and edits SD card images (a file holding the whole card, such as a dd dump).\n"
           "Inside an image, /bkp is partition 1 (the backup partition) and /ext is partition 2.\n"
           "\n"
           "Commands:\n");
    for(const CommandUsage& c : kCommands) {
        printf("  %s\n%s", c.synopsis, c.text);
    }
    printf("%sEach command's own usage: sdcard COMMAND --help.\n", kExitText);
}
