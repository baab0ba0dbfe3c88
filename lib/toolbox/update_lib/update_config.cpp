/*
 * Turns the path of a manifest into a verdict on its update package. Loading parses the manifest
 * into the record held by the state, puts the manifest's folder before its paths, then checks
 * format version, hardware target and stage image in that order. One file handle in the state
 * serves first the manifest and then the stage, so the manifest is closed before the stage is
 * opened. Reading the pointer file needs no state and uses a handle of its own; the path it yields
 * is what the load takes.
 */
#include "toolbox/update_lib/update_config.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/path.h"
#include "zeli_hal_version.h"

#define TAG "Updater"

namespace {

constexpr uint32_t kManifestVersion = 1;

} // namespace

// The state owns the file handle and the manifest record. The storage pointer is borrowed from the
// open record, so it is given back by closing that record and not by freeing it.
struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* config;
};

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* state = static_cast<UpdateConfig*>(memmgr_calloc(1, sizeof(UpdateConfig)));
    state->storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    zeli_check(state);
    updater_manifest_free(state->config);
    // The handle was allocated from the storage service, so it goes before the record is closed.
    storage_file_free(state->file);
    zeli_record_close(RECORD_STORAGE);
    memmgr_free(state);
}

bool update_config_read_pointer_file(Storage* storage, ZeliString* manifest_path_output) {
    zeli_check(storage);
    zeli_check(manifest_path_output);
    File* file = storage_file_alloc(storage);
    // Cleared before anything can fail, so a false result leaves an empty string and not the
    // caller's old text.
    zeli_string_reset(manifest_path_output);
    ZELI_LOG_D(TAG, "Reading ptr: %s", UPDATE_CONFIG_POINTER_PATH);
    bool ok = false;
    if(!storage_file_open(file, UPDATE_CONFIG_POINTER_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ZELI_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_CONFIG_POINTER_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        // One byte more than is ever read: with a full read of 255 bytes the terminator goes to
        // buffer[255], the last element.
        char buffer[UPDATE_CONFIG_POINTER_MAX + 1];
        const size_t got = storage_file_read(file, buffer, UPDATE_CONFIG_POINTER_MAX);
        const FS_Error error = storage_file_get_error(file);
        if(error != FSE_OK || got == 0) {
            ZELI_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), (int)got);
        } else {
            buffer[got] = '\0';
            zeli_string_set_str(manifest_path_output, buffer);
            ZELI_LOG_D(TAG, "Update path read: '%s'", buffer);
            ok = true;
        }
    }
    storage_file_free(file); // closes it when open
    return ok;
}

// When the file does not open or does not parse, the record keeps the values it had before the
// call, so the result must be looked at before the manifest is used.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    zeli_check(state);
    zeli_check(update_manifest_path);
    ZeliString* folder = zeli_string_alloc();
    path_extract_dirname(update_manifest_path, folder);
    UpdateConfigValidation result = UpdateConfigValidationOK;
    UpdateManifest* manifest = state->config;

    if(!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ZELI_LOG_E(TAG, "Failed to open manifest '%s'", update_manifest_path);
        storage_file_close(state->file);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if(!updater_manifest_init_from_file(manifest, state->file)) {
        ZELI_LOG_E(TAG, "Failed to read manifest '%s'", update_manifest_path);
        storage_file_close(state->file);
        result = UpdateConfigValidationManifestInvalid;
    } else {
        storage_file_close(state->file);
        // Has to come before the stage path is fetched, because it rewrites the strings. Empty
        // paths stay empty, which the test for a missing stage below relies on.
        updater_manifest_prefix_paths(manifest, zeli_string_get_cstr(folder));
        const char* stage =
            zeli_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage));
        ZELI_LOG_I(TAG, "Updater stage from manifest: %s", stage);
        const uint8_t device_target = zeli_hal_version_get_hw_target();
        // A missing version key reads as 0 and so ends here too. With version 2 and a wrong target
        // the result is the outdated version, and the stage file is not opened.
        if(updater_manifest_get_version(manifest) != kManifestVersion) {
            ZELI_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", (int)kManifestVersion,
                       (unsigned long)updater_manifest_get_version(manifest));
            result = UpdateConfigValidationOutdatedManifestVersion;
        } else if(updater_manifest_get_target(manifest) != device_target) {
            ZELI_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'",
                       (unsigned)updater_manifest_get_target(manifest), (unsigned)device_target);
            result = UpdateConfigValidationTargetMismatch;
        } else if(stage[0] == '\0') {
            ZELI_LOG_E(TAG, "Stage path is empty in manifest");
            result = UpdateConfigValidationStageMissing;
        } else if(!storage_file_open(state->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ZELI_LOG_E(TAG, "Failed to open stage file %s", stage);
            storage_file_close(state->file);
            result = UpdateConfigValidationStageMissing;
        } else {
            // The stage is open only on this branch; it is closed before the comparison, so a
            // mismatch leaves no open file behind.
            const uint32_t crc = crc32_calc_file(state->file, nullptr, nullptr);
            storage_file_close(state->file);
            const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
            if(crc != expected) {
                ZELI_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                           (unsigned long)expected, (unsigned long)crc);
                result = UpdateConfigValidationStageIntegrityError;
            }
        }
    }
    zeli_string_free(folder);
    return result;
}

const UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    zeli_check(state);
    // Still owned by the state and gone after update_config_free. Once a manifest has parsed, the
    // paths in it carry the folder prefix.
    return state->config;
}
