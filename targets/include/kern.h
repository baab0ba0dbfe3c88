#pragma once
// The RTOS interface the firmware is written against: tasks with 32 strict priorities, the 1 ms tick,
// queues, semaphores, mutexes with priority inheritance, event groups, stream buffers, software timers on a
// timer task, task notifications, thread-local slots, critical sections and the interrupt-safe variants.
// Every target provides it: the host build with its simulated core (targets/host/kernel), the device with
// its RTOS port. Nothing here knows how a target runs; the simulator's own controls (boot, run end,
// hardware events, statistics) are in the host's host_kernel.h, which no firmware file includes.
//
// Objects are created statically: the caller owns a small record (the handle is the record's address) and,
// for queues and stream buffers, the storage.

#include <stddef.h>
#include <stdint.h>

#define KERN_PRIORITIES 32u
#define KERN_NOTIFY_SLOTS 3u
#define KERN_TLS_SLOTS 4u
#define KERN_WAIT_FOREVER 0xFFFFFFFFu
#define KERN_CPU_HZ 160000000u
#define KERN_TICK_NS 1000000ull
#define KERN_TIMER_TASK_PRIORITY 31u

typedef uint32_t KernTick;

typedef struct {
    void* impl;
} KernTaskRecord;
typedef struct {
    void* impl;
} KernQueueRecord;
typedef struct {
    void* impl;
} KernEventGroupRecord;
typedef struct {
    void* impl;
} KernStreamBufferRecord;
typedef struct {
    void* impl;
} KernTimerRecord;

typedef KernTaskRecord* KernTask;
typedef KernQueueRecord* KernQueue; // queues, semaphores and mutexes
typedef KernEventGroupRecord* KernEventGroup;
typedef KernStreamBufferRecord* KernStreamBuffer;
typedef KernTimerRecord* KernTimer;

typedef void (*KernTaskEntry)(void* arg);
typedef void (*KernTimerCallback)(KernTimer timer);
typedef void (*KernPendedCall)(void* arg1, uint32_t arg2);

// Hooks into the runtime above the kernel, supplied by the firmware when its target starts the kernel.
// All optional.
typedef struct {
    // Called with the CPU about to run `task` (also at scheduler start).
    void (*task_switched_in)(KernTask task);
    // A kernel assertion (misuse of the kernel) failed. Must not return.
    void (*assert_failed)(const char* what);
    // Memory for the idle and timer tasks' records and stacks.
    void (*idle_task_memory)(KernTaskRecord** record, void** stack, uint32_t* stack_words);
    void (*timer_task_memory)(KernTaskRecord** record, void** stack, uint32_t* stack_words);
} KernHooks;

// Scheduler.
void kern_start(void); // starts the scheduler; returns only when the run ends (it never does for callers)
int kern_is_running(void);
int kern_is_started(void);
void kern_suspend_all(void);
int kern_resume_all(void); // returns whether it switched tasks
int kern_is_suspended(void);

// Interrupt state. "Masked" covers the nesting critical section, a raised mask and disabled interrupts.
void kern_critical_enter(void);
void kern_critical_exit(void);
uint32_t kern_irq_mask_from_isr(void);
void kern_irq_unmask_from_isr(uint32_t saved);
void kern_irq_disable(void);
void kern_irq_enable(void);
int kern_irq_is_masked(void);
int kern_in_isr(void);
int kern_isr_number(void);             // exception number of the running handler, 0 in a task
const char* kern_irq_name(int number); // null when the number has no name

// Ticks and time.
KernTick kern_tick(void);
uint32_t kern_cycles(void);              // cycle counter; each read costs a few cycles
void kern_busy_ns(uint64_t nanoseconds); // spends CPU time; interrupts and preemption go on

// Tasks.
KernTask kern_task_create(KernTaskRecord* record, const char* name, uint32_t stack_words, uint32_t priority,
                          KernTaskEntry entry, void* arg, void* stack);
void kern_task_delete(KernTask task); // null: the calling task
void kern_task_suspend(KernTask task);
void kern_task_resume(KernTask task);
KernTask kern_task_current(void); // null before the scheduler starts
KernTask kern_task_idle(void);
const char* kern_task_name(KernTask task);
uint32_t kern_task_priority(KernTask task);
void kern_task_set_priority(KernTask task, uint32_t priority);
void kern_task_yield(void);
void kern_task_delay(KernTick ticks);
void* kern_task_tls_get(KernTask task, uint32_t index);
void kern_task_tls_set(KernTask task, uint32_t index, void* value);
uint32_t kern_task_stack_free_min(KernTask task); // bytes

// Task notifications (one value and state per slot).
typedef enum {
    KernNotifyNoAction = 0,
    KernNotifySetBits = 1,
    KernNotifyIncrement = 2,
    KernNotifyOverwrite = 3,
} KernNotifyAction;
int kern_notify(KernTask task, uint32_t slot, uint32_t value, KernNotifyAction action, uint32_t* previous);
int kern_notify_from_isr(KernTask task, uint32_t slot, uint32_t value, KernNotifyAction action,
                         uint32_t* previous, int* woken);
int kern_notify_wait(uint32_t slot, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                     KernTick timeout);
int kern_notify_state_clear(KernTask task, uint32_t slot);
uint32_t kern_notify_value_clear(KernTask task, uint32_t slot, uint32_t bits);

// Queues (item_size 0 makes a counting primitive).
KernQueue kern_queue_create(KernQueueRecord* record, uint32_t length, uint32_t item_size, void* storage);
void kern_queue_delete(KernQueue queue);
int kern_queue_send(KernQueue queue, const void* item, KernTick timeout);
int kern_queue_send_from_isr(KernQueue queue, const void* item, int* woken);
int kern_queue_receive(KernQueue queue, void* item, KernTick timeout);
int kern_queue_receive_from_isr(KernQueue queue, void* item, int* woken);
uint32_t kern_queue_count(KernQueue queue);
uint32_t kern_queue_space(KernQueue queue);
void kern_object_set_name(void* record, const char* name); // any record; shown in the deadlock report

// Semaphores and mutexes (mutexes inherit priority).
KernQueue kern_semaphore_create(KernQueueRecord* record, uint32_t max_count, uint32_t initial_count);
int kern_semaphore_take(KernQueue semaphore, KernTick timeout);
int kern_semaphore_take_from_isr(KernQueue semaphore, int* woken);
int kern_semaphore_give(KernQueue semaphore);
int kern_semaphore_give_from_isr(KernQueue semaphore, int* woken);
KernQueue kern_mutex_create(KernQueueRecord* record, int recursive);
int kern_mutex_take(KernQueue mutex, KernTick timeout);
int kern_mutex_give(KernQueue mutex);
KernTask kern_mutex_holder(KernQueue mutex);

// Event groups (24 usable bits).
KernEventGroup kern_event_group_create(KernEventGroupRecord* record);
void kern_event_group_delete(KernEventGroup group);
uint32_t kern_event_group_set(KernEventGroup group, uint32_t bits);
uint32_t kern_event_group_clear(KernEventGroup group, uint32_t bits);
uint32_t kern_event_group_get(KernEventGroup group);
uint32_t kern_event_group_wait(KernEventGroup group, uint32_t bits, int clear_on_exit, int wait_all,
                               KernTick timeout);
// Deferred to the timer task, as interrupt-time changes of a group are.
int kern_event_group_set_from_isr(KernEventGroup group, uint32_t bits, int* woken);
int kern_event_group_clear_from_isr(KernEventGroup group, uint32_t bits);

// Stream buffers: `storage` holds size + 1 bytes.
KernStreamBuffer kern_stream_buffer_create(KernStreamBufferRecord* record, uint32_t size, uint32_t trigger,
                                           void* storage);
void kern_stream_buffer_delete(KernStreamBuffer buffer);
uint32_t kern_stream_buffer_send(KernStreamBuffer buffer, const void* data, uint32_t length,
                                 KernTick timeout);
uint32_t kern_stream_buffer_send_from_isr(KernStreamBuffer buffer, const void* data, uint32_t length,
                                          int* woken);
uint32_t kern_stream_buffer_receive(KernStreamBuffer buffer, void* data, uint32_t length, KernTick timeout);
uint32_t kern_stream_buffer_receive_from_isr(KernStreamBuffer buffer, void* data, uint32_t length,
                                             int* woken);
uint32_t kern_stream_buffer_available(KernStreamBuffer buffer);
uint32_t kern_stream_buffer_space(KernStreamBuffer buffer);

// Software timers, run by the timer task.
KernTimer kern_timer_create(KernTimerRecord* record, const char* name, KernTick period, int auto_reload,
                            void* id, KernTimerCallback callback);
void kern_timer_delete(KernTimer timer);
int kern_timer_start(KernTimer timer, KernTick timeout);
int kern_timer_stop(KernTimer timer, KernTick timeout);
int kern_timer_change_period(KernTimer timer, KernTick period, KernTick timeout);
int kern_timer_is_active(KernTimer timer);
void* kern_timer_get_id(KernTimer timer);
int kern_pend_call_from_isr(KernPendedCall call, void* arg1, uint32_t arg2, int* woken);
