#include "font_registry_i.h"

#include "lvgl_addons/fonts/builtin_fonts.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"

#include <string.h>

#define TAG "FontRegistry"

extern const FontRegistryBaked font_registry_baked[] = {
    {FONT_REGISTRY_PATH_REGULAR_5, &lv_font_vesk_regular_5},
    {FONT_REGISTRY_PATH_REGULAR_9, &lv_font_vesk_regular_9},
    {FONT_REGISTRY_PATH_REGULAR_7, &lv_font_vesk_regular_7},
};
extern const size_t font_registry_baked_count = sizeof(font_registry_baked) / sizeof(font_registry_baked[0]);

namespace {

const lv_font_t* const font_registry_default_font = &lv_font_vesk_regular_5;

void font_registry_lock(FontRegistry* registry) {
    zeli_check(zeli_mutex_acquire(registry->mutex, ZeliWaitForever) == ZeliStatusOk);
}

void font_registry_unlock(FontRegistry* registry) {
    zeli_check(zeli_mutex_release(registry->mutex) == ZeliStatusOk);
}

} // namespace

int font_registry_startup(void* arg) {
    (void)arg;
    FontRegistry* registry = (FontRegistry*)memmgr_calloc(1, sizeof(FontRegistry));
    registry->storage = (Storage*)zeli_record_open(RECORD_STORAGE);
    registry->mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
    registry->loaded_fonts = string_map_alloc(sizeof(FontRegistryLoadedFont));
    registry->access_counter = 0;
    zeli_record_create(RECORD_FONT_REGISTRY, registry);
    return 0;
}

void font_registry_startup_hook(void) {
    font_registry_startup(nullptr);
}

const lv_font_t* font_registry_get_baked_font(FontRegistry* registry, const char* path) {
    zeli_check(registry && path);
    for(size_t i = 0; i < font_registry_baked_count; i++) {
        if(strcmp(path, font_registry_baked[i].simulated_path) == 0) {
            return font_registry_baked[i].font;
        }
    }
    return nullptr;
}

FontRegistryLoadedFont* font_registry_get_loaded_font(FontRegistry* registry, const char* path) {
    zeli_check(registry && path);
    return (FontRegistryLoadedFont*)string_map_get(registry->loaded_fonts, path);
}

size_t font_registry_get_file_size(FontRegistry* registry, const char* path) {
    zeli_check(registry && path);
    FileInfo info;
    return storage_common_stat(registry->storage, path, &info) == FSE_OK ? (size_t)info.size : 0;
}

void font_registry_cache_evict(FontRegistry* registry) {
    zeli_check(registry);
    if(string_map_size(registry->loaded_fonts) <= FONT_REGISTRY_CACHED_FONTS) {
        return;
    }
    StringMapEntry* victim = nullptr;
    size_t victim_access = 0;
    for(StringMapEntry* e = string_map_first(registry->loaded_fonts); e; e = string_map_next(e)) {
        const FontRegistryLoadedFont* font = (const FontRegistryLoadedFont*)string_map_entry_value(e);
        // Strictly smaller: of equal ones the first in entry order stays the choice.
        if(font->references == 0 && (!victim || font->last_access < victim_access)) {
            victim = e;
            victim_access = font->last_access;
        }
    }
    if(!victim) {
        return;
    }
    const char* path = string_map_entry_key(victim);
    ZELI_LOG_T(TAG, "Font \"%s\": evicting from cache", path);
    lv_binfont_destroy(((FontRegistryLoadedFont*)string_map_entry_value(victim))->loaded_data);
    zeli_check(string_map_remove(registry->loaded_fonts, path));
}

// Called with the mutex held; returns with it released, so that the file's size is read without it.
const lv_font_t* font_registry_do_load_font(FontRegistry* registry, const char* path) {
    zeli_check(registry && path);
    lv_font_t* font = lv_binfont_create(path);
    if(!font) {
        // Nothing is kept: the next load tries the file again.
        ZELI_LOG_W(TAG, "Font \"%s\" failed to load, using default", path);
        font_registry_unlock(registry);
        return font_registry_default_font;
    }
    registry->access_counter++;
    ZELI_LOG_T(TAG, "Font \"%s\": references=1 (newly loaded)", path);
    bool inserted = false;
    FontRegistryLoadedFont* entry =
        (FontRegistryLoadedFont*)string_map_insert(registry->loaded_fonts, path, &inserted);
    zeli_check(inserted);
    entry->loaded_data = font;
    entry->references = 1;
    entry->last_access = registry->access_counter;
    entry->estimated_memory_size = 0;
    font_registry_cache_evict(registry);
    font_registry_unlock(registry);

    const size_t size = font_registry_get_file_size(registry, path);
    font_registry_lock(registry);
    // Meanwhile the entry may have been evicted (and even loaded again): the path's entry of now gets it.
    FontRegistryLoadedFont* now = font_registry_get_loaded_font(registry, path);
    if(now) {
        now->estimated_memory_size = size;
    }
    font_registry_unlock(registry);
    return font;
}

const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path) {
    zeli_check(registry && font_path);
    font_registry_lock(registry);
    const lv_font_t* baked = font_registry_get_baked_font(registry, font_path);
    if(baked) {
        ZELI_LOG_T(TAG, "Font \"%s\": baked", font_path);
        font_registry_unlock(registry);
        return baked;
    }
    FontRegistryLoadedFont* loaded = font_registry_get_loaded_font(registry, font_path);
    if(loaded) {
        loaded->references++;
        loaded->last_access = ++registry->access_counter;
        ZELI_LOG_T(TAG, "Font \"%s\": references=%zu (+1)", font_path, loaded->references);
        font_registry_unlock(registry);
        return loaded->loaded_data;
    }
    return font_registry_do_load_font(registry, font_path);
}

bool font_registry_unload_baked_font(FontRegistry* registry, const lv_font_t* font) {
    zeli_check(registry && font);
    for(size_t i = 0; i < font_registry_baked_count; i++) {
        if(font == font_registry_baked[i].font) {
            return true;
        }
    }
    return false;
}

void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    zeli_check(registry && font);
    if(font_registry_unload_baked_font(registry, font)) {
        return;
    }
    font_registry_lock(registry);
    StringMapEntry* e = string_map_first(registry->loaded_fonts);
    while(e && ((FontRegistryLoadedFont*)string_map_entry_value(e))->loaded_data != font) {
        e = string_map_next(e);
    }
    if(!e) {
        zeli_crash("Font provided to `unload` is not loaded in this FontRegistry");
    }
    FontRegistryLoadedFont* loaded = (FontRegistryLoadedFont*)string_map_entry_value(e);
    // A font is handed out only with a reference, so one more unload than loads is a broken invariant.
    zeli_check(loaded->references > 0);
    loaded->references--;
    ZELI_LOG_T(TAG, "Font \"%s\": references=%zu (-1)", string_map_entry_key(e), loaded->references);
    font_registry_cache_evict(registry);
    font_registry_unlock(registry);
}
