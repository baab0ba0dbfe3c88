#pragma once
// The two timers of the front display's scan on the virtual clock. The scan timer counts ticks of
// (prescaler + 1) / 160 MHz from 0 to its period and starts again (an update event each time); its
// channel-1 compare raises an interrupt at a tick of every period while enabled. The grey-scale clock
// timer is a one-pulse timer restarted by each update of the scan timer: a burst of (repetition + 1) pulses.
// Nothing is scheduled for a timer unless one of its interrupts is enabled, so a running scan costs the
// simulation nothing.

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    TimModelScan = 0, // TIM5
    TimModelGclk = 1, // TIM8
    TimModelCount = 2,
} TimModelId;

typedef struct {
    uint32_t prescaler;
    uint32_t period;     // ticks per cycle
    uint32_t compare1;   // tick of channel 1's event
    uint32_t compare2;   // tick of channel 2's event
    uint32_t repetition; // one-pulse bursts: pulses - 1
    bool one_pulse;
    bool triggered_by_scan; // started by the scan timer's update event
    bool output_enabled;
} TimModelConfig;

typedef void (*TimModelIrqHandler)(void* context);

void tim_model_reset_all(void);
void tim_model_configure(TimModelId id, const TimModelConfig* config);
const TimModelConfig* tim_model_config(TimModelId id);
void tim_model_start(TimModelId id);
void tim_model_stop(TimModelId id);
bool tim_model_is_running(TimModelId id);
// Nanoseconds per cycle of the scan timer.
uint64_t tim_model_cycle_ns(TimModelId id);
// The time of the n-th update event (n >= 1) after the scan timer started, 0 when it is stopped.
uint64_t tim_model_update_time(TimModelId id, uint64_t n);
// The first update event strictly after `time_ns`, as an index n.
uint64_t tim_model_next_update_index(TimModelId id, uint64_t time_ns);
// Channel 1's compare interrupt, raised as exception `irq` at every period's compare tick while enabled.
void tim_model_set_cc1_handler(TimModelId id, int irq, TimModelIrqHandler handler, void* context);
void tim_model_cc1_interrupt_enable(TimModelId id, bool enabled);
bool tim_model_cc1_interrupt_enabled(TimModelId id);
// The grey-scale clock runs: the scan timer runs and the burst timer is set up to follow it.
bool tim_model_gclk_running(void);
