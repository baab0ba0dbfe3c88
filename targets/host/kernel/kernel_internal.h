#pragma once
// Internals shared by the kernel's source files. Everything here is touched only with `k.lock` held.

#include "host_kernel.h"
#include "kernel_events.h"
#include "kernel_fiber.h"

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace kern {

enum class TaskState { Ready, Running, Blocked, Suspended, Deleted };

struct Tcb;

// Tasks waiting on one object, highest priority first, first come first served among equals.
struct WaitList {
    std::vector<Tcb*> tasks;
    void insert(Tcb* task);
    void remove(Tcb* task);
    bool empty() const {
        return tasks.empty();
    }
    Tcb* front() const {
        return tasks.front();
    }
};

struct Object {
    const char* kind = "object";
    std::string name;
    virtual ~Object() = default;
};

struct Mutex;

struct Tcb {
    KernTaskRecord* record = nullptr;
    std::string name;
    uint32_t base_priority = 0;
    uint32_t priority = 0;
    TaskState state = TaskState::Ready;
    bool is_main = false;
    std::condition_variable cv;
    std::jmp_buf exit_point;
    Fiber fiber; // with fibers: the task's stack and saved context
    KernTaskEntry entry = nullptr;
    void* arg = nullptr;
    uint32_t stack_bytes = 0;

    // What the task is blocked on.
    WaitList* wait_list = nullptr;
    bool delayed = false;
    std::multimap<uint64_t, Tcb*>::iterator delay_it;
    bool timed_out = false;
    const char* wait_what = nullptr;
    const Object* wait_object = nullptr;
    const char* wait_note = nullptr;
    bool suspended_forever = false; // suspended while blocked: shown in the report

    uint32_t notify_value[KERN_NOTIFY_SLOTS] = {};
    uint8_t notify_state[KERN_NOTIFY_SLOTS] = {}; // 0 idle, 1 waiting, 2 received
    int notify_wait_slot = -1;
    void* tls[KERN_TLS_SLOTS] = {};

    // Event group wait.
    uint32_t group_bits = 0;
    bool group_all = false;
    bool group_clear = false;
    uint32_t group_result = 0;
    bool group_satisfied = false;

    std::vector<Mutex*> held;
    bool kill = false;

    // Use of the CPU (KernTaskStats): totals, and where the current turn on the CPU began.
    clockid_t host_clock{};
    bool has_host_clock = false;
    uint64_t held_ns = 0;
    uint64_t host_cpu_ns = 0;
    uint64_t turn_virtual_ns = 0;
    uint64_t turn_host_ns = 0;
};

struct Queue : Object {
    uint32_t length = 0;
    uint32_t item_size = 0;
    uint8_t* storage = nullptr;
    uint32_t count = 0;
    uint32_t head = 0; // next item to take
    WaitList senders;
    WaitList receivers;
};

struct Mutex : Queue {
    bool recursive = false;
    Tcb* holder = nullptr;
    uint32_t depth = 0;
};

struct EventGroup : Object {
    uint32_t bits = 0;
    WaitList waiters;
};

struct StreamBuffer : Object {
    uint32_t size = 0;
    uint32_t trigger = 1;
    uint8_t* storage = nullptr; // size + 1 bytes
    uint32_t head = 0;
    uint32_t tail = 0;
    WaitList reader;
    WaitList writer;
};

struct Timer : Object {
    KernTimer handle = nullptr;
    KernTick period = 0;
    bool auto_reload = false;
    void* id = nullptr;
    KernTimerCallback callback = nullptr;
    bool active = false;
    uint64_t expiry = 0; // tick
};

struct TimerCommand {
    enum Kind { Start, Stop, ChangePeriod, Delete, Call } kind;
    Timer* timer;
    uint64_t tick;
    KernTick period;
    KernPendedCall call;
    void* arg1;
    uint32_t arg2;
};

struct Kernel {
    std::mutex lock;
    KernConfig config{};
    bool booted = false;
    bool started = false;
    bool ended = false;
    KernExit exit = KernExitNone;
    bool fibers = false; // the hand-over of this run (see KernHandOver)
    Fiber boot_fiber;    // with fibers: the context of kern_boot's caller
    std::condition_variable supervisor_cv;
    std::condition_variable idle_cv; // pacing waits; woken by outside peers
    int threads_alive = 0;

    std::vector<Tcb*> tasks; // every task ever created in this run, the start-up context first
    Tcb* current = nullptr;
    Tcb* main_context = nullptr;
    Tcb* idle = nullptr;
    Tcb* timer_task = nullptr;
    std::deque<Tcb*> ready[KERN_PRIORITIES];
    uint32_t ready_mask = 0;         // bit p: ready[p] is not empty
    std::vector<Tcb*> pending_ready; // readied while the scheduler was suspended
    std::multimap<uint64_t, Tcb*> delayed;

    // Interrupt state of the one core.
    uint32_t critical_nesting = 0;
    uint32_t basepri = 0;
    bool primask = false;
    int isr_number = 0;
    bool yield_pending = false;
    uint32_t suspended = 0;
    uint64_t pended_ticks = 0;

    // Time. Written only by the context that holds the CPU, with the lock taken; that context reads it
    // without the lock (see kern_time_ns).
    std::atomic<uint64_t> now_ns{0};
    std::atomic<uint64_t> progress_ns{0}; // the last progress noted, for the stall watch
    uint64_t tick = 0;
    uint64_t systick_origin_ns = 0;
    uint64_t systick_next_ns = 0;
    bool systick_pending = false;
    uint64_t wall_origin_ns = 0;
    uint64_t virt_origin_ns = 0;
    int external_peers = 0;

    EventQueue events;

    std::map<int, std::string> irq_names;

    // Timer service.
    std::deque<TimerCommand> timer_commands;
    std::vector<Timer*> timers;
    WaitList timer_wait;

    KernStats stats{};
    std::vector<KernTaskStats> last_task_stats; // of the last run, kept once its tasks are gone
};

extern Kernel k;
using Lock = std::unique_lock<std::mutex>;

// Scheduling primitives (lock held).
void kassert(bool condition, const char* what, Lock& lk);
bool interrupts_enabled();
bool can_switch();
void make_ready(Tcb* task);
void wake(Tcb* task, Lock& lk);
bool block(Lock& lk, WaitList* list, KernTick timeout, const char* what, const Object* object);
void maybe_preempt(Lock& lk);
void process_due(Lock& lk);
void check_caller(Lock& lk);
uint32_t highest_ready_priority();
void reprioritise(Tcb* task, uint32_t priority);
void update_inherited_priority(Tcb* task);
uint64_t deadline_of(KernTick timeout);
KernTick remaining_until(uint64_t deadline);
Tcb* tcb_of(KernTask task);
[[noreturn]] void end_run_locked(KernExit exit, Lock& lk);
void timer_task_body(void* arg);
void timer_service_wake(Lock& lk);
void report(const std::string& text);
void objects_release_all();
// The task whose thread calls (null on other host threads).
Tcb* current_thread_task();
// Memory faults (kernel_faults.cpp): the signal handlers, once per process; the alternate signal stack of
// a task's thread, set up first thing on the thread and taken down last.
void faults_install();
void faults_thread_begin();
void faults_thread_end();
// The guard region below each task's host stack.
constexpr size_t kStackGuardBytes = 256 * 1024;

} // namespace kern
