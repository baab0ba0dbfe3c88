#pragma once
// The image's one heap: a first-fit allocator over a fixed region, zeroed memory, fatal when exhausted.
//
// Every allocation of the firmware goes through the functions below (on the device the C library's
// malloc, free, calloc, realloc and strdup are these). Host-side code (the kernel, the models, the tests)
// keeps the host allocator.

#include <stddef.h>
#include <stdint.h>

#include <cstddef>
#include <limits>
#include <new>

#define MEMMGR_HEAP_SIZE 2066920u

void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

void* memmgr_malloc(size_t size);
void memmgr_free(void* pointer);
void* memmgr_calloc(size_t count, size_t size);
void* memmgr_realloc(void* pointer, size_t size);
char* memmgr_strdup(const char* text);

// Memory that is never returned (service threads, kernel system tasks).
void* memmgr_alloc_from_pool(size_t size);

// Per-thread attribution of allocations (thread ids are kernel task handles).
void memmgr_heap_enable_thread_trace(void* thread_id);
void memmgr_heap_disable_thread_trace(void* thread_id);
size_t memmgr_heap_get_thread_memory(void* thread_id);

// Standard-container allocator over the image's heap, for firmware modules that keep C++ containers.
template <typename T> struct MemmgrAllocator {
    using value_type = T;
    MemmgrAllocator() noexcept = default;
    template <typename U> MemmgrAllocator(const MemmgrAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        return static_cast<T*>(memmgr_malloc(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept {
        memmgr_free(p);
    }
    template <typename U> bool operator==(const MemmgrAllocator<U>&) const noexcept {
        return true;
    }
};

// Constructs and destroys C++ objects in the image's heap.
template <typename T, typename... Args> T* memmgr_new(Args&&... args) {
    void* p = memmgr_malloc(sizeof(T));
    return new(p) T(static_cast<Args&&>(args)...);
}
template <typename T> void memmgr_delete(T* object) {
    if(object) {
        object->~T();
        memmgr_free(object);
    }
}
