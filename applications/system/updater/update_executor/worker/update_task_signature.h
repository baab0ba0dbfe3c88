#pragma once
// The package's signature check, the last step of the manifest stage, before anything is erased, uploaded
// or removed. With no package key built in it reads nothing and passes. With one, the package folder's
// update.sig (layout in toolbox/update_lib/package_signature.h) must verify with the key and be for this
// device's hardware target ("Package signature error"), hold a digest for exactly the manifest and the files
// it names, and the manifest, the stage image and the files of the stage groups to run must have those
// digests ("Package digest error"). Each failure logs what failed, naming the file.

#include <stdbool.h>

typedef struct UpdateExecutorTask UpdateExecutorTask;

bool update_task_check_signature(UpdateExecutorTask* update_task);
