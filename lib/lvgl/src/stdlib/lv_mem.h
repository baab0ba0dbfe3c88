#pragma once
// The graphics layer's memory: every allocation comes from the image's heap (the memory manager), so that
// its figures and its "out of memory" count what the screens use.

#include <stddef.h>

void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* pointer, size_t size);
void lv_free(void* pointer);
char* lv_strdup(const char* text);

void lv_memcpy(void* destination, const void* source, size_t size);
void lv_memset(void* destination, int value, size_t size);
void lv_memzero(void* destination, size_t size);
size_t lv_strlen(const char* text);
int lv_strcmp(const char* a, const char* b);
