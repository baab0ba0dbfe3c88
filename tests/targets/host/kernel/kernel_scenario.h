#pragma once
// A small harness for kernel scenarios: a start-up function creates tasks and starts the scheduler; tasks
// write what they see into a trace with tick stamps.

#include "host_kernel.h"

#include <functional>
#include <string>
#include <vector>

struct Scenario {
    std::vector<std::string> trace;
    std::string report;
    KernExit exit = KernExitNone;

    void note(const std::string& what) {
        trace.push_back(std::to_string(kern_tick()) + " " + what);
    }

    bool realtime = false;
    uint64_t stall_ms = 0; // the stall watch; 0: none
    KernHandOver hand_over = KernHandOverDefault;
    KernStats stats{}; // the run's, once it ended

    KernExit run(std::function<void()> startup, uint64_t limit_ms = 10000) {
        startup_ = std::move(startup);
        KernConfig cfg{};
        cfg.realtime = realtime;
        cfg.time_limit_ns = limit_ms * KERN_TICK_NS;
        cfg.stall_ns = stall_ms * KERN_TICK_NS;
        cfg.report = [](const char* text, void* ctx) { static_cast<Scenario*>(ctx)->report += text; };
        cfg.report_context = this;
        cfg.hand_over = hand_over;
        exit = kern_boot(
            &cfg,
            [](void* self) {
                static_cast<Scenario*>(self)->startup_();
                kern_start();
            },
            this);
        kern_get_stats(&stats);
        return exit;
    }

  private:
    std::function<void()> startup_;
};

// A task whose body is a std::function; records live as long as the scenario object.
struct TestTask {
    KernTaskRecord record{};
    std::function<void()> body;
    KernTask create(const char* name, uint32_t priority, std::function<void()> fn) {
        body = std::move(fn);
        return kern_task_create(
            &record, name, 256, priority,
            [](void* self) {
                static_cast<TestTask*>(self)->body();
                kern_task_delete(nullptr);
            },
            this, nullptr);
    }
};
