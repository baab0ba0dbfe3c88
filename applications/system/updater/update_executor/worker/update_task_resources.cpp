// The resources group of the update task: the new archive is checked entry by entry, the files and
// folders the previous resources manifest lists are removed, and the archive is extracted into /ext.

#include "update_task_i.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "toolbox/path.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/update_lib/resources/manifest.h"

#define TAG "UpdExecTask"

#define RESOURCES_MANIFEST_PATH "/ext/Manifest"
#define RESOURCES_DESTINATION "/ext"

typedef struct {
    UpdateExecutorTask* update_task;
    TarArchive* archive;
} TarUnpackProgress;

namespace {

// The files of the running package, which no entry may overwrite or put anything below: the manifest and
// every component it names. Two of them are open while the archive is extracted, the archive itself and
// the DFU file that the firmware stages leave open on the task's file, and an open for writing would wait
// for their close, which never comes on this thread.
struct PackageFiles {
    UpdateExecutorTask* task;
    ZeliString* manifest; // the manifest's own path, from the pointer file; empty when unreadable
};

bool names_package_file(const PackageFiles* package, const ZeliString* file, const char* path) {
    return !zeli_string_empty(file) &&
           storage_common_equivalent_path(package->task->storage, zeli_string_get_cstr(file), path, true);
}

bool entry_spares_package(const char* path, bool is_directory, void* context) {
    (void)is_directory;
    const PackageFiles* package = static_cast<const PackageFiles*>(context);
    const UpdateManifest* manifest = update_config_get_manifest(package->task->config);
    const UpdateManifestPath fields[] = {UpdateManifestPathStage, UpdateManifestPathResources,
                                         UpdateManifestPath917, UpdateManifestPath917Radio,
                                         UpdateManifestPathDfu};
    bool spared = !names_package_file(package, package->manifest, path);
    for(const UpdateManifestPath field : fields) {
        spared = spared && !names_package_file(package, updater_manifest_get_path(manifest, field), path);
    }
    if(!spared) {
        ZELI_LOG_E(TAG, "%s would overwrite a file of the running package", path);
    }
    return spared;
}

// Walks the whole archive by the extraction's own rules, without writing anything: an archive that is
// truncated or corrupt, that holds an entry the extraction would refuse, or one that names a file of the
// running package, is found before the old resources are removed.
bool archive_is_extractable(UpdateExecutorTask* task, TarArchive* archive, const char* path) {
    PackageFiles package = {task, zeli_string_alloc()};
    if(!update_config_read_pointer_file(task->storage, package.manifest)) {
        zeli_string_reset(package.manifest);
    }
    uint32_t entries = 0;
    const bool ok =
        tar_archive_check(archive, RESOURCES_DESTINATION, nullptr, entry_spares_package, &package, &entries);
    zeli_string_free(package.manifest);
    if(ok) {
        ZELI_LOG_I(TAG, "Resources archive: %lu entries", (unsigned long)entries);
    } else {
        ZELI_LOG_E(TAG, "Resources archive %s refused after %lu entries", path, (unsigned long)entries);
    }
    return ok;
}

} // namespace

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    TarUnpackProgress* progress = static_cast<TarUnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(progress->archive, &processed, &total);
    // In 64 bits: archives of more than about 21 MB overflow 32 bits here.
    const int64_t percent = (int64_t)processed * 100 / ((int64_t)total + 1);
    update_executor_task_set_progress(progress->update_task, UpdateExecutorTaskStageProgress,
                                      (uint8_t)percent);
    return true;
}

namespace {

// The folders of the old manifest, last listed first: they are removed in that order, each after what
// it holds. Gathered on the forward pass over the manifest, so that the removal reads it no more (a walk
// backwards through a file re-reads its sectors for every line).
struct FolderList {
    ZeliString* name;
    FolderList* next;
};

void remove_path(UpdateExecutorTask* update_task, const ZeliString* name, ZeliString* path,
                 const char* what) {
    path_concat(RESOURCES_DESTINATION, zeli_string_get_cstr(name), path);
    ZELI_LOG_D(TAG, "Removing %s%s", what, zeli_string_get_cstr(path));
    const FS_Error result = storage_common_remove(update_task->storage, zeli_string_get_cstr(path));
    if(result != FSE_OK) {
        ZELI_LOG_E(TAG, "%s remove failed, cause %s", zeli_string_get_cstr(path),
                   storage_error_get_desc(result));
    }
}

} // namespace

void update_task_cleanup_resources(UpdateExecutorTask* update_task) {
    zeli_check(update_task);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    ZELI_LOG_D(TAG, "Cleaning up old manifest");
    if(!resource_manifest_reader_open(reader, RESOURCES_MANIFEST_PATH)) {
        ZELI_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }
    uint32_t files = 1;
    uint32_t dirs = 1;
    FolderList* folders = nullptr;
    for(ResourceManifestEntry* e = resource_manifest_reader_next(reader); e;
        e = resource_manifest_reader_next(reader)) {
        if(e->type == ResourceManifestEntryTypeFile) {
            files++;
        } else if(e->type == ResourceManifestEntryTypeDirectory) {
            dirs++;
            FolderList* folder = static_cast<FolderList*>(memmgr_malloc(sizeof(FolderList)));
            folder->name = zeli_string_alloc_set_str(zeli_string_get_cstr(e->name));
            folder->next = folders;
            folders = folder;
        }
    }
    resource_manifest_rewind(reader);
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesFileCleanup, 0);
    ZeliString* path = zeli_string_alloc();
    uint32_t i = 0;
    for(ResourceManifestEntry* e = resource_manifest_reader_next(reader); e;
        e = resource_manifest_reader_next(reader)) {
        if(e->type != ResourceManifestEntryTypeFile) {
            continue;
        }
        update_executor_task_set_progress(update_task, UpdateExecutorTaskStageProgress,
                                          (uint8_t)(i * 100 / files));
        i++;
        remove_path(update_task, e->name, path, "");
    }
    resource_manifest_reader_free(reader);
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
    i = 0;
    while(folders) {
        FolderList* folder = folders;
        folders = folder->next;
        update_executor_task_set_progress(update_task, UpdateExecutorTaskStageProgress,
                                          (uint8_t)(i * 100 / dirs));
        i++;
        remove_path(update_task, folder->name, path, "folder ");
        zeli_string_free(folder->name);
        memmgr_free(folder);
    }
    zeli_string_free(path);
}

bool update_task_handle_resources(UpdateExecutorTask* update_task) {
    zeli_check(update_task);
    const char* path = zeli_string_get_cstr(updater_manifest_get_path(
        update_config_get_manifest(update_task->config), UpdateManifestPathResources));
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    if(!(update_task->state.groups & UpdateExecutorTaskStageGroupResources)) {
        tar_archive_free(archive);
        return true;
    }
    // An archive that cannot be opened, or that the extraction would refuse, fails the resources stage
    // before anything on the card is removed.
    if(!tar_archive_open(archive, path, TarOpenModeRead) ||
       !archive_is_extractable(update_task, archive, path)) {
        update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
        tar_archive_free(archive);
        return false;
    }
    update_task_cleanup_resources(update_task);
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
    TarUnpackProgress progress = {update_task, archive};
    tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
    const bool ok = tar_archive_unpack_to(archive, RESOURCES_DESTINATION, nullptr);
    tar_archive_free(archive);
    return ok;
}
