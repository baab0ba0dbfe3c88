// Scheduling, time and interrupts of the host kernel.

#include "kernel_scenario.h"

#include <gtest/gtest.h>

using Trace = std::vector<std::string>;

// A larger number is a higher priority. Creating "high" makes it ready and switches to it at once;
// when its body returns, the wrapper in TestTask deletes it and "low" goes on behind the call. All
// stamps are 0 because running code takes no simulated time by itself.
TEST(Kernel, TaskStartedByLowerPriorityCallerRunsBeforeCreateReturns) {
    Scenario s;
    TestTask low, high;
    s.run([&] {
        low.create("low", 4, [&] {
            s.note("low before create");
            high.create("high", 16, [&] { s.note("high runs"); });
            s.note("low after create");
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.exit, KernExitReset);
    EXPECT_EQ(s.trace, (Trace{"0 low before create", "0 high runs", "0 low after create"}));
}

// The three tasks are created before the scheduler starts, so none runs early and creation order
// decides who is first. Each yield puts the caller behind the others of its priority, which gives
// A0 B0 C0 and then A1 B1 C1.
TEST(Kernel, EqualPrioritiesRunFirstComeFirstServed) {
    Scenario s;
    TestTask t[3];
    s.run([&] {
        for(int i = 0; i < 3; i++) {
            std::string name = std::string(1, char('A' + i));
            // The kernel gets string literals, which last for the whole program; `name` ends with
            // this turn of the loop, before the task runs. The body takes its own copy of `name`
            // and `i` for the same reason.
            t[i].create(name == "A"   ? "A"
                        : name == "B" ? "B"
                                      : "C",
                        10, [&s, name, i] {
                            for(int round = 0; round < 2; round++) {
                                s.note(name + std::to_string(round));
                                kern_task_yield();
                            }
                            // C is last in each round, so by the time it gets here after its
                            // second yield the others have written both of their notes.
                            if(i == 2) {
                                kern_end_run(KernExitReset);
                            }
                        });
        }
    });
    EXPECT_EQ(s.trace, (Trace{"0 A0", "0 B0", "0 C0", "0 A1", "0 B1", "0 C1"}));
}

// The delay ends at tick 5. The receive then waits its full 10 ticks on an empty queue and returns
// 0 at tick 15, and the poll with a wait of 0 returns 0 within the same tick.
TEST(Kernel, DelaysAndTimeoutsWakeOnTheTick) {
    Scenario s;
    TestTask a;
    static KernQueueRecord q;
    static uint8_t storage[4];
    s.run([&] {
        kern_queue_create(&q, 1, 4, storage);
        a.create("a", 10, [&] {
            kern_task_delay(5);
            s.note("after delay");
            uint32_t v;
            int got = kern_queue_receive(&q, &v, 10);
            s.note("receive " + std::to_string(got));
            got = kern_queue_receive(&q, &v, 0);
            s.note("poll " + std::to_string(got));
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"5 after delay", "15 receive 0", "15 poll 0"}));
}

// "high" runs first, finds the queue empty and blocks, which lets "low" start. The send wakes
// "high" and switches to it before returning, so its note falls between the two of "low".
TEST(Kernel, HigherPriorityTaskPreemptsOnWakeUp) {
    Scenario s;
    TestTask low, high;
    static KernQueueRecord q;
    static uint8_t storage[4];
    s.run([&] {
        kern_queue_create(&q, 2, 4, storage);
        high.create("high", 20, [&] {
            uint32_t v = 0;
            kern_queue_receive(&q, &v, KERN_WAIT_FOREVER);
            s.note("high got " + std::to_string(v));
        });
        low.create("low", 5, [&] {
            uint32_t v = 7;
            s.note("low sends");
            kern_queue_send(&q, &v, 0);
            s.note("low continues");
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 low sends", "0 high got 7", "0 low continues"}));
}

// At tick 1 both sleepers wake. "high" runs, blocks on the mutex and lifts "low" from 5 to 20,
// above "mid" at 10. So "low" finishes its work at tick 3 without "mid" getting in between.
TEST(Kernel, MutexHolderInheritsThePriorityOfItsWaiter) {
    Scenario s;
    TestTask low, mid, high;
    static KernQueueRecord m;
    s.run([&] {
        kern_mutex_create(&m, 0);
        low.create("low", 5, [&] {
            kern_mutex_take(&m, KERN_WAIT_FOREVER);
            s.note("low holds");
            // "high" outranks its creator and runs at once, so it sleeps for a tick first. Without
            // the delay it would ask for the mutex at tick 0, before "mid" exists.
            high.create("high", 20, [&] {
                kern_task_delay(1);
                s.note("high wants");
                kern_mutex_take(&m, KERN_WAIT_FOREVER);
                s.note("high holds");
                kern_mutex_give(&m);
                kern_end_run(KernExitReset);
            });
            mid.create("mid", 10, [&] {
                kern_task_delay(1);
                s.note("mid runs");
            });
            // Spend CPU time: while "high" waits for the mutex, "low" must outrank "mid".
            kern_busy_ns(3 * KERN_TICK_NS);
            s.note("low priority " + std::to_string(kern_task_priority(nullptr)));
            // Giving the mutex hands it to "high" and drops "low" back to 5. "high" then ends the
            // run, so "low released" and "mid runs" are never written and the trace has only four
            // entries.
            kern_mutex_give(&m);
            s.note("low released");
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 low holds", "1 high wants", "3 low priority 20", "3 high holds"}));
}

TEST(Kernel, InterruptRunsInInterruptContextAndPreemptsABusyTask) {
    Scenario s;
    TestTask low, high;
    static KernQueueRecord sem;
    static int seen_isr = -1;
    // The event's callback is a plain function pointer and its lambda cannot capture, so it
    // reaches the scenario and the semaphore through statics. The pointer has to be set before the
    // run starts.
    static Scenario* self;
    self = &s;
    s.run([&] {
        kern_semaphore_create(&sem, 1, 0);
        kern_irq_set_name(53, "USART2");
        high.create("high", 20, [&] {
            kern_semaphore_take(&sem, KERN_WAIT_FOREVER);
            s.note("high woke, time " + std::to_string(kern_time_ns() / 1000) + " us");
        });
        low.create("low", 5, [&] {
            // Due at 2.5 ms, in the middle of the 10 ms of work below and between two ticks. The
            // stamp is therefore tick 2 while the finer clock shows 2500 us.
            kern_event_schedule(
                2500000, 53,
                [](void*) {
                    seen_isr = kern_isr_number();
                    int woken = 0;
                    // "high" becomes ready here, but the switch waits for the handler to return,
                    // so the "isr" note still comes first. `woken` is not passed on to anything;
                    // "high" runs straight after the interrupt all the same.
                    kern_semaphore_give_from_isr(&sem, &woken);
                    self->note(std::string("isr ") + kern_irq_name(kern_isr_number()));
                },
                nullptr);
            kern_busy_ns(10 * KERN_TICK_NS);
            // Still 10000 us: the interrupt and "high" used no simulated time, so the busy wait
            // ends when it would have without them.
            s.note("low done, time " + std::to_string(kern_time_ns() / 1000) + " us");
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(seen_isr, 53);
    EXPECT_EQ(s.trace, (Trace{"2 isr USART2", "2 high woke, time 2500 us", "10 low done, time 10000 us"}));
}

// Time and tick count drift apart here. The section lasts from 1 ms to 4 ms, but the tick
// interrupt cannot run in it, so the count stays at 1. On leaving, the one pending tick moves it
// to 2, then the event's handler runs, and both are done before the next note.
TEST(Kernel, MaskedInterruptsWaitAndTheTickCoalesces) {
    Scenario s;
    TestTask a;
    static Scenario* self;
    self = &s;
    s.run([&] {
        a.create("a", 5, [&] {
            kern_task_delay(1);
            // Due at 1.5 ms, inside the section, so the handler has to wait until the section
            // ends.
            kern_event_schedule(
                kern_time_ns() + 500000, 40, [](void*) { self->note("isr"); }, nullptr);
            kern_critical_enter();
            kern_busy_ns(3 * KERN_TICK_NS);
            s.note("leaving critical");
            kern_critical_exit();
            s.note("after");
            kern_end_run(KernExitReset);
        });
    });
    // Three tick periods passed with interrupts masked: the tick interrupt was pending once, not three times.
    EXPECT_EQ(s.trace, (Trace{"1 leaving critical", "2 isr", "2 after"}));
}

// "low" is created first, yet "high" starts first because priority decides. Its busy wait uses the
// CPU instead of giving it up, so "low" stays ready for 5 ticks without running.
TEST(Kernel, BusyWaitDoesNotLetLowerPriorityTasksRun) {
    Scenario s;
    TestTask low, high;
    s.run([&] {
        low.create("low", 5, [&] { s.note("low"); });
        high.create("high", 10, [&] {
            kern_busy_ns(5 * KERN_TICK_NS);
            s.note("high busy done");
            // The first point at which "high" blocks. "low" gets its turn here, still in tick 5;
            // without this delay the run would end before it ever ran.
            kern_task_delay(1);
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"5 high busy done", "5 low"}));
}

// Each read moves the counter on by 4, although no other time passes between the two. A loop that
// polls the counter therefore comes to an end. The unsigned difference also holds when the counter
// wraps.
TEST(Kernel, CycleCounterAdvancesOnEveryRead) {
    Scenario s;
    TestTask a;
    static uint32_t c1, c2;
    s.run([&] {
        a.create("a", 5, [&] {
            c1 = kern_cycles();
            c2 = kern_cycles();
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(c2 - c1, 4u);
}

// Started in the order 100, 50, 30, the timers have to fire by expiry instead. The one-shot t50
// must not come again at 100, while the periodic p30 fires at 30, 60 and 90.
TEST(Kernel, SoftwareTimersFireInExpiryOrderOnTheTimerTask) {
    Scenario s;
    TestTask a;
    static KernTimerRecord t1, t2, t3;
    static Scenario* self;
    self = &s;
    s.run([&] {
        a.create("a", 5, [&] {
            // The callback gets only the timer, so the timer's id carries the name to write. The
            // task name is that of the calling task, which shows that callbacks run on the timer
            // task and not on "a".
            auto cb = [](KernTimer t) {
                self->note(std::string(static_cast<const char*>(kern_timer_get_id(t))) + " on " +
                           kern_task_name(nullptr));
            };
            kern_timer_create(&t1, "t100", 100, 0, (void*)"t100", cb);
            kern_timer_create(&t2, "t50", 50, 0, (void*)"t50", cb);
            kern_timer_create(&t3, "p30", 30, 1, (void*)"p30", cb);
            kern_timer_start(&t1, 0);
            kern_timer_start(&t2, 0);
            kern_timer_start(&t3, 0);
            // Tick 95 lies behind p30's third expiry at 90 and before t100's at 100. The second
            // delay ends at 115, time enough for t100 to fire.
            kern_task_delay(95);
            kern_timer_stop(&t3, 0);
            kern_task_delay(20);
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"30 p30 on Tmr Svc", "50 t50 on Tmr Svc", "60 p30 on Tmr Svc",
                              "90 p30 on Tmr Svc", "100 t100 on Tmr Svc"}));
}

// No code ends this run. Once one task waits on an empty queue and the other is suspended, there
// is no timer or event left that could wake either, and the kernel stops with a report instead of
// waiting for the time limit.
TEST(Kernel, DeadlockIsReportedWithWhatEachTaskWaitsOn) {
    Scenario s;
    TestTask a, b;
    static KernQueueRecord q;
    static uint8_t storage[4];
    s.run([&] {
        kern_queue_create(&q, 1, 4, storage);
        // The name is what the report prints for the queue, so the check below can tell which
        // object the task waits on.
        kern_object_set_name(&q, "requests");
        a.create("Waiter", 10, [&] {
            uint32_t v;
            kern_queue_receive(&q, &v, KERN_WAIT_FOREVER);
        });
        b.create("Sleeper", 9, [&] { kern_task_suspend(nullptr); });
    });
    EXPECT_EQ(s.exit, KernExitDeadlock);
    EXPECT_NE(s.report.find("\"Waiter\" (priority 10): receive from queue \"requests\""), std::string::npos)
        << s.report;
    EXPECT_NE(s.report.find("\"Sleeper\" (priority 9): suspended"), std::string::npos) << s.report;
}

// A worker that stops making progress while a periodic timer and a polling task keep time moving: nothing
// is blocked forever, so only the stall watch ends the run, counted from the last progress, with the
// deadlock's report of what each task waits on. Without the watch the run goes on to its time limit.
TEST(Kernel, StallWatchEndsARunThatMakesNoProgress) {
    struct Case {
        uint64_t stall_ms;
        KernExit exit;
    };
    // The same scenario runs with the watch set to a second and with the watch off. The limit of
    // 5000 ms is well behind the expected stall at 1300, so in the first case the limit cannot end
    // the run before the watch does.
    for(const Case& c : {Case{1000, KernExitStall}, Case{0, KernExitTimeLimit}}) {
        SCOPED_TRACE(c.stall_ms);
        Scenario s;
        s.stall_ms = c.stall_ms;
        TestTask worker, poller;
        static KernQueueRecord q;
        static uint8_t storage[4];
        static KernTimerRecord timer;
        s.run(
            [&] {
                kern_queue_create(&q, 1, 4, storage);
                kern_object_set_name(&q, "requests");
                kern_timer_create(&timer, "refresh", 30, 1, nullptr, [](KernTimer) {});
                kern_timer_start(&timer, 0);
                worker.create("Worker", 10, [&] {
                    // Progress is noted at ticks 100, 200 and 300, and each note restarts the
                    // watch. With 1000 ms allowed, the stall is due at 300 + 1000 = 1300.
                    for(int i = 0; i < 3; i++) {
                        kern_task_delay(100);
                        kern_note_progress();
                    }
                    uint32_t v;
                    // Nobody sends to this queue, so the worker is stuck from tick 300 on.
                    kern_queue_receive(&q, &v, KERN_WAIT_FOREVER);
                });
                poller.create("Poller", 5, [&] {
                    for(;;) {
                        // Waking up does not count as progress; only kern_note_progress does. The
                        // loop keeps the run from being a deadlock, yet does not hold off the
                        // watch.
                        kern_task_delay(50);
                    }
                });
            },
            5000);
        EXPECT_EQ(s.exit, c.exit);
        if(c.exit == KernExitStall) {
            // The last progress at tick 300, the watch's second after it.
            EXPECT_NE(s.report.find("no progress for 1 s at tick 1300"), std::string::npos) << s.report;
            EXPECT_NE(s.report.find("\"Worker\" (priority 10): receive from queue \"requests\""),
                      std::string::npos)
                << s.report;
            // Only the name and priority are compared; what the poller is waiting on at that
            // moment is left open.
            EXPECT_NE(s.report.find("\"Poller\" (priority 5): "), std::string::npos) << s.report;
        } else {
            EXPECT_EQ(s.report.find("no progress"), std::string::npos) << s.report;
        }
    }
}

// The task never ends the run itself. Its wake-ups at 98 and 105 lie on either side of the limit
// of 100, so the limit has to act between two of them.
TEST(Kernel, TimeLimitEndsTheRun) {
    Scenario s;
    TestTask a;
    s.run(
        [&] {
            a.create("a", 5, [&] {
                for(;;) {
                    kern_task_delay(7);
                }
            });
        },
        100);
    EXPECT_EQ(s.exit, KernExitTimeLimit);
}

// The victim blocks on the queue and is deleted there by a task of lower priority. The deletion
// has to take it off the queue's list of waiters too, or the send below would hand the value to a
// task that is gone.
TEST(Kernel, DeletedTaskNeverRunsAgainAndItsThreadEnds) {
    Scenario s;
    TestTask victim, killer;
    static KernQueueRecord q;
    static uint8_t storage[4];
    s.run([&] {
        kern_queue_create(&q, 1, 4, storage);
        victim.create("victim", 10, [&] {
            uint32_t v;
            kern_queue_receive(&q, &v, KERN_WAIT_FOREVER);
            s.note("victim woke");
        });
        killer.create("killer", 5, [&] {
            kern_task_delete(&victim.record);
            uint32_t v = 1;
            kern_queue_send(&q, &v, 0);
            // Leaves the CPU free for two ticks, so a victim that was still alive would have its
            // chance to run. The value still in the queue shows that nobody took it.
            kern_task_delay(2);
            s.note("killer done, queued " + std::to_string(kern_queue_count(&q)));
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"2 killer done, queued 1"}));
}

// A crowded scenario for comparing runs. The odd workers send at priority 7 and the even ones
// receive at priority 6, all through one queue of four values, with waits that can time out on
// both sides. Only the receivers write to the trace, so a change in the order of switches shows up
// in who got which value and when.
static std::vector<std::string> busy_scenario(bool realtime = false,
                                              KernHandOver hand_over = KernHandOverDefault) {
    Scenario s;
    s.realtime = realtime;
    s.hand_over = hand_over;
    TestTask t[4];
    static KernQueueRecord q;
    static uint8_t storage[16];
    s.run([&] {
        kern_queue_create(&q, 4, 4, storage);
        for(int i = 0; i < 4; i++) {
            t[i].create("worker", 6 + i % 2, [&s, i] {
                for(uint32_t n = 0; n < 20; n++) {
                    if(i % 2) {
                        kern_queue_send(&q, &n, 3);
                        // 0.3 ms is not a whole tick, so ticks also arrive in the middle of a
                        // sender's work and not only while tasks are blocked.
                        kern_busy_ns(300000);
                    } else {
                        uint32_t v;
                        if(kern_queue_receive(&q, &v, 2)) {
                            s.note("w" + std::to_string(i) + " got " + std::to_string(v));
                        }
                        kern_task_delay(1);
                    }
                }
                // Worker 3 ends the run after its own 20 rounds, whether or not the others have
                // finished; what is in the trace by then is what gets compared.
                if(i == 3) {
                    kern_end_run(KernExitReset);
                }
            });
        }
    });
    return s.trace;
}

TEST(Kernel, TwoRunsOfOneScenarioGiveTheSameTrace) {
    auto first = busy_scenario();
    auto second = busy_scenario();
    // Two empty traces would also be equal, so first make sure the scenario did something.
    EXPECT_GT(first.size(), 10u);
    EXPECT_EQ(first, second);
}

// Pacing to the wall clock changes when things happen on the host, never what the firmware sees.
TEST(Kernel, RealtimePacingGivesTheSameTrace) {
    EXPECT_EQ(busy_scenario(true), busy_scenario(false));
}

// Tasks that come and go: a creation that preempts its creator, a task deleted while it waits, one that
// deletes itself, one still blocked when the run ends, an interrupt that wakes a task, a mutex handed on.
static Scenario coming_and_going(KernHandOver hand_over) {
    // The scenario is returned for its results only. Its start-up function still refers to the
    // tasks of this call, so it must not be run a second time.
    Scenario s;
    s.hand_over = hand_over;
    TestTask parent, child, waiter, self_deleting, sleeper;
    static KernQueueRecord q;
    static uint8_t storage[4];
    static KernQueueRecord m;
    static KernTask notified;
    s.run([&] {
        kern_queue_create(&q, 1, 4, storage);
        kern_mutex_create(&m, 0);
        // The lowest priority, so it first runs when "parent" waits for its notification. It then
        // blocks for good and is the task still blocked when the run ends.
        sleeper.create("sleeper", 3, [&] { kern_task_delay(KERN_WAIT_FOREVER); });
        waiter.create("waiter", 9, [&] {
            uint32_t v;
            kern_queue_receive(&q, &v, KERN_WAIT_FOREVER);
            s.note("waiter woke");
        });
        parent.create("parent", 5, [&] {
            kern_mutex_take(&m, KERN_WAIT_FOREVER);
            // "child" preempts "parent" and blocks on the mutex that "parent" holds. This raises
            // "parent" from 5 to 7, the priority in its next note.
            child.create("child", 7, [&] {
                s.note("child wants the mutex");
                kern_mutex_take(&m, KERN_WAIT_FOREVER);
                s.note("child has the mutex");
                kern_mutex_give(&m);
            });
            s.note("parent back, priority " + std::to_string(kern_task_priority(nullptr)));
            // "waiter" has been blocked on the queue since the start and is deleted there, so its
            // note must never appear.
            kern_task_delete(&waiter.record);
            // The mutex goes to "child", and "parent" falls back to 5. "child" therefore runs to
            // its end before this call returns.
            kern_mutex_give(&m);
            // At priority 6 it runs at once, and the wrapper in TestTask deletes it when the body
            // returns.
            self_deleting.create("self", 6, [&] { s.note("self runs once"); });
            // The event's callback cannot capture, so it finds the task to notify through this
            // static, which is set before the event is scheduled.
            notified = &parent.record;
            // No simulated time has passed so far, so this is due at 1.5 ms, in tick 1. The wait
            // below allows 10 ticks; the stamp 1 on "parent notified" shows that the interrupt
            // ended it and not the timeout.
            kern_event_schedule(
                kern_time_ns() + 1500000, 20,
                [](void*) { kern_notify_from_isr(notified, 0, 1, KernNotifySetBits, nullptr, nullptr); },
                nullptr);
            kern_notify_wait(0, 0, ~0u, nullptr, 10);
            s.note("parent notified");
            kern_busy_ns(250000);
            kern_end_run(KernExitReset);
        });
    });
    return s;
}

// Fibers and host threads hand the CPU over at the same points: the same trace, tick stamps included, and
// the same number of switches.
TEST(Kernel, FibersAndThreadsGiveTheSameRun) {
    const Scenario threads = coming_and_going(KernHandOverThreads);
    const Scenario fibers = coming_and_going(KernHandOverFibers);
    // The exit is checked with the report as its message, so a run that ended in a deadlock
    // explains itself before the traces are compared.
    EXPECT_EQ(threads.exit, KernExitReset) << threads.report;
    EXPECT_EQ(fibers.trace, threads.trace);
    EXPECT_EQ(threads.trace, (Trace{"0 child wants the mutex", "0 parent back, priority 7",
                                    "0 child has the mutex", "0 self runs once", "1 parent notified"}));
    // Equal traces could still hide additional switches between two notes, so the kernel's own
    // counts are compared as well.
    EXPECT_EQ(fibers.stats.context_switches, threads.stats.context_switches);
    EXPECT_EQ(fibers.stats.interrupts, threads.stats.interrupts);
    EXPECT_EQ(busy_scenario(false, KernHandOverFibers), busy_scenario(false, KernHandOverThreads));
}
