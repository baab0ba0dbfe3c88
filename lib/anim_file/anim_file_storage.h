#pragma once
// Opening an animation from a file of the storage service (read-only, existing files only). The file stays
// open for the life of the object and is closed by anim_file_free.

#include "anim_file/anim_file.h"
#include "storage.h"

AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options);
