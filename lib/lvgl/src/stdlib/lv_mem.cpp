#include "lv_mem.h"

#include "core/memmgr.h"

#include <cstring>

void* lv_malloc(size_t size) {
    return memmgr_malloc(size);
}

// The memory manager hands out zeroed memory already; the call keeps the library's name for it.
void* lv_malloc_zeroed(size_t size) {
    return memmgr_calloc(1, size);
}

void* lv_realloc(void* pointer, size_t size) {
    return memmgr_realloc(pointer, size);
}

void lv_free(void* pointer) {
    memmgr_free(pointer);
}

char* lv_strdup(const char* text) {
    return memmgr_strdup(text);
}

void lv_memcpy(void* destination, const void* source, size_t size) {
    memcpy(destination, source, size);
}

void lv_memset(void* destination, int value, size_t size) {
    memset(destination, value, size);
}

void lv_memzero(void* destination, size_t size) {
    memset(destination, 0, size);
}

size_t lv_strlen(const char* text) {
    return strlen(text);
}

int lv_strcmp(const char* a, const char* b) {
    return strcmp(a, b);
}
