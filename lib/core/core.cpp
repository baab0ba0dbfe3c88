/*
 * Brings up the core runtime and connects it to the kernel. zeli_init prepares threads, logging
 * and records, and zeli_run then starts the kernel; both must run before that start and outside
 * interrupts. The hooks returned at the end give the kernel its failure handler and the memory for
 * its idle and timer tasks.
 */
#include "core/core.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"

void zeli_init(void) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(!kern_is_started());
    zeli_thread_init();
    zeli_log_init();
    zeli_record_init();
}

void zeli_run(void) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(!kern_is_started());
    kern_start();
}

void zeli_background(void) {
    zeli_thread_scrub();
    // Reached only if the scrub call returns, which is treated as fatal.
    zeli_crash();
}

static void kernel_assert_failed(const char* what) {
    (void)what;
    zeli_crash("FreeRTOS Assert");
}

static void system_task_memory(KernTaskRecord** record, void** stack, uint32_t* stack_words, uint32_t words) {
    *record = static_cast<KernTaskRecord*>(memmgr_alloc_from_pool(sizeof(KernTaskRecord)));
    *stack = memmgr_alloc_from_pool(words * 4u);
    *stack_words = words;
}

static void idle_task_memory(KernTaskRecord** record, void** stack, uint32_t* stack_words) {
    // The size is in 4-byte words, so this stack takes 512 bytes from the pool.
    system_task_memory(record, stack, stack_words, 128);
}

static void timer_task_memory(KernTaskRecord** record, void** stack, uint32_t* stack_words) {
    system_task_memory(record, stack, stack_words, 256);
}

KernHooks zeli_kernel_hooks(void) {
    // Value initialisation leaves any hook not assigned below null.
    KernHooks hooks{};
    hooks.assert_failed = kernel_assert_failed;
    hooks.idle_task_memory = idle_task_memory;
    hooks.timer_task_memory = timer_task_memory;
    return hooks;
}
