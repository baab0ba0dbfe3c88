// Fibers over the C library's user contexts (getcontext, makecontext, swapcontext), with the address
// sanitizer's fiber annotations around every switch.

#include "kernel_fiber.h"

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KERN_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERN_FIBER_ASAN 1
#endif
#endif

#ifdef KERN_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace kern {

// The fiber that switched last: the one a resumed fiber was resumed from, whose stack the sanitizer
// reports when the switch finishes.
static Fiber* g_from = nullptr;

static void fail(const char* what) {
    fprintf(stderr, "kernel: %s\n", what);
    std::abort();
}

static void before_switch(Fiber* from, Fiber* to, bool from_ends) {
    g_from = from;
#ifdef KERN_FIBER_ASAN
    // A fiber that ends hands in no place for its fake stack: the sanitizer frees it.
    __sanitizer_start_switch_fiber(from_ends ? nullptr : &from->fake_stack, to->bottom, to->size);
#else
    (void)to;
    (void)from_ends;
#endif
}

static void after_switch(Fiber* self) {
#ifdef KERN_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->fake_stack : nullptr, &bottom, &size);
    if(g_from && g_from->stack == nullptr) {
        g_from->bottom = bottom; // the host thread's own stack, learnt as it is left
        g_from->size = size;
    }
#else
    (void)self;
#endif
}

void fiber_create(Fiber* fiber, size_t stack_bytes, void (*entry)()) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t bytes = (stack_bytes + page - 1) / page * page + page;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if(map == MAP_FAILED) {
        fail("cannot map a task's stack");
    }
    if(mprotect(map, page, PROT_NONE) != 0) { // a task that overflows its stack faults at once
        fail("cannot guard a task's stack");
    }
    fiber->stack = map;
    fiber->stack_bytes = bytes;
    fiber->bottom = (char*)map + page;
    fiber->size = bytes - page;
    if(getcontext(&fiber->context) != 0) {
        fail("cannot make a task's context");
    }
    fiber->context.uc_stack.ss_sp = (char*)map + page;
    fiber->context.uc_stack.ss_size = bytes - page;
    fiber->context.uc_link = nullptr;
    makecontext(&fiber->context, entry, 0);
}

void fiber_entered() {
    // A new fiber's first switch has no fake stack of its own to come back to.
    after_switch(nullptr);
}

void fiber_switch(Fiber* from, Fiber* to) {
    before_switch(from, to, false);
    if(swapcontext(&from->context, &to->context) != 0) {
        fail("cannot switch tasks");
    }
    after_switch(from);
}

void fiber_leave(Fiber* to) {
    before_switch(nullptr, to, true);
    setcontext(&to->context);
    fail("cannot switch tasks");
    std::abort();
}

void fiber_release(Fiber* fiber) {
    if(fiber->stack == nullptr) {
        return;
    }
#ifdef KERN_FIBER_ASAN
    // The frames left on the stack keep their poisoned redzones; the memory may be mapped again for
    // anything.
    __asan_unpoison_memory_region(fiber->stack, fiber->stack_bytes);
#endif
    munmap(fiber->stack, fiber->stack_bytes);
    fiber->stack = nullptr;
}

} // namespace kern
