#pragma once
// StringMap: a hash map from text keys to values of one fixed size, everything in the image's heap.
//
// The map copies each key on insertion, so the caller's text may change or go away afterwards. Values are
// stored inline (8-byte aligned), zeroed when their entry is created; a value's address stays the same until
// its entry is removed. The entries keep the order in which they were inserted (a removal leaves the others
// in their order): walking the map with string_map_first / string_map_next visits them in that order,
// whatever the hashing does. Null arguments are broken invariants (zeli_check).

#include <stdbool.h>
#include <stddef.h>

typedef struct StringMap StringMap;
typedef struct StringMapEntry StringMapEntry;

// An empty map whose values are `value_size` bytes each (0 is allowed: a set of keys).
StringMap* string_map_alloc(size_t value_size);
// Frees every entry and its key copy, then the map.
void string_map_free(StringMap* map);

size_t string_map_size(const StringMap* map);
// The value stored for `key`, null when there is none.
void* string_map_get(StringMap* map, const char* key);
// The value for `key`, a new zeroed one (entered last in the order) when there was none; `inserted` (may
// be null) tells which.
void* string_map_insert(StringMap* map, const char* key, bool* inserted);
// Removes the entry for `key`; false when there was none.
bool string_map_remove(StringMap* map, const char* key);

// The entries in insertion order: the first, and the one after `entry` (null after the last). The map may
// not change while it is walked.
StringMapEntry* string_map_first(StringMap* map);
StringMapEntry* string_map_next(StringMapEntry* entry);
// The map's own copy of the entry's key.
const char* string_map_entry_key(const StringMapEntry* entry);
void* string_map_entry_value(StringMapEntry* entry);
