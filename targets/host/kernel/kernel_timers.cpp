// Software timers and deferred interrupt work, both served by the timer task.

#include "kernel_internal.h"

#include <algorithm>

using namespace kern;

namespace kern {

// Wakes the timer task only while it sleeps on k.timer_wait. If it is busy, or blocked elsewhere
// from inside a callback, nothing is needed: its loop looks at the command queue again before it
// next waits there.
void timer_service_wake(Lock& lk) {
    if(k.timer_task && k.timer_task->state == TaskState::Blocked &&
       k.timer_task->wait_list == &k.timer_wait) {
        wake(k.timer_task, lk);
    }
}

// Runs in the timer task with k.lock held. Call does nothing here because timer_task_body handles
// it itself, with the lock released.
static void apply(const TimerCommand& c) {
    Timer* t = c.timer;
    switch(c.kind) {
        case TimerCommand::Start:
            t->active = true;
            // Counted from the tick at which the command was posted, not applied, so a late timer
            // task adds no delay: posted at tick 100 with period 50, it expires at 150 even when
            // applied at 120.
            t->expiry = c.tick + t->period;
            break;
        case TimerCommand::ChangePeriod:
            t->period = c.period;
            t->active = true;
            t->expiry = c.tick + t->period;
            break;
        case TimerCommand::Stop:
            t->active = false;
            break;
        case TimerCommand::Delete:
            // The pointer must leave k.timers before the delete, since the task's search walks
            // that list.
            k.timers.erase(std::remove(k.timers.begin(), k.timers.end(), t), k.timers.end());
            delete t;
            break;
        case TimerCommand::Call:
            break;
    }
}

void timer_task_body(void*) {
    Lock lk(k.lock);
    for(;;) {
        // The queue is emptied before any expiry is looked at, so a Stop already queued prevents a
        // timer that is due from firing.
        while(!k.timer_commands.empty()) {
            TimerCommand c = k.timer_commands.front();
            k.timer_commands.pop_front();
            if(c.kind == TimerCommand::Call) {
                // The function runs without the lock because it may itself call into the kernel,
                // for instance to post another command.
                lk.unlock();
                c.call(c.arg1, c.arg2);
                lk.lock();
            } else {
                apply(c);
            }
        }
        // The soonest active timer; equal expiries fire in the order the timers were created.
        Timer* due = nullptr;
        for(Timer* t : k.timers) {
            if(t->active && (!due || t->expiry < due->expiry)) {
                due = t;
            }
        }
        if(due && due->expiry <= k.tick) {
            if(due->auto_reload) {
                // Advancing from the old expiry keeps the rhythm when the task runs late. With
                // period 10, expiry 100 and tick 125, the callback runs for 100, 110 and 120, then
                // the task waits for 130.
                due->expiry += due->period;
            } else {
                due->active = false;
            }
            KernTimerCallback cb = due->callback;
            KernTimer handle = due->handle;
            lk.unlock();
            cb(handle);
            lk.lock();
            // Only one timer fires per pass, so commands posted by its callback take effect before
            // the next timer is chosen.
            continue;
        }
        // An expiry at or before the current tick was handled above, so the difference is at least
        // 1. Without an active timer only a wake ends the wait.
        KernTick wait = due ? (KernTick)(due->expiry - k.tick) : KERN_WAIT_FOREVER;
        block(lk, &k.timer_wait, wait, "wait for a timer command or expiry", nullptr);
    }
}

} // namespace kern

// Queues the command before waking the task, so that the task finds it when it runs.
static int post(const TimerCommand& c) {
    Lock lk(k.lock);
    check_caller(lk);
    k.timer_commands.push_back(c);
    timer_service_wake(lk);
    maybe_preempt(lk);
    return 1;
}

// Enters the timer in k.timers directly, without a command. The returned handle is the caller's
// own record, which must therefore stay valid as long as the handle is used.
KernTimer kern_timer_create(KernTimerRecord* record, const char* name, KernTick period, int auto_reload,
                            void* id, KernTimerCallback callback) {
    Lock lk(k.lock);
    kassert(record && callback && period > 0, "timer without record, callback or period", lk);
    Timer* t = new Timer();
    t->kind = "timer";
    t->name = name ? name : "";
    t->handle = record;
    t->period = period;
    t->auto_reload = auto_reload != 0;
    t->id = id;
    t->callback = callback;
    record->impl = t;
    k.timers.push_back(t);
    return record;
}

static Timer* timer_of(KernTimer timer) {
    return timer ? static_cast<Timer*>(timer->impl) : nullptr;
}

void kern_timer_delete(KernTimer timer) {
    Timer* t = timer_of(timer);
    // Later calls through the handle now find no timer. The object itself is freed by the timer
    // task, after the commands queued before this one.
    timer->impl = nullptr;
    post(TimerCommand{TimerCommand::Delete, t, 0, 0, nullptr, nullptr, 0});
}

int kern_timer_start(KernTimer timer, KernTick timeout) {
    (void)timeout; // the command list has no limit, so a command is never refused
    Timer* t = timer_of(timer);
    uint64_t tick;
    {
        // The scope releases k.lock before post takes it again.
        Lock lk(k.lock);
        kassert(t != nullptr, "unknown timer", lk);
        tick = k.tick;
    }
    return post(TimerCommand{TimerCommand::Start, t, tick, 0, nullptr, nullptr, 0});
}

int kern_timer_stop(KernTimer timer, KernTick timeout) {
    (void)timeout;
    Timer* t = timer_of(timer);
    return post(TimerCommand{TimerCommand::Stop, t, 0, 0, nullptr, nullptr, 0});
}

int kern_timer_change_period(KernTimer timer, KernTick period, KernTick timeout) {
    (void)timeout;
    Timer* t = timer_of(timer);
    uint64_t tick;
    {
        Lock lk(k.lock);
        kassert(t != nullptr && period > 0, "unknown timer or zero period", lk);
        tick = k.tick;
    }
    return post(TimerCommand{TimerCommand::ChangePeriod, t, tick, period, nullptr, nullptr, 0});
}

int kern_timer_is_active(KernTimer timer) {
    Lock lk(k.lock);
    Timer* t = timer_of(timer);
    if(!t) {
        return 0;
    }
    // Commands still queued decide what the timer will be.
    bool active = t->active;
    for(const TimerCommand& c : k.timer_commands) {
        if(c.timer == t) {
            // The last queued command wins: Start followed by Stop gives false, even if the timer
            // is still marked active.
            active = c.kind == TimerCommand::Start || c.kind == TimerCommand::ChangePeriod;
        }
    }
    return active;
}

void* kern_timer_get_id(KernTimer timer) {
    Lock lk(k.lock);
    Timer* t = timer_of(timer);
    return t ? t->id : nullptr;
}

int kern_pend_call_from_isr(KernPendedCall call, void* arg1, uint32_t arg2, int* woken) {
    Lock lk(k.lock);
    check_caller(lk);
    kassert(call != nullptr, "pended call without function", lk);
    k.timer_commands.push_back(TimerCommand{TimerCommand::Call, nullptr, 0, 0, call, arg1, arg2});
    // Read before the wake, which may end the blocked state.
    bool was_blocked = k.timer_task && k.timer_task->state == TaskState::Blocked;
    timer_service_wake(lk);
    // The flag is only ever set, never cleared, so one variable can collect the result of several
    // calls. Equal priority does not set it.
    if(was_blocked && woken && k.current && k.timer_task->priority > k.current->priority) {
        *woken = 1;
    }
    maybe_preempt(lk);
    return 1;
}
