#pragma once
// The update configuration: reads the pointer file that the main firmware leaves on the card, loads the
// manifest it names, makes the manifest's paths absolute inside the package folder and validates the
// package (format version, hardware target, stage image and its CRC-32). Log tag "Updater".

#include "core/zeli_string.h"
#include "storage.h"
#include "toolbox/update_lib/update_manifest.h"

#define UPDATE_CONFIG_POINTER_PATH "/ext/.sys_update.txt"
// Bytes of the pointer file that are read.
#define UPDATE_CONFIG_POINTER_MAX 255u

typedef struct UpdateConfig UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2, // reserved
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6, // reserved
    UpdateConfigValidationManifestPointerCheckError = 7,  // reserved
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10, // reserved
} UpdateConfigValidation;

// Opens the "storage" record; an empty manifest.
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* state);

// The manifest path stored in the pointer file: its first 255 bytes, taken as they are. False, with a
// log line, when the file cannot be opened or holds nothing.
bool update_config_read_pointer_file(Storage* storage, ZeliString* manifest_path_output);

// Loads the manifest at `update_manifest_path` and validates the package; the first failing check decides.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);

// The manifest record, filled by the last load (also when a later check failed).
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state);
