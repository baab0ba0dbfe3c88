#include "memory_storage.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

struct Storage {
    int unused;
};

struct File {
    std::string path;
    size_t position;
    FS_AccessMode access;
    FileType type;
    FS_Error error;
};

namespace {

Storage the_storage;
int open_files = 0;

void require(bool condition) {
    if(!condition) {
        abort();
    }
}

} // namespace

std::map<std::string, std::vector<uint8_t>>& memory_storage_files(void) {
    static std::map<std::string, std::vector<uint8_t>> files;
    return files;
}

int memory_storage_open_count(void) {
    return open_files;
}

void* zeli_record_open(const char* name) {
    require(strcmp(name, RECORD_STORAGE) == 0);
    return &the_storage;
}

void zeli_record_close(const char* name) {
    require(strcmp(name, RECORD_STORAGE) == 0);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return error_id == FSE_OK ? "OK" : error_id == FSE_NOT_EXIST ? "file/dir not exist" : "error";
}

File* storage_file_alloc(Storage* storage) {
    require(storage == &the_storage);
    File* file = new File{"", 0, FSAM_READ, FileTypeClosed, FSE_OK};
    return file;
}

void storage_file_free(File* file) {
    if(file->type == FileTypeOpenFile) {
        storage_file_close(file);
    }
    delete file;
}

bool storage_file_is_open(File* file) {
    return file->type != FileTypeClosed;
}

FS_Error storage_file_get_error(File* file) {
    return file->error;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    require(file->type == FileTypeClosed);
    file->type = FileTypeOpenFile;
    open_files++;
    auto& files = memory_storage_files();
    const bool exists = files.count(path) > 0;
    const int mode = open_mode & ~FSOM_NONBLOCKING;
    if(!exists && mode == FSOM_OPEN_EXISTING) {
        file->error = FSE_NOT_EXIST;
        return false;
    }
    if(exists && mode == FSOM_CREATE_NEW) {
        file->error = FSE_EXIST;
        return false;
    }
    if(!exists || mode == FSOM_CREATE_ALWAYS) {
        files[path].clear();
    }
    file->path = path;
    file->access = access_mode;
    file->position = mode == FSOM_OPEN_APPEND ? files[path].size() : 0;
    file->error = FSE_OK;
    return true;
}

bool storage_file_close(File* file) {
    require(file->type == FileTypeOpenFile);
    file->type = FileTypeClosed;
    open_files--;
    return true;
}

size_t storage_file_read(File* file, void* buff, size_t to_read) {
    require(file->type == FileTypeOpenFile);
    if(file->error != FSE_OK || !(file->access & FSAM_READ)) {
        file->error = FSE_DENIED;
        return 0;
    }
    const std::vector<uint8_t>& data = memory_storage_files()[file->path];
    const size_t count = file->position < data.size() ? std::min(to_read, data.size() - file->position) : 0;
    if(count > 0) {
        memcpy(buff, data.data() + file->position, count);
    }
    file->position += count;
    return count;
}

size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    require(file->type == FileTypeOpenFile);
    if(file->error != FSE_OK || !(file->access & FSAM_WRITE)) {
        file->error = FSE_DENIED;
        return 0;
    }
    std::vector<uint8_t>& data = memory_storage_files()[file->path];
    if(file->position + to_write > data.size()) {
        data.resize(file->position + to_write);
    }
    if(to_write > 0) {
        memcpy(data.data() + file->position, buff, to_write);
    }
    file->position += to_write;
    return to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    require(file->type == FileTypeOpenFile);
    const size_t size = memory_storage_files()[file->path].size();
    const size_t target = from_start ? offset : file->position + offset;
    file->position = std::min(target, size);
    return true;
}

uint64_t storage_file_tell(File* file) {
    return file->position;
}

uint64_t storage_file_size(File* file) {
    require(file->type == FileTypeOpenFile);
    return memory_storage_files()[file->path].size();
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    require(storage == &the_storage);
    return memory_storage_files().erase(path) ? FSE_OK : FSE_NOT_EXIST;
}
