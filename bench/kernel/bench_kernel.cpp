// Figures of the host kernel: the wall-clock cost of one context switch, and how much simulated time an
// idle system with a 1 ms periodic timer covers per wall second.

#include "host_kernel.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

KernTaskRecord ping_record, pong_record;
constexpr uint32_t kRounds = 200000;

void ping(void*) {
    for(uint32_t i = 0; i < kRounds; i++) {
        kern_notify(&pong_record, 0, 1, KernNotifySetBits, nullptr);
        kern_notify_wait(0, 0, 0xFFFFFFFF, nullptr, KERN_WAIT_FOREVER);
    }
    kern_end_run(KernExitReset);
}

void pong(void*) {
    for(;;) {
        kern_notify_wait(0, 0, 0xFFFFFFFF, nullptr, KERN_WAIT_FOREVER);
        kern_notify(&ping_record, 0, 1, KernNotifySetBits, nullptr);
    }
}

KernTimerRecord tick_timer;
uint64_t timer_calls = 0;

void idle_main(void*) {
    kern_timer_create(&tick_timer, "1ms", 1, 1, nullptr, [](KernTimer) { timer_calls++; });
    kern_timer_start(&tick_timer, 0);
    kern_start();
}

} // namespace

int main() {
    {
        KernConfig cfg{};
        auto start = Clock::now();
        kern_boot(
            &cfg,
            [](void*) {
                kern_task_create(&pong_record, "pong", 256, 10, pong, nullptr, nullptr);
                kern_task_create(&ping_record, "ping", 256, 10, ping, nullptr, nullptr);
                kern_start();
            },
            nullptr);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        KernStats stats{};
        kern_get_stats(&stats);
        printf("context switch: %.2f us each (%llu switches in %.3f s of wall time)\n",
               seconds * 1e6 / (double)stats.context_switches, (unsigned long long)stats.context_switches,
               seconds);
        printf("  reference: a switch on the device takes about 0.1 us (a few dozen cycles at 160 MHz)\n");
    }
    {
        const double virtual_seconds = 60;
        KernConfig cfg{};
        cfg.time_limit_ns = (uint64_t)(virtual_seconds * 1e9);
        auto start = Clock::now();
        kern_boot(&cfg, idle_main, nullptr);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        printf("idle system with a 1 ms periodic timer: %.1f simulated seconds per wall second "
               "(%.0f s simulated in %.3f s, %llu timer calls)\n",
               virtual_seconds / seconds, virtual_seconds, seconds, (unsigned long long)timer_calls);
        printf("  reference: real time is 1.0 simulated second per wall second\n");
    }
    return 0;
}
