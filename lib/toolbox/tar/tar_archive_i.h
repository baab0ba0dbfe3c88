#pragma once
// The tar archive's record, shared by its opening code and its extraction.

#include "toolbox/tar/tar_archive.h"
#include "toolbox/tar/tar_reader.h"

#define TAR_ARCHIVE_TAG "TarArch"

// A plain archive read through `ahead`: the bytes of the file from offset ahead_start, ahead_size of them
// valid, the reader at ahead_at among them (ahead is null for other archives).
struct TarArchive {
    Storage* storage;
    File* stream;
    MtarReader tar;
    uint8_t* ahead;
    uint32_t ahead_start;
    uint32_t ahead_size;
    uint32_t ahead_at;
    bool ahead_jumped; // the last seek left the buffer: the next fill reads only what is asked
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};
