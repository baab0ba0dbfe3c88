#pragma once
// A JSON document kept in a file: read whole at open, changed in memory, written back (indented) at
// free when it was changed or created. Log tag "JsonHelper".

#include <stdbool.h>

// Files larger than this are not read: the document is treated as unreadable.
#define JSON_CONFIG_MAX_FILE_SIZE 10240u

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

// An empty handle.
JsonConfig* json_config_alloc(void);

// Opens (creating when absent) and reads the file. Error when it cannot be opened, cannot be read whole or
// is larger than JSON_CONFIG_MAX_FILE_SIZE (then nothing can be read from the handle and nothing is
// written back). Missing when it was empty or did not parse as a JSON object: the document becomes an
// empty object that will be written back. Opening a handle twice is a broken invariant.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

// The boolean under `key` (looked up without regard to letter case). When the key is missing or not a
// boolean the result is Missing, and `val_default` (may be null) is written into the document and to
// `val`.
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default);

// Replaces the key (every member of that name, whatever it held) with a boolean.
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);

// Writes the document back when it was changed or created (Error when that fails), then frees the handle.
JsonConfigStatus json_config_free(JsonConfig* inst);
