#pragma once
// The registry's record and its internal operations (the tests look at them).

#include "font_registry.h"
#include "storage.h"

#include "core/mutex.h"
#include "toolbox/string_map/string_map.h"

#include <stddef.h>

// The value of a map entry (the key is the map's copy of the path).
typedef struct {
    lv_font_t* loaded_data;       // from lv_binfont_create
    size_t references;            // current users
    size_t last_access;           // access_counter at the last hit or load
    size_t estimated_memory_size; // the file's size in bytes, 0 until read or when it could not be
} FontRegistryLoadedFont;

struct FontRegistry {
    Storage* storage;
    ZeliMutex* mutex;        // guards loaded_fonts and access_counter
    StringMap* loaded_fonts; // path -> FontRegistryLoadedFont
    size_t access_counter;   // one more on every hit or fresh load: the recency order
};

typedef struct {
    const char* simulated_path;
    const lv_font_t* font;
} FontRegistryBaked;

extern const FontRegistryBaked font_registry_baked[];
extern const size_t font_registry_baked_count;

// The built-in font of `path` (exact comparison), null for any other path.
const lv_font_t* font_registry_get_baked_font(FontRegistry* registry, const char* path);
// The loaded entry of `path`, null when there is none. The caller holds the mutex.
FontRegistryLoadedFont* font_registry_get_loaded_font(FontRegistry* registry, const char* path);
// Creates the font from the file and enters it (the caller holds the mutex, which this releases and takes
// again around the file's size); the default font when the file cannot be loaded.
const lv_font_t* font_registry_do_load_font(FontRegistry* registry, const char* path);
// Frees at most one unused font when more than FONT_REGISTRY_CACHED_FONTS are loaded. The caller holds
// the mutex.
void font_registry_cache_evict(FontRegistry* registry);
// True when `font` is one of the built-in fonts (there is nothing to give back).
bool font_registry_unload_baked_font(FontRegistry* registry, const lv_font_t* font);
// The size of the file at `path`, 0 when it cannot be read.
size_t font_registry_get_file_size(FontRegistry* registry, const char* path);
