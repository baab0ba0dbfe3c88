#pragma once
// The tar archive's record, shared by its opening code and its extraction.

#include "toolbox/tar/tar_archive.h"
#include "toolbox/tar/tar_reader.h"

#define TAR_ARCHIVE_TAG "TarArch"

struct TarArchive {
    Storage* storage;
    File* stream;
    MtarReader tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};
