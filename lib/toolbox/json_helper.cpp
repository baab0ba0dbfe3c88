/*
 * Holds the JSON object of a file in memory, answers boolean lookups from it and writes it back
 * when the config is freed. The order of calls is alloc, open, then reads and writes, then free. A
 * write changes just the tree and sets write_pending; json_config_free puts the tree into the
 * file. After an open that returned JsonConfigStatusError there is no tree, so a read or write is
 * a broken invariant and json_config_free writes nothing.
 */
#include "toolbox/json_helper.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "storage.h"
#include "toolbox/json_heap.h"

#include <cjson/cJSON.h>
#include <string.h>

#define TAG "JsonHelper"

struct JsonConfig {
    // An own copy of the path. It is set from the first open on, even a failed one, so a config
    // can be opened only once.
    char* file_path;
    cJSON* root;
    bool write_pending;
};

namespace {

// Replaces the document with an empty object that will be written back.
JsonConfigStatus start_empty(JsonConfig* inst) {
    inst->root = cJSON_CreateObject();
    // Without this, a new document that nobody changes would not reach the file.
    inst->write_pending = true;
    return JsonConfigStatusMissing;
}

} // namespace

// The zeroed fields stand for no path, no tree and nothing to write, which json_config_open and
// json_config_free test for.
JsonConfig* json_config_alloc(void) {
    return static_cast<JsonConfig*>(memmgr_calloc(1, sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    zeli_check(inst);
    zeli_check(file_path);
    zeli_check(!inst->file_path);
    json_heap_init();
    inst->file_path = memmgr_strdup(file_path);
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(!storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        ZELI_LOG_E(TAG, "Cannot open %s: %s", file_path,
                   storage_error_get_desc(storage_file_get_error(file)));
        status = JsonConfigStatusError;
    } else {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            status = start_empty(inst);
        } else if(size > JSON_CONFIG_MAX_FILE_SIZE) {
            // Reading it whole could take the whole heap; it is left as it is.
            ZELI_LOG_E(TAG, "%s holds %llu bytes, more than %u", file_path, (unsigned long long)size,
                       JSON_CONFIG_MAX_FILE_SIZE);
            status = JsonConfigStatusError;
        } else {
            char* text = static_cast<char*>(memmgr_malloc(size + 1));
            const size_t got = storage_file_read(file, text, size);
            if(got != size) {
                ZELI_LOG_E(TAG, "Read of %s returned %u of %lu bytes", file_path, (unsigned)got,
                           (unsigned long)size);
                status = JsonConfigStatusError;
            } else {
                text[size] = '\0';
                inst->root = cJSON_ParseWithLength(text, size);
                // A parse failure gives null, which is not an object either, and cJSON_Delete
                // ignores null, so broken text and a valid non-object such as [1] share this path.
                if(!cJSON_IsObject(inst->root)) {
                    // Keys can only be kept in an object: anything else starts anew.
                    ZELI_LOG_W(TAG, "%s does not hold a JSON object, starting anew", file_path);
                    cJSON_Delete(inst->root);
                    status = start_empty(inst);
                }
            }
            memmgr_free(text);
        }
    }
    storage_file_free(file); // closes it when open
    zeli_record_close(RECORD_STORAGE);
    return status;
}

// A value that is not a boolean counts as missing. With a default, the default replaces it in the
// tree and is handed out, still with JsonConfigStatusMissing; without one, val is left untouched.
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val,
                                       const bool* val_default) {
    zeli_check(inst);
    zeli_check(inst->root);
    zeli_check(key);
    zeli_check(val);
    const cJSON* item = cJSON_GetObjectItem(inst->root, key);
    if(cJSON_IsBool(item)) {
        *val = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if(val_default) {
        json_config_write_bool(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    zeli_check(inst);
    zeli_check(inst->root);
    zeli_check(key);
    // Every member of that name goes: a duplicate left behind would be read instead of the new value.
    while(cJSON_GetObjectItem(inst->root, key)) {
        // Lookup and deletion both ignore letter case, so the loop ends, and writing "Mute" also
        // removes "mute".
        cJSON_DeleteItemFromObject(inst->root, key);
    }
    cJSON_AddBoolToObject(inst->root, key, val);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

// The config is released whether or not the write succeeds: the status is the one sign to the
// caller that changes were not saved, and inst must not be used afterwards.
JsonConfigStatus json_config_free(JsonConfig* inst) {
    zeli_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(inst->write_pending && inst->root) {
        json_heap_init();
        char* text = cJSON_Print(inst->root);
        const size_t length = strlen(text);
        Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        if(!storage_file_open(file, inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            ZELI_LOG_E(TAG, "Cannot write %s: %s", inst->file_path,
                       storage_error_get_desc(storage_file_get_error(file)));
            status = JsonConfigStatusError;
        } else if(storage_file_write(file, text, length) != length) {
            ZELI_LOG_E(TAG, "Short write of %s: %s", inst->file_path,
                       storage_error_get_desc(storage_file_get_error(file)));
            status = JsonConfigStatusError;
        }
        // Comes after the messages above, which still ask the file for its error.
        storage_file_free(file);
        zeli_record_close(RECORD_STORAGE);
        // The text came from cJSON's allocator, so it goes back through cJSON_free.
        cJSON_free(text);
    }
    cJSON_Delete(inst->root);
    memmgr_free(inst->file_path);
    memmgr_free(inst);
    return status;
}
