#include "run_interrupt.h"

#include "host_kernel.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

constexpr int kExitInterrupted = 128 + SIGINT;

std::mutex lock;
pthread_t waiter;
bool armed = false;
std::atomic<bool> requested{false};
bool stopping = false;
sigset_t interrupt_set;

void end_run(void*) {
    kern_end_run(KernExitInterrupted);
}

void* wait_for_interrupts(void*) {
    for(;;) {
        int signal_number = 0;
        if(sigwait(&interrupt_set, &signal_number) != 0) {
            continue;
        }
        std::lock_guard<std::mutex> held(lock);
        if(stopping) {
            return nullptr;
        }
        if(requested.exchange(true)) {
            // The first one did not end the run (or its figures take too long): leave now.
            _exit(kExitInterrupted);
        }
        // Refused (0) while no run takes events: the hook before the scheduler sees the request instead.
        kern_event_schedule_external(0, end_run, nullptr);
    }
}

} // namespace

void run_interrupt_arm(void) {
    sigemptyset(&interrupt_set);
    sigaddset(&interrupt_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt_set, nullptr);
    // A thread that is never joined (an early end of the tool) ends with the process.
    armed = pthread_create(&waiter, nullptr, wait_for_interrupts, nullptr) == 0;
}

void run_interrupt_before_scheduler(void*) {
    std::lock_guard<std::mutex> held(lock);
    if(requested) {
        kern_event_schedule(kern_time_ns(), 0, end_run, nullptr);
    }
}

void run_interrupt_disarm(void) {
    if(!armed) {
        pthread_sigmask(SIG_UNBLOCK, &interrupt_set, nullptr);
        return;
    }
    armed = false;
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    pthread_kill(waiter, SIGINT);
    pthread_join(waiter, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &interrupt_set, nullptr);
}

bool run_interrupt_requested(void) {
    return requested;
}
