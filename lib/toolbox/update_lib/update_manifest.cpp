/*
 * Parses the JSON text of a manifest into a flat record and gives access to its fields. cJSON
 * builds a tree, small typed readers take each value from it or fall back to a default, and the
 * tree is deleted before the parse returns. The record owns its strings from allocation to free;
 * parsing and prefixing only change their content. Prefixing is a separate step after a parse,
 * which stores the paths as they are written in the document.
 */
#include "toolbox/update_lib/update_manifest.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "toolbox/json_heap.h"
#include "toolbox/path.h"

#include <cjson/cJSON.h>

#define TAG "UpdateManifest"

namespace {

// A number converted to unsigned 32 bits: fraction dropped, negative values 0, too large values the
// largest.
uint32_t number_to_uint32(double value) {
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // gives 0.
    if(!(value >= 0.0)) {
        return 0;
    }
    // The limit is 2 to the power of 32. Casting a double beyond the target's range is undefined,
    // so this test must precede the cast: 4294967295.7 still passes and is cut to 4294967295.
    if(value >= 4294967296.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// The key's item when it has the wanted type; a present item of another type is logged.
const cJSON* typed_item(const cJSON* root, const char* key, cJSON_bool (*is_type)(const cJSON* const)) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A missing key passes through as null without a log line.
    if(item && !is_type(item)) {
        ZELI_LOG_W(TAG, "Key \"%s\" has the wrong type, using the default", key);
        return nullptr;
    }
    return item;
}

uint32_t read_uint32(const cJSON* root, const char* key) {
    const cJSON* item = typed_item(root, key, cJSON_IsNumber);
    // Uses valuedouble because cJSON limits valueint to the range of int, which would spoil a CRC
    // above 2147483647.
    return item ? number_to_uint32(item->valuedouble) : 0;
}

void read_string(const cJSON* root, const char* key, ZeliString* out) {
    const cJSON* item = typed_item(root, key, cJSON_IsString);
    zeli_string_set_str(out, item ? item->valuestring : "");
}

// The one mapping from enumerator to string, shared by the getter and the prefix loop. The string
// returned still belongs to the record.
ZeliString* path_field(UpdateManifest* config, UpdateManifestPath field) {
    switch(field) {
        case UpdateManifestPathStage:
            return config->updater_stage;
        case UpdateManifestPathResources:
            return config->updater_resources;
        case UpdateManifestPath917:
            return config->updater_sil_fw;
        case UpdateManifestPath917Radio:
            return config->updater_sil_radio_fw;
        case UpdateManifestPathDfu:
            return config->updater_dfu;
    }
    return nullptr;
}

} // namespace

UpdateManifest* updater_manifest_alloc(void) {
    // Zeroed memory gives the numbers their defaults; the strings must exist before a parse, which
    // sets them in place.
    UpdateManifest* config = static_cast<UpdateManifest*>(memmgr_calloc(1, sizeof(UpdateManifest)));
    config->updater_stage = zeli_string_alloc();
    config->updater_resources = zeli_string_alloc();
    config->updater_sil_fw = zeli_string_alloc();
    config->updater_sil_radio_fw = zeli_string_alloc();
    config->updater_dfu = zeli_string_alloc();
    config->update_name = zeli_string_alloc();
    return config;
}

void updater_manifest_free(UpdateManifest* config) {
    if(!config) {
        return;
    }
    zeli_string_free(config->updater_stage);
    zeli_string_free(config->updater_resources);
    zeli_string_free(config->updater_sil_fw);
    zeli_string_free(config->updater_sil_radio_fw);
    zeli_string_free(config->updater_dfu);
    zeli_string_free(config->update_name);
    memmgr_free(config);
}

bool updater_manifest_init_from_memory(UpdateManifest* config, const char* json_data, size_t json_size) {
    zeli_check(config);
    zeli_check(json_data);
    zeli_check(json_size > 0);
    json_heap_init();
    // The whole text is the document: only whitespace may follow the value.
    const char* end = nullptr;
    // With the last argument false, cJSON stops after the first complete value and reports that
    // place in `end`. For the 4 bytes "{} x" it is 2, the loop moves it to 3, and 3 is not 4, so
    // the text is rejected; "{}" and a line feed pass.
    cJSON* root = cJSON_ParseWithLengthOpts(json_data, json_size, &end, false);
    if(root) {
        while(end < json_data + json_size && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) {
            end++;
        }
        if(end != json_data + json_size) {
            cJSON_Delete(root);
            root = nullptr;
        }
    } else {
        end = cJSON_GetErrorPtr();
    }
    if(!root) {
        // The position is used only if it lies within this text, otherwise the log names byte 0.
        const size_t at = end && end >= json_data && end <= json_data + json_size ? end - json_data : 0;
        ZELI_LOG_E(TAG, "Manifest is not valid JSON (at byte %u of %u)", (unsigned)at, (unsigned)json_size);
        return false;
    }
    if(!cJSON_IsObject(root)) {
        // Only a warning: no key is found in an array or a plain value, so all fields take their
        // defaults, and update_config_load then turns down version 0.
        ZELI_LOG_W(TAG, "Manifest is not a JSON object");
    }
    // Nothing below can fail, so the record is either untouched or completely overwritten.
    config->version = read_uint32(root, "version");
    const cJSON* target = typed_item(root, "target", cJSON_IsNumber);
    // Keeps the low 8 bits of the integer value: 22 stays 22, 256 becomes 0.
    config->target = target ? static_cast<uint8_t>(target->valueint & 0xFF) : 0;
    config->updater_stage_crc32 = read_uint32(root, "updater_stage_crc32");
    read_string(root, "updater_stage", config->updater_stage);
    read_string(root, "updater_resources", config->updater_resources);
    read_string(root, "updater_sil_fw", config->updater_sil_fw);
    read_string(root, "updater_sil_radio_fw", config->updater_sil_radio_fw);
    read_string(root, "updater_dfu", config->updater_dfu);
    read_string(root, "update_name", config->update_name);
    config->security_flags = read_uint32(root, "security_flags");
    cJSON_Delete(root);
    return true;
}

// Meant to run once after each parse, since a second call would put the prefix before paths that
// already have it.
void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix) {
    zeli_check(config);
    zeli_check(prefix);
    ZeliString* joined = zeli_string_alloc();
    // Relies on the enumerators being consecutive from stage to DFU. A new path must lie in this
    // range and have a case in path_field, which otherwise gives null.
    for(int field = UpdateManifestPathStage; field <= UpdateManifestPathDfu; field++) {
        ZeliString* path = path_field(config, static_cast<UpdateManifestPath>(field));
        // An empty path marks an absent component; with a prefix it would look present, and the
        // empty-stage test in update_config_load would miss it.
        if(zeli_string_empty(path)) {
            continue;
        }
        zeli_string_set_str(joined, prefix);
        path_append(joined, zeli_string_get_cstr(path));
        zeli_string_set(path, joined);
    }
    zeli_string_free(joined);
}

const ZeliString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath field) {
    zeli_check(config);
    // The cast only lets the getter share path_field; nothing is written, and the result is const
    // again.
    return path_field(const_cast<UpdateManifest*>(config), field);
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config) {
    zeli_check(config);
    return config->updater_stage_crc32;
}

uint8_t updater_manifest_get_target(const UpdateManifest* config) {
    zeli_check(config);
    return config->target;
}

uint32_t updater_manifest_get_version(const UpdateManifest* config) {
    zeli_check(config);
    return config->version;
}
