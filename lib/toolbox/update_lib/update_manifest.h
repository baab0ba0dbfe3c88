#pragma once
// The update manifest: the JSON object at the root of an update package that names its components.
//
// Keys are looked up without regard to letter case; a key that is missing or has the wrong JSON type
// leaves its field at the default (0 or the empty string). Paths in the document are relative to the
// folder of the manifest until updater_manifest_prefix_paths makes them absolute.

#include "core/zeli_string.h"

#include <stddef.h>
#include <stdint.h>

struct File;

// The manifest file must hold 1 to this many bytes.
#define UPDATE_MANIFEST_MAX_SIZE 10240u

typedef struct {
    uint32_t version; // format version; 1 is the only one accepted
    uint32_t updater_stage_crc32;
    ZeliString* updater_stage;
    ZeliString* updater_resources;
    ZeliString* updater_sil_fw;
    ZeliString* updater_sil_radio_fw;
    ZeliString* updater_dfu;
    ZeliString* update_name;
    uint32_t security_flags;
    uint8_t target; // hardware target the package is built for
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

// Numbers 0, strings empty.
UpdateManifest* updater_manifest_alloc(void);
// Null is ignored.
void updater_manifest_free(UpdateManifest* config);

// Reads the whole of `file` (open for reading; it stays open) and parses it. False without reading when
// the file is empty or larger than UPDATE_MANIFEST_MAX_SIZE, and when the read is short or the text does
// not parse.
bool updater_manifest_init_from_file(UpdateManifest* config, struct File* file);

// Parses exactly `json_size` bytes. False, with the record unchanged, when the text does not parse;
// otherwise every field is overwritten (with its default where the key is missing or mistyped) and the
// result is true.
bool updater_manifest_init_from_memory(UpdateManifest* config, const char* json_data, size_t json_size);

// Replaces each non-empty path field with `prefix` and the old value joined by path_append.
void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix);

// The selected path; null for a value outside the enumeration.
const ZeliString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath field);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config);
uint8_t updater_manifest_get_target(const UpdateManifest* config);
uint32_t updater_manifest_get_version(const UpdateManifest* config);
