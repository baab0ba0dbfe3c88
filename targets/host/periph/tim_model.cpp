/*
 * Simulates the chip's timers without ticking: a running timer is just its start time and
 * configuration, from which update times and compare events are calculated. For the compare
 * interrupt one kernel event at a time is pending per timer; on_cc1() runs the handler and
 * schedule_cc1() books the next match. Starting, enabling and firing all lead to schedule_cc1(),
 * which does nothing unless the timer runs, the interrupt is enabled and no event is pending.
 */
#include "tim_model.h"

#include "device.h"
#include "host_kernel.h"

namespace {

struct Timer {
    TimModelConfig config{};
    bool running = false;
    uint64_t start_ns = 0;
    int irq = 0;
    TimModelIrqHandler handler = nullptr;
    void* context = nullptr;
    bool cc1_enabled = false;
    uint64_t cc1_event = 0; // pending event id, 0 for none
};

Timer timers[TimModelCount];

Timer& at(TimModelId id) {
    if((int)id < 0 || id >= TimModelCount) {
        hostdev_fail("timer model: no timer %d", (int)id);
    }
    return timers[id];
}

uint64_t tick_ns_x1000(const Timer& t) {
    // Timer clock 160 MHz: one tick is (prescaler + 1) * 6.25 ns, kept in picoseconds.
    return (uint64_t)(t.config.prescaler + 1) * 6250ull;
}

void schedule_cc1(Timer& t);

void on_cc1(void* context) {
    Timer& t = *static_cast<Timer*>(context);
    // Cleared first, since this event has fired; a leftover id would make schedule_cc1() think one
    // is still pending.
    t.cc1_event = 0;
    if(!t.running || !t.cc1_enabled) {
        return;
    }
    if(t.handler) {
        t.handler(t.context);
    }
    // The handler may have disabled the interrupt, or disabled and enabled it again, which already
    // booked the next event.
    if(t.cc1_enabled && t.cc1_event == 0) {
        schedule_cc1(t);
    }
}

void schedule_cc1(Timer& t) {
    if(!t.running || !t.cc1_enabled || t.cc1_event) {
        return;
    }
    const uint64_t cycle_ps = tick_ns_x1000(t) * t.config.period;
    const uint64_t offset_ps = tick_ns_x1000(t) * t.config.compare1;
    const uint64_t now_ps = (kern_time_ns() - t.start_ns) * 1000;
    uint64_t cycle = now_ps / cycle_ps;
    // Picks the first match strictly after now. With prescaler 0, period 1600 and compare 400, a
    // cycle is 10 us and the match is at 2.5 us; called exactly then, it books 12.5 us instead of
    // the same match again.
    if(cycle * cycle_ps + offset_ps <= now_ps) {
        cycle++;
    }
    // Rounded up to a nanosecond: rounding down would fire before the match, and the same match
    // would then be booked again at the same time.
    const uint64_t at_ns = t.start_ns + (cycle * cycle_ps + offset_ps + 999) / 1000;
    t.cc1_event = kern_event_schedule(at_ns, t.irq, on_cc1, &t);
}

} // namespace

void tim_model_reset_all(void) {
    for(auto& t : timers) {
        t = Timer{};
    }
}

void tim_model_configure(TimModelId id, const TimModelConfig* config) {
    // A compare event already pending keeps its time; the new values count from the next booking.
    at(id).config = *config;
}

const TimModelConfig* tim_model_config(TimModelId id) {
    return &at(id).config;
}

void tim_model_start(TimModelId id) {
    Timer& t = at(id);
    if(t.running) {
        return;
    }
    // A period of 0 would make the cycle length 0, by which schedule_cc1() divides.
    if(t.config.period == 0) {
        hostdev_fail("timer model: timer %d started without a period", (int)id);
    }
    t.running = true;
    t.start_ns = kern_time_ns();
    schedule_cc1(t);
}

void tim_model_stop(TimModelId id) {
    Timer& t = at(id);
    t.running = false;
    if(t.cc1_event) {
        kern_event_cancel(t.cc1_event);
        t.cc1_event = 0;
    }
}

bool tim_model_is_running(TimModelId id) {
    return at(id).running;
}

uint64_t tim_model_cycle_ns(TimModelId id) {
    const Timer& t = at(id);
    return tick_ns_x1000(t) * t.config.period / 1000;
}

uint64_t tim_model_update_time(TimModelId id, uint64_t n) {
    const Timer& t = at(id);
    if(!t.running) {
        return 0;
    }
    // Update 0 is the start itself; with a 10 us cycle, n = 3 gives the start plus 30 us.
    return t.start_ns + (tick_ns_x1000(t) * t.config.period * n) / 1000;
}

uint64_t tim_model_next_update_index(TimModelId id, uint64_t time_ns) {
    const Timer& t = at(id);
    const uint64_t cycle_ps = tick_ns_x1000(t) * t.config.period;
    if(!t.running || time_ns < t.start_ns) {
        return 1;
    }
    // The first update after time_ns: with a 10 us cycle, 9 us after the start gives 1 and exactly
    // 10 us gives 2.
    return ((time_ns - t.start_ns) * 1000) / cycle_ps + 1;
}

void tim_model_set_cc1_handler(TimModelId id, int irq, TimModelIrqHandler handler, void* context) {
    Timer& t = at(id);
    // The handler and context are looked up when an event fires, but the interrupt number is fixed
    // when it is booked.
    t.irq = irq;
    t.handler = handler;
    t.context = context;
}

void tim_model_cc1_interrupt_enable(TimModelId id, bool enabled) {
    Timer& t = at(id);
    t.cc1_enabled = enabled;
    if(!enabled && t.cc1_event) {
        kern_event_cancel(t.cc1_event);
        t.cc1_event = 0;
    }
    // Books the next match when enabling; a second enable adds no event, because one is already
    // pending.
    schedule_cc1(t);
}

bool tim_model_cc1_interrupt_enabled(TimModelId id) {
    return at(id).cc1_enabled;
}

bool tim_model_gclk_running(void) {
    const Timer& gclk = at(TimModelGclk);
    // Follows the scan timer's running flag, as the gated timer is triggered by it; the gated
    // timer's own running flag is not consulted.
    return at(TimModelScan).running && gclk.config.one_pulse && gclk.config.triggered_by_scan &&
           gclk.config.output_enabled && gclk.config.period > 0;
}
