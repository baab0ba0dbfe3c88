#include "string_map.h"

#include "core/check.h"
#include "core/memmgr.h"

#include <stdint.h>
#include <string.h>

// Each entry is one block: this header, the value, then the key's copy.
struct StringMapEntry {
    StringMapEntry* bucket_next; // the next entry of the same bucket
    StringMapEntry* prev;        // insertion order
    StringMapEntry* next;
    uint32_t hash;
    const char* key;
};

struct StringMap {
    size_t value_size;
    size_t size;
    size_t bucket_count; // a power of two
    StringMapEntry** buckets;
    StringMapEntry* first;
    StringMapEntry* last;
};

namespace {

// The map starts with this many buckets and doubles them whenever it holds more entries than buckets.
constexpr size_t STRING_MAP_INITIAL_BUCKETS = 8;

// Where an entry's value starts: past the header, on the 8 bytes the heap aligns its blocks to, so that a
// value of pointers, sizes and 64-bit numbers is aligned.
constexpr size_t STRING_MAP_VALUE_ALIGN = 8;
constexpr size_t STRING_MAP_VALUE_OFFSET =
    (sizeof(StringMapEntry) + STRING_MAP_VALUE_ALIGN - 1) / STRING_MAP_VALUE_ALIGN * STRING_MAP_VALUE_ALIGN;

unsigned char* string_map_value_of(StringMapEntry* entry) {
    return (unsigned char*)entry + STRING_MAP_VALUE_OFFSET;
}

// FNV-1a, 32 bits.
uint32_t string_map_hash(const char* key) {
    uint32_t hash = 2166136261u;
    for(const unsigned char* c = (const unsigned char*)key; *c; c++) {
        hash = (hash ^ *c) * 16777619u;
    }
    return hash;
}

StringMapEntry** string_map_bucket(const StringMap* map, uint32_t hash) {
    return &map->buckets[hash & (map->bucket_count - 1)];
}

StringMapEntry* string_map_find(const StringMap* map, const char* key, uint32_t hash) {
    for(StringMapEntry* e = *string_map_bucket(map, hash); e; e = e->bucket_next) {
        if(e->hash == hash && strcmp(e->key, key) == 0) {
            return e;
        }
    }
    return nullptr;
}

void string_map_grow(StringMap* map) {
    memmgr_free(map->buckets);
    map->bucket_count *= 2;
    map->buckets = (StringMapEntry**)memmgr_calloc(map->bucket_count, sizeof(StringMapEntry*));
    for(StringMapEntry* e = map->first; e; e = e->next) {
        StringMapEntry** bucket = string_map_bucket(map, e->hash);
        e->bucket_next = *bucket;
        *bucket = e;
    }
}

} // namespace

StringMap* string_map_alloc(size_t value_size) {
    StringMap* map = (StringMap*)memmgr_calloc(1, sizeof(StringMap));
    map->value_size = value_size;
    map->bucket_count = STRING_MAP_INITIAL_BUCKETS;
    map->buckets = (StringMapEntry**)memmgr_calloc(map->bucket_count, sizeof(StringMapEntry*));
    return map;
}

void string_map_free(StringMap* map) {
    zeli_check(map);
    StringMapEntry* e = map->first;
    while(e) {
        StringMapEntry* next = e->next;
        memmgr_free(e);
        e = next;
    }
    memmgr_free(map->buckets);
    memmgr_free(map);
}

size_t string_map_size(const StringMap* map) {
    zeli_check(map);
    return map->size;
}

void* string_map_get(StringMap* map, const char* key) {
    zeli_check(map && key);
    StringMapEntry* e = string_map_find(map, key, string_map_hash(key));
    return e ? string_map_value_of(e) : nullptr;
}

void* string_map_insert(StringMap* map, const char* key, bool* inserted) {
    zeli_check(map && key);
    const uint32_t hash = string_map_hash(key);
    StringMapEntry* e = string_map_find(map, key, hash);
    if(inserted) {
        *inserted = e == nullptr;
    }
    if(e) {
        return string_map_value_of(e);
    }
    if(map->size == map->bucket_count) {
        string_map_grow(map);
    }
    const size_t key_size = strlen(key) + 1;
    e = (StringMapEntry*)memmgr_calloc(1, STRING_MAP_VALUE_OFFSET + map->value_size + key_size);
    char* key_copy = (char*)string_map_value_of(e) + map->value_size;
    memcpy(key_copy, key, key_size);
    e->key = key_copy;
    e->hash = hash;
    StringMapEntry** bucket = string_map_bucket(map, hash);
    e->bucket_next = *bucket;
    *bucket = e;
    e->prev = map->last;
    if(map->last) {
        map->last->next = e;
    } else {
        map->first = e;
    }
    map->last = e;
    map->size++;
    return string_map_value_of(e);
}

bool string_map_remove(StringMap* map, const char* key) {
    zeli_check(map && key);
    const uint32_t hash = string_map_hash(key);
    for(StringMapEntry** link = string_map_bucket(map, hash); *link; link = &(*link)->bucket_next) {
        StringMapEntry* e = *link;
        if(e->hash != hash || strcmp(e->key, key) != 0) {
            continue;
        }
        *link = e->bucket_next;
        (e->prev ? e->prev->next : map->first) = e->next;
        (e->next ? e->next->prev : map->last) = e->prev;
        map->size--;
        memmgr_free(e);
        return true;
    }
    return false;
}

StringMapEntry* string_map_first(StringMap* map) {
    zeli_check(map);
    return map->first;
}

StringMapEntry* string_map_next(StringMapEntry* entry) {
    zeli_check(entry);
    return entry->next;
}

const char* string_map_entry_key(const StringMapEntry* entry) {
    zeli_check(entry);
    return entry->key;
}

void* string_map_entry_value(StringMapEntry* entry) {
    zeli_check(entry);
    return string_map_value_of(entry);
}
