// Kernel objects: semaphores, mutexes, event groups, stream buffers and notifications.

#include "kernel_scenario.h"

#include <gtest/gtest.h>

using Trace = std::vector<std::string>;

TEST(KernelObjects, CountingSemaphoreKeepsItsCountAndMaximum) {
    Scenario s;
    TestTask a;
    static KernQueueRecord sem;
    s.run([&] {
        a.create("a", 5, [&] {
            kern_semaphore_create(&sem, 3, 1);
            std::string gives, takes;
            for(int i = 0; i < 3; i++) {
                gives += std::to_string(kern_semaphore_give(&sem));
            }
            for(int i = 0; i < 4; i++) {
                takes += std::to_string(kern_semaphore_take(&sem, 0));
            }
            s.note("give " + gives);
            s.note("takes " + takes);
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 give 110", "0 takes 1110"}));
}

TEST(KernelObjects, RecursiveMutexNeedsOneGivePerTakeAndRefusesStrangers) {
    Scenario s;
    TestTask a, b;
    static KernQueueRecord m;
    s.run([&] {
        kern_mutex_create(&m, 1);
        a.create("a", 5, [&] {
            kern_mutex_take(&m, 0);
            kern_mutex_take(&m, 0);
            b.create("b", 6, [&] {
                s.note("b give " + std::to_string(kern_mutex_give(&m)));
                s.note("b take " + std::to_string(kern_mutex_take(&m, KERN_WAIT_FOREVER)));
                kern_end_run(KernExitReset);
            });
            kern_mutex_give(&m);
            s.note("a gave once, holder " + std::string(kern_task_name(kern_mutex_holder(&m))));
            kern_mutex_give(&m);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 b give 0", "0 a gave once, holder a", "0 b take 1"}));
}

TEST(KernelObjects, EventGroupWaitAllClearsOnlyWhenSatisfied) {
    Scenario s;
    TestTask waiter, setter;
    static KernEventGroupRecord g;
    s.run([&] {
        kern_event_group_create(&g);
        waiter.create("waiter", 10, [&] {
            uint32_t r = kern_event_group_wait(&g, 0x3, 1, 1, 0);
            s.note("poll " + std::to_string(r));
            r = kern_event_group_wait(&g, 0x3, 1, 1, KERN_WAIT_FOREVER);
            s.note("woke " + std::to_string(r) + " left " + std::to_string(kern_event_group_get(&g)));
        });
        setter.create("setter", 5, [&] {
            kern_event_group_set(&g, 0x1);
            kern_task_delay(3);
            uint32_t after = kern_event_group_set(&g, 0x6);
            s.note("set returned " + std::to_string(after));
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 poll 0", "3 woke 7 left 4", "3 set returned 4"}));
}

TEST(KernelObjects, EventGroupSetFromInterruptIsDeferredToTheTimerTask) {
    Scenario s;
    TestTask a;
    static KernEventGroupRecord g;
    static Scenario* self;
    self = &s;
    s.run([&] {
        kern_event_group_create(&g);
        a.create("a", 5, [&] {
            kern_event_schedule(
                kern_time_ns() + 1000, 30,
                [](void*) {
                    int woken = 0;
                    kern_event_group_set_from_isr(&g, 0x10, &woken);
                    self->note("in isr bits " + std::to_string(kern_event_group_get(&g)));
                },
                nullptr);
            uint32_t r = kern_event_group_wait(&g, 0x10, 0, 0, 5);
            s.note("task sees " + std::to_string(r));
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 in isr bits 0", "0 task sees 16"}));
}

TEST(KernelObjects, StreamBufferWakesItsReaderAtTheTriggerLevel) {
    Scenario s;
    TestTask reader, writer;
    static KernStreamBufferRecord sb;
    static uint8_t storage[17];
    s.run([&] {
        kern_stream_buffer_create(&sb, 16, 4, storage);
        reader.create("reader", 10, [&] {
            uint8_t buf[16];
            uint32_t n = kern_stream_buffer_receive(&sb, buf, sizeof buf, KERN_WAIT_FOREVER);
            s.note("read " + std::to_string(n));
        });
        writer.create("writer", 5, [&] {
            for(int i = 0; i < 5; i++) {
                uint8_t b = (uint8_t)i;
                kern_stream_buffer_send(&sb, &b, 1, 0);
                s.note("wrote " + std::to_string(i + 1));
                kern_task_delay(1);
            }
            uint8_t big[20] = {};
            s.note("stored " + std::to_string(kern_stream_buffer_send(&sb, big, sizeof big, 0)));
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 wrote 1", "1 wrote 2", "2 wrote 3", "3 read 4", "3 wrote 4", "4 wrote 5",
                              "5 stored 15"}));
}

TEST(KernelObjects, NotificationSlotsAreIndependent) {
    Scenario s;
    TestTask waiter, sender;
    s.run([&] {
        waiter.create("waiter", 10, [&] {
            uint32_t v = 0;
            int got = kern_notify_wait(2, 0, 0xFFFFFFFF, &v, 10);
            s.note("slot 2 " + std::to_string(got) + " value " + std::to_string(v));
            got = kern_notify_wait(1, 0, 0xFFFFFFFF, &v, 0);
            s.note("slot 1 " + std::to_string(got) + " value " + std::to_string(v));
        });
        sender.create("sender", 5, [&] {
            kern_notify(&waiter.record, 1, 0x4, KernNotifySetBits, nullptr);
            kern_task_delay(2);
            kern_notify(&waiter.record, 2, 0x9, KernNotifySetBits, nullptr);
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"2 slot 2 1 value 9", "2 slot 1 1 value 4"}));
}

TEST(KernelObjects, SchedulerSuspensionDefersTheSwitch) {
    Scenario s;
    TestTask low, high;
    static KernQueueRecord sem;
    s.run([&] {
        kern_semaphore_create(&sem, 1, 0);
        high.create("high", 20, [&] {
            kern_semaphore_take(&sem, KERN_WAIT_FOREVER);
            s.note("high");
        });
        low.create("low", 5, [&] {
            kern_suspend_all();
            kern_semaphore_give(&sem);
            s.note("low still running");
            kern_resume_all();
            s.note("low after resume");
            kern_end_run(KernExitReset);
        });
    });
    EXPECT_EQ(s.trace, (Trace{"0 low still running", "0 high", "0 low after resume"}));
}
