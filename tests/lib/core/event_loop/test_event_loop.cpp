// The event loop on the simulated device: every test body runs on a ZeliThread of a fresh boot, on the
// virtual clock. Ticks are recorded relative to the start of each scenario.

#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "core/thread.h"
#include "core/timer.h"
#include "test_run.h"
#include "host_kernel.h"
#include "misuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// An interrupt line of no particular peripheral, for handlers the tests schedule themselves.
constexpr int kTestIrq = 40;

using Entries = std::vector<std::pair<std::string, uint32_t>>;

// What happened, with the tick relative to `origin`.
struct Journal {
    // Until start() runs this is 0, and entries would carry absolute ticks.
    uint32_t origin = 0;
    Entries entries;
    void start() {
        // Moves the origin and keeps the entries, so a journal used across two runs stays on one
        // time line as long as it is started once.
        origin = zeli_get_tick();
    }
    void add(const std::string& what) {
        // The unsigned subtraction still gives the right distance if the tick counter wraps
        // between start() and this call.
        entries.emplace_back(what, zeli_get_tick() - origin);
    }
    std::string names() const {
        std::string out;
        for(const auto& e : entries) {
            // The separator goes before a name and is left out while the result is empty, so "A"
            // and "C" give "A C" with no space at either end.
            out += out.empty() ? "" : " ";
            out += e.first;
        }
        return out;
    }
};

// Runs `handler(context)` in interrupt context in the middle of the tick `ticks` from now.
void schedule_isr(uint32_t ticks, KernEventHandler handler, void* context) {
    // At tick 100 with ticks = 10 this is 110.5 ticks in nanoseconds, so the handler sees tick 110
    // and a journal started at 100 records 10. The half tick keeps the interrupt away from the
    // tick boundary, where its order against timers due then would matter. The cast makes the
    // multiplication 64 bits wide.
    const uint64_t at = (uint64_t)(zeli_get_tick() + ticks) * KERN_TICK_NS + KERN_TICK_NS / 2;
    kern_event_schedule(at, kTestIrq, handler, context);
}

// Runs the body through firmware_run_service and then asks for three separate things: the child
// reported success, the kernel gave no exit code, and nothing crashed. Each failure prints the
// console, because the body ran elsewhere and its output is the main clue.
void expect_clean_run(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
}

// Stops the loop given as context after the callback that is passed this.
void stop_loop(void* context) {
    // The loop itself is the context, so the same function serves as a timer callback and as an
    // interrupt handler for schedule_isr.
    zeli_event_loop_stop(static_cast<ZeliEventLoop*>(context));
}

// A one-shot timer that stops `loop` after `ticks`; freed by the caller with zeli_event_loop_timer_free.
ZeliEventLoopTimer* stop_after(ZeliEventLoop* loop, uint32_t ticks) {
    // The interval counts from this call. Tests call it in the same tick as journal.start(), so an
    // interval of 100 ends the run at journal tick 100. The loop is passed twice, as the owner of
    // the timer and as the context that stop_loop receives.
    ZeliEventLoopTimer* timer =
        zeli_event_loop_timer_alloc(loop, stop_loop, ZeliEventLoopTimerTypeOnce, loop);
    zeli_event_loop_timer_start(timer, ticks);
    return timer;
}

// Subscriptions: level, edge, once, fairness.

struct QueueReader {
    ZeliEventLoop* loop;
    ZeliMessageQueue* queue;
    Journal* journal;
    std::string name;
    // Counts calls that take nothing as well, because drain_at_call is compared with it.
    int calls = 0;
    int drain_at_call = 1; // takes one message at this call and every later one
    // Values in the order they left the queue, which lets a test check order as well as number.
    std::vector<uint32_t> received;
};

// Logs the call first and then takes at most one message. A message left in the queue keeps the
// level condition true, which is how tests make the loop call again without a new put.
void queue_reader_callback(void* object, void* context) {
    auto* r = static_cast<QueueReader*>(context);
    EXPECT_EQ(object, r->queue);
    r->calls++;
    r->journal->add(r->name);
    // With drain_at_call = 3 the first two calls leave the queue alone and the third takes a
    // message. A value above the number of calls in a test, such as 1000, means nothing is taken.
    if(r->calls >= r->drain_at_call) {
        uint32_t value = 0;
        // The zero timeout keeps the callback from blocking the loop. The get must still succeed,
        // since the loop called because a message was there.
        EXPECT_EQ(zeli_message_queue_get(r->queue, &value, 0), ZeliStatusOk);
        r->received.push_back(value);
    }
}

// A level subscription looks at the state of the queue, so messages put before subscribing count
// too. Each call takes one message, and the second one needs no further put to be served.
TEST(EventLoopSubscription, QueueHoldingTwoMessagesIsServedAtOnceThenGoesQuiet) {
    expect_clean_run([] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        ZeliMessageQueue* queue = zeli_message_queue_alloc(4, sizeof(uint32_t));
        for(uint32_t v : {11u, 22u}) {
            ASSERT_EQ(zeli_message_queue_put(queue, &v, 0), ZeliStatusOk);
        }
        Journal journal;
        QueueReader reader{loop, queue, &journal, "R"};
        zeli_event_loop_subscribe_message_queue(loop, queue, ZeliEventLoopEventIn, queue_reader_callback,
                                                &reader);
        ZeliEventLoopTimer* stop = stop_after(loop, 100);

        journal.start();
        zeli_event_loop_run(loop);

        // Both calls fall in tick 0. After 22 is taken the queue is empty, and the remaining 100
        // ticks add no entry.
        EXPECT_EQ(journal.entries, (Entries{{"R", 0}, {"R", 0}}));
        EXPECT_EQ(reader.received, (std::vector<uint32_t>{11, 22}));
        // The stop timer ended the run; an empty queue does not make the loop return.
        EXPECT_EQ(zeli_get_tick() - journal.origin, 100u);

        // The subscription and the timer go before the loop. Freeing a loop that still has a
        // running timer or a waiting subscription stops the system, as the misuse cases at the end
        // show.
        zeli_event_loop_unsubscribe(loop, queue);
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(loop);
    });
}

struct CustomCounter {
    ZeliEventLoop* loop;
    Journal* journal;
    int calls = 0;
    // Number of the call that stops the loop. The default 0 does not stop it, since calls is
    // already 1 at the first comparison.
    int stop_at = 0;
};

// Re-raises its own event, so it runs exactly once per loop iteration until `stop_at`.
void counting_custom_callback(uint32_t events, void* context) {
    (void)events;
    auto* c = static_cast<CustomCounter*>(context);
    c->journal->add("C");
    // The increment comes before the comparison: with stop_at = 8, calls 1 to 7 raise the event
    // again and call 8 stops the loop.
    if(++c->calls == c->stop_at) {
        zeli_event_loop_stop(c->loop);
    } else {
        // An event raised from inside the callback is delivered in the next iteration, so each "C"
        // in the journal marks the end of one iteration.
        zeli_event_loop_set_custom_event(c->loop, 1);
    }
}

// Two queues stay ready while their readers refuse to take anything, which would let an unfair
// loop serve the same one again and again. The custom event in each iteration makes the turns
// visible.
TEST(EventLoopSubscription, UndrainedLevelCallbacksRunOncePerIterationInTurn) {
    expect_clean_run([] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        ZeliMessageQueue* a = zeli_message_queue_alloc(2, sizeof(uint32_t));
        ZeliMessageQueue* b = zeli_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t v = 1;
        ASSERT_EQ(zeli_message_queue_put(a, &v, 0), ZeliStatusOk);
        ASSERT_EQ(zeli_message_queue_put(b, &v, 0), ZeliStatusOk);
        Journal journal;
        QueueReader ra{loop, a, &journal, "A"};
        QueueReader rb{loop, b, &journal, "B"};
        // Each reader leaves its message alone twice and takes it on the third call, so each queue
        // is served exactly three times.
        ra.drain_at_call = 3;
        rb.drain_at_call = 3;
        zeli_event_loop_subscribe_message_queue(loop, a, ZeliEventLoopEventIn, queue_reader_callback, &ra);
        zeli_event_loop_subscribe_message_queue(loop, b, ZeliEventLoopEventIn, queue_reader_callback, &rb);
        // Eight iterations are enough to see both phases. Six pair a reader with the counter, as A
        // C, B C, A C, B C, A C, B C; the last two hold just C, which shows that a drained queue
        // is no longer called. The eighth call stops the loop, so no timer is needed.
        CustomCounter counter{loop, &journal, 0, 8};
        zeli_event_loop_set_custom_event_callback(loop, counting_custom_callback, &counter);
        zeli_event_loop_set_custom_event(loop, 1);

        journal.start();
        zeli_event_loop_run(loop);

        // One waiting subscription per iteration, the other one's turn next; both stop once drained.
        EXPECT_EQ(journal.names(), "A C B C A C B C A C B C C C");
        EXPECT_EQ(ra.calls, 3);
        EXPECT_EQ(rb.calls, 3);
        // One message went in and the third call took it, so the readers went quiet because the
        // level dropped.
        EXPECT_EQ(zeli_message_queue_get_count(a), 0u);
        EXPECT_EQ(zeli_message_queue_get_count(b), 0u);

        zeli_event_loop_unsubscribe(loop, a);
        zeli_event_loop_unsubscribe(loop, b);
        zeli_event_loop_free(loop);
    });
}

struct SelfRemover {
    ZeliEventLoop* loop;
    ZeliMessageQueue* queue;
    Journal* journal;
    std::string name;
};

// Removes the very subscription the loop is serving at this moment. The loop must therefore not
// rely on that subscription once the callback has returned.
void self_removing_callback(void* object, void* context) {
    auto* s = static_cast<SelfRemover*>(context);
    s->journal->add(s->name);
    // Leaves the message in place: the level still holds, but the subscription is gone.
    zeli_event_loop_unsubscribe(s->loop, object);
}

struct Resubscriber {
    ZeliEventLoop* loop;
    SelfRemover* second;
};

// Runs as a timer callback on the loop's thread. The queue still holds its message, so the new
// subscription is ready as soon as it is made.
void resubscribe_callback(void* context) {
    auto* r = static_cast<Resubscriber*>(context);
    zeli_event_loop_subscribe_message_queue(r->loop, r->second->queue, ZeliEventLoopEventIn,
                                            self_removing_callback, r->second);
}

// The one message is never taken, so the level holds for the whole run. Each subscription still
// fires once because it removes itself: "first" at tick 0, then "second" at tick 10, when the
// timer subscribes the queue anew.
TEST(EventLoopSubscription, UnsubscribingFromItsOwnCallbackIsSafe) {
    expect_clean_run([] {
        ZeliMessageQueue* queue = zeli_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t v = 5;
        ASSERT_EQ(zeli_message_queue_put(queue, &v, 0), ZeliStatusOk);
        // Queues live for ever; everything of the loop is to come back by the end.
        const size_t heap_before = xPortGetFreeHeapSize();
        // Allocated after the heap was measured, so the loop, its timers and its subscription
        // items all count in the comparison at the end. The queue was allocated earlier and is
        // left out of it.
        ZeliEventLoop* loop = zeli_event_loop_alloc();

        Journal journal;
        SelfRemover first{loop, queue, &journal, "first"};
        SelfRemover second{loop, queue, &journal, "second"};
        zeli_event_loop_subscribe_message_queue(loop, queue, ZeliEventLoopEventIn, self_removing_callback,
                                                &first);
        // Later, the same object is subscribed again: its link slot must have been cleared.
        Resubscriber resubscriber{loop, &second};
        ZeliEventLoopTimer* again = zeli_event_loop_timer_alloc(loop, resubscribe_callback,
                                                                ZeliEventLoopTimerTypeOnce, &resubscriber);
        zeli_event_loop_timer_start(again, 10);
        // Leaves 40 ticks after the second subscription, in which a callback that was not really
        // removed would show up as extra entries.
        ZeliEventLoopTimer* stop = stop_after(loop, 50);

        journal.start();
        zeli_event_loop_run(loop);

        EXPECT_EQ(journal.entries, (Entries{{"first", 0}, {"second", 10}}));
        // Neither callback took the message, which proves that removal and not an empty queue
        // ended the calls.
        EXPECT_EQ(zeli_message_queue_get_count(queue), 1u);
        zeli_event_loop_timer_free(again);
        zeli_event_loop_timer_free(stop);
        // Nothing is subscribed any more; applying the frees releases the timers too.
        zeli_event_loop_free(loop);
        EXPECT_EQ(xPortGetFreeHeapSize(), heap_before) << "subscription items were not released";
    });
}

struct IsrPut {
    ZeliMessageQueue* queue;
    // Kept in the struct because the handler runs long after scheduling. The struct must live
    // until the interrupt has fired, so tests keep it in the body that runs the loop.
    uint32_t value;
};

// Runs in interrupt context, where waiting is impossible, hence the zero timeout. The put must
// find room, so the queue has to be large enough for the messages the test leaves in it.
void isr_put(void* context) {
    auto* p = static_cast<IsrPut*>(context);
    EXPECT_EQ(zeli_message_queue_put(p->queue, &p->value, 0), ZeliStatusOk);
}

// An edge subscription reacts to a put and not to the content of the queue. The reader never
// drains, so a level subscription would be called without pause here, while this one gets one call
// for each interrupt.
TEST(EventLoopSubscription, EdgeSubscriptionRunsOncePerChange) {
    expect_clean_run([] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        ZeliMessageQueue* queue = zeli_message_queue_alloc(8, sizeof(uint32_t));
        uint32_t v = 1;
        ASSERT_EQ(zeli_message_queue_put(queue, &v, 0), ZeliStatusOk);
        Journal journal;
        QueueReader reader{loop, queue, &journal, "E"};
        reader.drain_at_call = 1000; // never takes anything
        // The cast is needed because combining two enumerators gives an integer, which C++ does
        // not turn back into the enum. The edge flag goes with a direction; on its own it is
        // refused, as the no_direction misuse case shows.
        zeli_event_loop_subscribe_message_queue(
            loop, queue, static_cast<ZeliEventLoopEvent>(ZeliEventLoopEventIn | ZeliEventLoopEventFlagEdge),
            queue_reader_callback, &reader);
        IsrPut first{queue, 2};
        IsrPut second{queue, 3};
        // The origin is taken in the same tick in which the interrupts are scheduled, so their
        // delays of 10 and 25 are also the expected journal times.
        journal.start();
        schedule_isr(10, isr_put, &first);
        schedule_isr(25, isr_put, &second);
        ZeliEventLoopTimer* stop = stop_after(loop, 60);
        zeli_event_loop_run(loop);

        // The message already queued does not count; each put counts once, drained or not.
        EXPECT_EQ(journal.entries, (Entries{{"E", 10}, {"E", 25}}));
        // One message from before the run and two from the interrupts, none of them taken.
        EXPECT_EQ(zeli_message_queue_get_count(queue), 3u);
        zeli_event_loop_unsubscribe(loop, queue);
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(loop);
    });
}

// The flag makes the loop drop the subscription when it calls the reader. Afterwards the queue
// still holds messages, which a plain subscription made later finds and serves.
TEST(EventLoopSubscription, OnceSubscriptionIsRemovedWhenItFires) {
    expect_clean_run([] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        ZeliMessageQueue* queue = zeli_message_queue_alloc(4, sizeof(uint32_t));
        Journal journal;
        QueueReader reader{loop, queue, &journal, "O"};
        // Taking nothing is essential here: the level stays true after the call at tick 5, so a
        // single entry can come only from the removal and not from an empty queue.
        reader.drain_at_call = 1000;
        zeli_event_loop_subscribe_message_queue(
            loop, queue, static_cast<ZeliEventLoopEvent>(ZeliEventLoopEventIn | ZeliEventLoopEventFlagOnce),
            queue_reader_callback, &reader);
        IsrPut first{queue, 1};
        IsrPut second{queue, 2};
        journal.start();
        schedule_isr(5, isr_put, &first);
        schedule_isr(15, isr_put, &second);
        ZeliEventLoopTimer* stop = stop_after(loop, 30);
        zeli_event_loop_run(loop);

        // No entry at 15, although the second interrupt put another message then.
        EXPECT_EQ(journal.entries, (Entries{{"O", 5}}));
        // Already unsubscribed by the loop: the same object can be subscribed afresh.
        QueueReader again{loop, queue, &journal, "again"};
        // Without the once flag the level applies again. This reader takes one message per call,
        // so the two messages left by the interrupts give two calls.
        zeli_event_loop_subscribe_message_queue(loop, queue, ZeliEventLoopEventIn, queue_reader_callback,
                                                &again);
        // Reuses the 30 ticks given by stop_after. The timer is one-shot and expired in the first
        // run, so without a restart nothing would end the second one.
        zeli_event_loop_timer_restart(stop);
        zeli_event_loop_run(loop);
        EXPECT_EQ(again.calls, 2);
        EXPECT_EQ(again.received, (std::vector<uint32_t>{1, 2}));

        // This subscription does not remove itself, unlike the once subscription before it, so it
        // has to be taken off here.
        zeli_event_loop_unsubscribe(loop, queue);
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(loop);
    });
}

struct SemaphoreTaker {
    ZeliSemaphore* semaphore;
    Journal* journal;
};

// Acquiring the semaphore is what ends the level condition. Without it the loop would find the
// subscription ready again and call once more.
void semaphore_taker(void* object, void* context) {
    auto* t = static_cast<SemaphoreTaker*>(context);
    EXPECT_EQ(object, t->semaphore);
    t->journal->add("sem");
    EXPECT_EQ(zeli_semaphore_acquire(t->semaphore, 0), ZeliStatusOk);
}

// The semaphore itself is the context. The release must succeed, so the count has to be below the
// maximum when the interrupt fires.
void isr_release(void* context) {
    EXPECT_EQ(zeli_semaphore_release(static_cast<ZeliSemaphore*>(context)), ZeliStatusOk);
}

struct StreamReader {
    ZeliStreamBuffer* buffer;
    Journal* journal;
    // Sum over all calls, so the test can tell whether any bytes were lost or left behind.
    size_t taken = 0;
};

// Takes whatever is there in one call, up to 16 bytes, without waiting. That is the whole capacity
// of the buffer in the test, so one call empties it.
void stream_reader(void* object, void* context) {
    auto* r = static_cast<StreamReader*>(context);
    EXPECT_EQ(object, r->buffer);
    r->journal->add("stream");
    uint8_t data[16];
    r->taken += zeli_stream_buffer_receive(r->buffer, data, sizeof(data), 0);
}

struct IsrSend {
    ZeliStreamBuffer* buffer;
    // At most 8, the size of the array isr_send reads from.
    size_t length;
};

// Sends the first `length` bytes of a fixed pattern. A partial send counts as a failure, so the
// buffer must have room for all of them.
void isr_send(void* context) {
    auto* s = static_cast<IsrSend*>(context);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(zeli_stream_buffer_send(s->buffer, data, s->length, 0), s->length);
}

// Two kinds of objects share one loop, and both are made ready by interrupts while the loop
// sleeps. Each callback checks that it was given its own object, so a mix-up between the two
// subscriptions would be noticed.
TEST(EventLoopSubscription, SemaphoreAndStreamBufferWakeTheLoopFromInterrupts) {
    expect_clean_run([] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        // Starts with a count of 0, so the subscription is not ready until the interrupt at tick 7
        // releases it.
        ZeliSemaphore* semaphore = zeli_semaphore_alloc(2, 0);
        // Holds 16 bytes with a trigger level of 4. Three bytes at tick 12 are too few; the fourth
        // at tick 20 reaches the level and wakes the loop.
        ZeliStreamBuffer* buffer = zeli_stream_buffer_alloc(16, 4);
        Journal journal;
        SemaphoreTaker taker{semaphore, &journal};
        StreamReader reader{buffer, &journal};
        zeli_event_loop_subscribe_semaphore(loop, semaphore, ZeliEventLoopEventIn, semaphore_taker, &taker);
        zeli_event_loop_subscribe_stream_buffer(loop, buffer, ZeliEventLoopEventIn, stream_reader, &reader);
        IsrSend three{buffer, 3};
        IsrSend one{buffer, 1};
        journal.start();
        schedule_isr(7, isr_release, semaphore);
        schedule_isr(12, isr_send, &three); // below the trigger level: the loop sleeps on
        schedule_isr(20, isr_send, &one);
        ZeliEventLoopTimer* stop = stop_after(loop, 40);
        zeli_event_loop_run(loop);

        EXPECT_EQ(journal.entries, (Entries{{"sem", 7}, {"stream", 20}}));
        // The single call at tick 20 took the three early bytes together with the last one.
        EXPECT_EQ(reader.taken, 4u);
        EXPECT_EQ(zeli_semaphore_get_count(semaphore), 0u);

        // The loop has to let go of both objects before they are freed further down.
        zeli_event_loop_unsubscribe(loop, semaphore);
        zeli_event_loop_unsubscribe(loop, buffer);
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(loop);
        zeli_semaphore_free(semaphore);
        zeli_stream_buffer_free(buffer);
    });
}

// Timers.

struct NamedTimer {
    // A pointer, so that several timers can write to one journal and their order becomes visible.
    Journal* journal;
    std::string name;
};

// The context is read each time the timer fires, so the NamedTimer must stay at its address for as
// long as the timer can run.
void journal_timer_callback(void* context) {
    auto* t = static_cast<NamedTimer*>(context);
    t->journal->add(t->name);
}

struct TimerOrderCase {
    // Becomes the last part of the test's name, where googletest accepts just letters, digits and
    // underscores.
    const char* name;
    std::vector<uint32_t> intervals; // started in this order, in one callback
    // Timers are named by their index in `intervals`: "1" is the second one started.
    Entries expected;
};

class EventLoopTimerOrder : public testing::TestWithParam<TimerOrderCase> {};

struct OrderScenario {
    ZeliEventLoop* loop;
    Journal journal;
    // The timers hold pointers to these elements, so the vector must not grow once the timers have
    // been allocated.
    std::vector<NamedTimer> names;
    // Same index as `intervals` and `names`.
    std::vector<ZeliEventLoopTimer*> timers;
    std::vector<uint32_t> intervals;
};

// Runs inside the loop as a pended callback and starts all timers in one go. Setting the origin
// here gives them a common zero, so each expected time is simply the interval.
void start_all_timers(void* context) {
    auto* s = static_cast<OrderScenario*>(context);
    s->journal.start();
    for(size_t i = 0; i < s->timers.size(); i++) {
        zeli_event_loop_timer_start(s->timers[i], s->intervals[i]);
    }
}

// Deadlines decide the order first. Timers due at the same tick fire in the order in which they
// were started, and the equal intervals in the cases check that.
TEST_P(EventLoopTimerOrder, FiresBySoonestDeadlineThenStartOrder) {
    const TimerOrderCase c = GetParam();
    expect_clean_run([c] {
        OrderScenario s;
        s.loop = zeli_event_loop_alloc();
        s.intervals = c.intervals;
        s.names.reserve(c.intervals.size());
        for(size_t i = 0; i < c.intervals.size(); i++) {
            s.names.push_back(NamedTimer{&s.journal, std::to_string(i)});
        }
        // Taking addresses in a second pass matters: a push_back may move the elements, which
        // would leave timers allocated earlier with a dangling context.
        for(auto& n : s.names) {
            s.timers.push_back(
                zeli_event_loop_timer_alloc(s.loop, journal_timer_callback, ZeliEventLoopTimerTypeOnce, &n));
        }
        zeli_event_loop_pend_callback(s.loop, start_all_timers, &s);
        // Well past the longest interval in the cases, 100, so a timer that fired twice would
        // still be caught in the journal.
        ZeliEventLoopTimer* stop = stop_after(s.loop, 500);
        zeli_event_loop_run(s.loop);

        EXPECT_EQ(s.journal.entries, c.expected);
        for(auto* t : s.timers) {
            // A one-shot timer stops running by itself once it has fired, with no stop call.
            EXPECT_FALSE(zeli_event_loop_timer_is_running(t));
            zeli_event_loop_timer_free(t);
        }
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(s.loop);
    });
}

// In "mixed", timers 1 and 4 share tick 10, 3 follows at 20, and 0 and 2 share tick 30, each pair
// in start order. In the zero case timer 1 overtakes timer 0, although it was started after it.
// Interval 0 is accepted for one-shot timers; for periodic ones it is a misuse case below.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventLoopTimerOrder,
    testing::Values(TimerOrderCase{"longer_first", {100, 50}, {{"1", 50}, {"0", 100}}},
                    TimerOrderCase{"equal", {50, 50}, {{"0", 50}, {"1", 50}}},
                    TimerOrderCase{"mixed",
                                   {30, 10, 30, 20, 10},
                                   {{"1", 10}, {"4", 10}, {"3", 20}, {"0", 30}, {"2", 30}}},
                    TimerOrderCase{"zero_fires_at_once", {5, 0}, {{"1", 0}, {"0", 5}}}),
    [](const testing::TestParamInfo<TimerOrderCase>& info) { return std::string(info.param.name); });

struct SlowPeriodic {
    ZeliEventLoop* loop;
    Journal journal;
    ZeliEventLoopTimer* timer;
    int calls = 0;
};

// The first call overruns several periods and the fourth ends the run. The two calls between them
// just log, which leaves room to see how the timer finds its rhythm again.
void slow_periodic_callback(void* context) {
    auto* s = static_cast<SlowPeriodic*>(context);
    // Logged before the delay, so the first entry shows when the timer fired and not when the
    // callback finished.
    s->journal.add("P");
    s->calls++;
    if(s->calls == 1) {
        // Busy for 35 ticks: the periods due meanwhile are missed.
        zeli_delay_tick(35);
    } else if(s->calls == 4) {
        zeli_event_loop_stop(s->loop);
    }
}

// Takes the origin and starts the timer in the same tick, so the deadlines lie at journal ticks
// 10, 20, 30 and so on.
void start_slow_periodic(void* context) {
    auto* s = static_cast<SlowPeriodic*>(context);
    s->journal.start();
    zeli_event_loop_timer_start(s->timer, 10);
}

// The first call begins at 10 and is busy until 45, so the deadlines at 20, 30 and 40 pass. They
// are made up by one late call at 45, not three. The next call comes at 50 and not at 55, because
// deadlines stay multiples of the period from the start.
TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriodsWithoutDrift) {
    expect_clean_run([] {
        SlowPeriodic s;
        s.loop = zeli_event_loop_alloc();
        s.timer =
            zeli_event_loop_timer_alloc(s.loop, slow_periodic_callback, ZeliEventLoopTimerTypePeriodic, &s);
        zeli_event_loop_pend_callback(s.loop, start_slow_periodic, &s);
        zeli_event_loop_run(s.loop);

        EXPECT_EQ(s.journal.entries, (Entries{{"P", 10}, {"P", 45}, {"P", 50}, {"P", 60}}));
        // Stopping the loop does not stop its timers; the periodic one remains armed.
        EXPECT_TRUE(zeli_event_loop_timer_is_running(s.timer));
        EXPECT_EQ(zeli_event_loop_timer_get_interval(s.timer), 10u);
        // The last call was at 60 and the next deadline is 70, with no time passed since the loop
        // stopped.
        EXPECT_EQ(zeli_event_loop_timer_get_remaining_time(s.timer), 10u);
        // A periodic timer does not end by itself, and freeing the loop with a running timer stops
        // the system.
        zeli_event_loop_timer_stop(s.timer);
        zeli_event_loop_timer_free(s.timer);
        zeli_event_loop_free(s.loop);
    });
}

struct TickScenario {
    ZeliEventLoop* loop;
    Journal journal;
    int ticks = 0;
    // Compared after the increment, so 1 stops the loop at the first tick callback.
    int stop_at_tick = 0;
    int periodic_calls = 0;
};

// Ends the run from the tick callback itself, so the tests using it need no stop timer. If the
// tick were starved by timers, the run would not end this way.
void scenario_tick(void* context) {
    auto* s = static_cast<TickScenario*>(context);
    s->journal.add("tick");
    if(++s->ticks == s->stop_at_tick) {
        zeli_event_loop_stop(s->loop);
    }
}

// The tick callback gives way to timers: an iteration that fires a timer does not run the tick.
// With three timers due at 1000, the tick has to wait for a fourth iteration, yet still falls in
// tick 1000.
TEST(EventLoopTick, TickWaitsForIterationsWithoutAFiringTimer) {
    expect_clean_run([] {
        TickScenario s;
        s.loop = zeli_event_loop_alloc();
        s.stop_at_tick = 1;
        NamedTimer names[3] = {{&s.journal, "T0"}, {&s.journal, "T1"}, {&s.journal, "T2"}};
        ZeliEventLoopTimer* timers[3];
        for(int i = 0; i < 3; i++) {
            timers[i] = zeli_event_loop_timer_alloc(s.loop, journal_timer_callback,
                                                    ZeliEventLoopTimerTypeOnce, &names[i]);
            zeli_event_loop_timer_start(timers[i], 1000);
        }
        // The same interval as the three timers, so timers and tick fall due together and compete.
        zeli_event_loop_tick_set(s.loop, 1000, scenario_tick, &s);
        s.journal.start();
        zeli_event_loop_run(s.loop);

        // All four are due at the same tick; one timer per iteration, the tick after the last of them.
        EXPECT_EQ(s.journal.entries, (Entries{{"T0", 1000}, {"T1", 1000}, {"T2", 1000}, {"tick", 1000}}));
        for(auto* t : timers) {
            zeli_event_loop_timer_free(t);
        }
        zeli_event_loop_free(s.loop);
    });
}

// Counts apart from the journal, so the total can be checked without filtering thousands of
// entries.
void count_periodic(void* context) {
    auto* s = static_cast<TickScenario*>(context);
    s->periodic_calls++;
    s->journal.add("p");
}

// A timer due at each tick is the hardest case for the rule that timers go first. The tick must
// still arrive on time, because an iteration without a due timer follows within the same tick.
TEST(EventLoopTick, TickKeepsItsRateWhileATimerFiresEveryTick) {
    expect_clean_run([] {
        TickScenario s;
        s.loop = zeli_event_loop_alloc();
        s.stop_at_tick = 3;
        ZeliEventLoopTimer* busy =
            zeli_event_loop_timer_alloc(s.loop, count_periodic, ZeliEventLoopTimerTypePeriodic, &s);
        zeli_event_loop_timer_start(busy, 1);
        zeli_event_loop_tick_set(s.loop, 1000, scenario_tick, &s);
        s.journal.start();
        zeli_event_loop_run(s.loop);

        // The third tick callback stops the loop at tick 3000. The timer goes first in that tick
        // as well, so its 3000th call is included.
        EXPECT_EQ(s.periodic_calls, 3000);
        std::vector<uint32_t> tick_times;
        for(size_t i = 0; i < s.journal.entries.size(); i++) {
            const auto& e = s.journal.entries[i];
            if(e.first == "tick") {
                tick_times.push_back(e.second);
                // In the same tick, the timer went first.
                ASSERT_GT(i, 0u);
                EXPECT_EQ(s.journal.entries[i - 1], (std::pair<std::string, uint32_t>{"p", e.second}));
            }
        }
        // Exact multiples of 1000: waiting for the timer does not push later ticks back.
        EXPECT_EQ(tick_times, (std::vector<uint32_t>{1000, 2000, 3000}));
        zeli_event_loop_timer_stop(busy);
        zeli_event_loop_timer_free(busy);
        zeli_event_loop_free(s.loop);
    });
}

struct TimerControl {
    ZeliEventLoop* loop;
    Journal journal;
    // Points at the journal in the same object. A copied or moved TimerControl would still write
    // to the old journal, so the object is used in place.
    NamedTimer restarted_name{&journal, "restarted"};
    NamedTimer stopped_name{&journal, "stopped"};
    ZeliEventLoopTimer* restarted;
    ZeliEventLoopTimer* stopped;
    // Freed by its own callback. After that the handle is dead and must not be passed to the loop
    // again.
    ZeliEventLoopTimer* self_freeing;
    int self_freeing_calls = 0;
    uint32_t remaining_after_restart = 0;
};

// Fires at tick 20, when the timer of 50 started at tick 0 has 30 left. The restart discards those
// and counts 50 anew, giving a deadline of 70. The stop reaches the other timer between its calls
// at 15 and 30.
void control_at_20(void* context) {
    auto* c = static_cast<TimerControl*>(context);
    EXPECT_EQ(zeli_event_loop_timer_get_remaining_time(c->restarted), 30u);
    zeli_event_loop_timer_restart(c->restarted);
    zeli_event_loop_timer_stop(c->stopped);
    // Requests take effect when the loop applies them.
    EXPECT_TRUE(zeli_event_loop_timer_is_running(c->stopped));
    c->journal.add("control");
}

// The timer is periodic with an interval of 5, so it would be due again at 10 if the free did not
// take it out of the loop.
void self_freeing_callback(void* context) {
    auto* c = static_cast<TimerControl*>(context);
    c->journal.add("self");
    c->self_freeing_calls++;
    zeli_event_loop_timer_free(c->self_freeing);
}

// Four timers act on each other in one run. "self" fires once at 5, "stopped" once at 15 before it
// is cancelled at 20, and "restarted" moves from 50 to 70. Each missing entry in the journal
// matters as much as those present.
TEST(EventLoopTimer, RestartStopAndFreeFromItsOwnCallback) {
    expect_clean_run([] {
        TimerControl c;
        c.loop = zeli_event_loop_alloc();
        c.restarted = zeli_event_loop_timer_alloc(c.loop, journal_timer_callback, ZeliEventLoopTimerTypeOnce,
                                                  &c.restarted_name);
        c.stopped = zeli_event_loop_timer_alloc(c.loop, journal_timer_callback,
                                                ZeliEventLoopTimerTypePeriodic, &c.stopped_name);
        c.self_freeing =
            zeli_event_loop_timer_alloc(c.loop, self_freeing_callback, ZeliEventLoopTimerTypePeriodic, &c);
        ZeliEventLoopTimer* control =
            zeli_event_loop_timer_alloc(c.loop, control_at_20, ZeliEventLoopTimerTypeOnce, &c);
        // Allocating a timer does not start it.
        EXPECT_FALSE(zeli_event_loop_timer_is_running(c.restarted));
        zeli_event_loop_timer_start(c.restarted, 50);
        zeli_event_loop_timer_start(c.stopped, 15);
        zeli_event_loop_timer_start(c.self_freeing, 5);
        zeli_event_loop_timer_start(control, 20);
        // Runs far beyond 70, so a timer that survived its stop or free would leave further
        // entries.
        ZeliEventLoopTimer* stop = stop_after(c.loop, 200);
        c.journal.start();
        zeli_event_loop_run(c.loop);

        EXPECT_EQ(c.journal.entries,
                  (Entries{{"self", 5}, {"stopped", 15}, {"control", 20}, {"restarted", 70}}));
        EXPECT_EQ(c.self_freeing_calls, 1);
        EXPECT_FALSE(zeli_event_loop_timer_is_running(c.restarted));
        EXPECT_FALSE(zeli_event_loop_timer_is_running(c.stopped));
        // The restart kept the interval and replaced just the deadline.
        EXPECT_EQ(zeli_event_loop_timer_get_interval(c.restarted), 50u);

        // The self-freeing timer is not in this list because its callback has already freed it.
        zeli_event_loop_timer_free(c.restarted);
        zeli_event_loop_timer_free(c.stopped);
        zeli_event_loop_timer_free(control);
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(c.loop);
    });
}

// Starts the periodic timer a second time while it is still running, between two runs of the loop.
// The journal is started once, so both runs share one time line.
TEST(EventLoopTimer, StartingARunningTimerBeginsANewPeriod) {
    expect_clean_run([] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        Journal journal;
        NamedTimer name{&journal, "P"};
        ZeliEventLoopTimer* periodic =
            zeli_event_loop_timer_alloc(loop, journal_timer_callback, ZeliEventLoopTimerTypePeriodic, &name);
        zeli_event_loop_timer_start(periodic, 10);
        // Stops the loop at 25, halfway between the timer's deadlines at 20 and 30, so the old and
        // the new phase can be told apart.
        ZeliEventLoopTimer* pause = stop_after(loop, 25);
        journal.start();
        zeli_event_loop_run(loop);
        // New interval, counted from now (tick 25), not from the old phase.
        zeli_event_loop_timer_start(periodic, 7);
        // The same one-shot timer with a new interval: 25 + 30 ends the second run at tick 55.
        zeli_event_loop_timer_start(pause, 30);
        zeli_event_loop_run(loop);

        // 25 + 7 gives 32, then 39, 46 and 53. The old deadline at 30 is gone, and the next one,
        // 60, lies after the end of the run.
        EXPECT_EQ(journal.entries,
                  (Entries{{"P", 10}, {"P", 20}, {"P", 32}, {"P", 39}, {"P", 46}, {"P", 53}}));
        zeli_event_loop_timer_stop(periodic);
        zeli_event_loop_timer_free(periodic);
        zeli_event_loop_timer_free(pause);
        zeli_event_loop_free(loop);
    });
}

struct LateCancel {
    ZeliEventLoopTimer* timer;
    // Chooses which request cancels the timer: true frees it, false stops it.
    bool free;
    Journal* journal;
};

// The context is the address of the loop pointer, hence the double pointer. The handler just
// raises an event, so the cancelling itself happens on the loop's thread, in late_cancel.
void isr_late_cancel(void* context) {
    zeli_event_loop_set_custom_event(*static_cast<ZeliEventLoop**>(context), 1);
}

// Entered in tick 9 through the custom event. The one-tick delay returns in tick 10, exactly when
// the timer is due, while the loop is still held up in this callback.
void late_cancel(uint32_t events, void* context) {
    (void)events;
    auto* c = static_cast<LateCancel*>(context);
    // Busy until the timer is due, then cancels it before the loop gets to fire it.
    zeli_delay_tick(1);
    c->journal->add("cancel");
    if(c->free) {
        zeli_event_loop_timer_free(c->timer);
    } else {
        zeli_event_loop_timer_stop(c->timer);
    }
}

// The parameter selects the request: true for free, false for stop.
class EventLoopLateCancel : public testing::TestWithParam<bool> {};

// A timer can be due and cancelled in the same tick. The loop must apply the queued request before
// it looks for timers to fire, or the callback would run after its owner had cancelled it, in the
// free case on a timer already given up.
TEST_P(EventLoopLateCancel, DueTimerWithTheRequestQueuedDoesNotFire) {
    const bool free = GetParam();
    expect_clean_run([free] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        Journal journal;
        NamedTimer name{&journal, "fired"};
        LateCancel cancel{
            zeli_event_loop_timer_alloc(loop, journal_timer_callback, ZeliEventLoopTimerTypeOnce, &name),
            free, &journal};
        zeli_event_loop_set_custom_event_callback(loop, late_cancel, &cancel);
        zeli_event_loop_timer_start(cancel.timer, 10);
        ZeliEventLoopTimer* stop = stop_after(loop, 30);
        journal.start();
        // One tick before the timer is due at 10, which leaves late_cancel time to start first.
        schedule_isr(9, isr_late_cancel, &loop);
        zeli_event_loop_run(loop);

        // "cancel" at 10 and no "fired", although the deadline had been reached.
        EXPECT_EQ(journal.entries, (Entries{{"cancel", 10}}));
        // After a free the handle must not be touched, so just the stop variant may query the
        // timer and free it here.
        if(!free) {
            EXPECT_FALSE(zeli_event_loop_timer_is_running(cancel.timer));
            zeli_event_loop_timer_free(cancel.timer);
        }
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(loop);
    });
}

INSTANTIATE_TEST_SUITE_P(Requests, EventLoopLateCancel, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Names the variants by their request instead of by index.
                             return std::string(info.param ? "free" : "stop");
                         });

// Stop, pended callbacks, custom events, signals.

TEST(EventLoopControl, StopFromAnInterruptEndsTheRunAndTheLoopRunsAgain) {
    expect_clean_run([] {
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        // A new loop counts as stopped until it is run.
        EXPECT_EQ(zeli_event_loop_get_state(loop), ZeliEventLoopStateStopped);
        Journal journal;
        NamedTimer name{&journal, "T"};
        ZeliEventLoopTimer* timer =
            zeli_event_loop_timer_alloc(loop, journal_timer_callback, ZeliEventLoopTimerTypeOnce, &name);

        journal.start();
        // Nothing else can wake the loop in the first run: the timer exists but has not been
        // started. The stop must therefore rouse a sleeping loop by itself.
        schedule_isr(20, stop_loop, loop);
        zeli_event_loop_run(loop);
        EXPECT_EQ(zeli_get_tick() - journal.origin, 20u);
        EXPECT_EQ(zeli_event_loop_get_state(loop), ZeliEventLoopStateStopped);

        // A second run serves a timer and is stopped the same way.
        zeli_event_loop_timer_start(timer, 5);
        // Scheduled from tick 20, where the first run ended, so the second run ends at 50.
        schedule_isr(30, stop_loop, loop);
        zeli_event_loop_run(loop);
        // Started at tick 20 with an interval of 5. The journal was not restarted, so the time
        // still counts from the first run.
        EXPECT_EQ(journal.entries, (Entries{{"T", 25}}));
        EXPECT_EQ(zeli_get_tick() - journal.origin, 50u);

        zeli_event_loop_timer_free(timer);
        zeli_event_loop_free(loop);
    });
}

struct PendScenario {
    ZeliEventLoop* loop;
    Journal journal;
    // Bits the callback received, kept so the test can compare them after the run.
    uint32_t custom_events = 0;
};

void pended_c(void* context) {
    static_cast<PendScenario*>(context)->journal.add("C");
}

// Pends another callback while the loop is working through the pended ones. The new one must go to
// the end of the line, behind B, and still run in the same pass.
void pended_a(void* context) {
    auto* s = static_cast<PendScenario*>(context);
    s->journal.add("A");
    zeli_event_loop_pend_callback(s->loop, pended_c, s);
}

void pended_b(void* context) {
    static_cast<PendScenario*>(context)->journal.add("B");
}

// The last step of the scenario: by stopping here it also shows that the custom event was reached.
void pend_custom(uint32_t events, void* context) {
    auto* s = static_cast<PendScenario*>(context);
    s->journal.add("X");
    s->custom_events = events;
    zeli_event_loop_stop(s->loop);
}

// Everything is requested before the run, so all of it is waiting in the first iteration. A adds C
// on the way, and the pass goes on until nothing is pending, which gives A, B, C and then X.
TEST(EventLoopControl, PendedCallbacksRunInOrderAndThoseAddedMeanwhileInTheSamePass) {
    expect_clean_run([] {
        PendScenario s;
        s.loop = zeli_event_loop_alloc();
        zeli_event_loop_pend_callback(s.loop, pended_a, &s);
        zeli_event_loop_pend_callback(s.loop, pended_b, &s);
        zeli_event_loop_set_custom_event_callback(s.loop, pend_custom, &s);
        // Raised before the loop runs; the bits are kept until the callback can receive them.
        zeli_event_loop_set_custom_event(s.loop, 2);
        s.journal.start();
        zeli_event_loop_run(s.loop);

        // The custom event of the same iteration comes after the whole pass, C included.
        EXPECT_EQ(s.journal.entries, (Entries{{"A", 0}, {"B", 0}, {"C", 0}, {"X", 0}}));
        EXPECT_EQ(s.custom_events, 2u);
        zeli_event_loop_free(s.loop);
    });
}

struct CustomScenario {
    ZeliEventLoop* loop;
    Journal journal;
    // One element per call, so bits delivered together appear as one value and bits delivered
    // separately as two.
    std::vector<uint32_t> delivered;
};

void custom_record(uint32_t events, void* context) {
    auto* s = static_cast<CustomScenario*>(context);
    s->journal.add("custom");
    s->delivered.push_back(events);
}

// Called by a timer at tick 10, after both bits have been set, so the loop has to hold on to
// events it cannot deliver yet.
void install_custom(void* context) {
    auto* s = static_cast<CustomScenario*>(context);
    zeli_event_loop_set_custom_event_callback(s->loop, custom_record, s);
}

void isr_custom_1(void* context) {
    zeli_event_loop_set_custom_event(static_cast<CustomScenario*>(context)->loop, 0x1);
}

// The counterpart of isr_custom_1 from an ordinary thread. Setting custom events is allowed from
// outside the loop's thread, whereas pending a callback from there is one of the misuse cases.
int32_t thread_custom_4(void* context) {
    zeli_event_loop_set_custom_event(static_cast<CustomScenario*>(context)->loop, 0x4);
    return 0;
}

// Bits from an interrupt and from another thread collect while there is no callback. Installing
// one is enough to have them delivered, without a further event.
TEST(EventLoopControl, CustomBitsSetBeforeTheCallbackArriveTogether) {
    expect_clean_run([] {
        CustomScenario s;
        s.loop = zeli_event_loop_alloc();
        ZeliThread* other = zeli_thread_alloc_ex("Other", 2048, thread_custom_4, &s);
        ZeliEventLoopTimer* install =
            zeli_event_loop_timer_alloc(s.loop, install_custom, ZeliEventLoopTimerTypeOnce, &s);
        zeli_event_loop_timer_start(install, 10);
        ZeliEventLoopTimer* stop = stop_after(s.loop, 30);
        s.journal.start();
        // Both arrive while the loop runs without a callback: one from an interrupt, one from a thread.
        schedule_isr(3, isr_custom_1, &s);
        zeli_thread_start(other);
        zeli_event_loop_run(s.loop);

        // One call, in the tick of the installation. Nothing is reported at 3, when the interrupt
        // set its bit.
        EXPECT_EQ(s.journal.entries, (Entries{{"custom", 10}}));
        // 0x1 from the interrupt combined with 0x4 from the thread.
        EXPECT_EQ(s.delivered, (std::vector<uint32_t>{0x5}));
        // The thread must have ended before it is freed.
        EXPECT_TRUE(zeli_thread_join(other));
        zeli_thread_free(other);
        zeli_event_loop_timer_free(install);
        zeli_event_loop_timer_free(stop);
        zeli_event_loop_free(s.loop);
    });
}

struct SignalScenario {
    ZeliThread* thread;
    // Both flags start with the opposite of the expected result, so the checks fail if
    // send_signals never runs.
    bool custom_handled = true;
    bool exit_handled = false;
};

// Sends to the thread the loop runs on, from within a timer callback. The custom signal goes
// first, because the exit signal ends the run.
void send_signals(void* context) {
    auto* s = static_cast<SignalScenario*>(context);
    s->custom_handled = zeli_thread_signal(s->thread, ZeliSignalCustom, nullptr);
    s->exit_handled = zeli_thread_signal(s->thread, ZeliSignalExit, nullptr);
}

// Stands for a callback the thread already had. The test compares just its address, and the false
// result means it handles no signal.
bool foreign_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)signal;
    (void)arg;
    (void)context;
    return false;
}

// The loop installs a signal callback on its thread when allocated and takes it away when freed.
// It does so only where the thread has none, so a callback set by the thread's owner stays in
// force.
TEST(EventLoopControl, ExitSignalStopsTheLoopUntilItIsFreed) {
    expect_clean_run([] {
        ZeliThread* self = zeli_thread_get_current();
        // The rest depends on this: with a callback already in place the loop would not install
        // its own.
        ASSERT_EQ(zeli_thread_get_signal_callback(self), nullptr);
        ZeliEventLoop* loop = zeli_event_loop_alloc();
        EXPECT_NE(zeli_thread_get_signal_callback(self), nullptr);

        SignalScenario s{self};
        ZeliEventLoopTimer* signaller =
            zeli_event_loop_timer_alloc(loop, send_signals, ZeliEventLoopTimerTypeOnce, &s);
        zeli_event_loop_timer_start(signaller, 15);
        const uint32_t start = zeli_get_tick();
        zeli_event_loop_run(loop);
        EXPECT_EQ(zeli_get_tick() - start, 15u);
        // The loop's callback declines signals other than the ones it knows, and reports that to
        // the sender.
        EXPECT_FALSE(s.custom_handled);
        EXPECT_TRUE(s.exit_handled);

        zeli_event_loop_timer_free(signaller);
        zeli_event_loop_free(loop);
        // Freeing removed the loop's callback; left in place, a later signal would reach a loop
        // that no longer exists.
        EXPECT_EQ(zeli_thread_get_signal_callback(self), nullptr);

        // A thread that handles its own signals keeps its callback.
        zeli_thread_set_signal_callback(self, foreign_signal_callback, nullptr);
        ZeliEventLoop* second = zeli_event_loop_alloc();
        EXPECT_EQ(zeli_thread_get_signal_callback(self), foreign_signal_callback);
        zeli_event_loop_free(second);
        // The free must not clear a callback the loop did not install.
        EXPECT_EQ(zeli_thread_get_signal_callback(self), foreign_signal_callback);
        zeli_thread_set_signal_callback(self, nullptr, nullptr);
    });
}

// Uses firmware_run_service directly because the console text is what is being tested. Two loops
// are freed: one that ran and was stopped, and one that never ran and still has work waiting. Just
// the second may be reported.
TEST(EventLoopControl, FreeReportsNotificationsThatWereNeverProcessed) {
    FirmwareRun run = firmware_run_service([] {
        // The report is a debug line, so it would not reach the console at a lower level.
        zeli_log_set_level(ZeliLogLevelDebug);
        // A loop stopped and freed in order leaves nothing behind.
        ZeliEventLoop* clean = zeli_event_loop_alloc();
        schedule_isr(2, stop_loop, clean);
        zeli_event_loop_run(clean);
        zeli_event_loop_free(clean);

        ZeliEventLoop* loop = zeli_event_loop_alloc();
        bool ran = false;
        // Two notifications are left waiting, a pended callback and a custom event, and the loop
        // is freed without a run to serve them.
        zeli_event_loop_pend_callback(
            loop, [](void* context) { *static_cast<bool*>(context) = true; }, &ran);
        zeli_event_loop_set_custom_event(loop, 0x40);
        zeli_event_loop_free(loop);
        // Freeing the loop drops the pended callback and does not run it.
        EXPECT_FALSE(ran);
        // Lets the console receive the line (the image's console port needs a few ticks to send it).
        zeli_delay_tick(50);
    });
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console;
    const std::string line = "Some events were not processed: 0x18";
    size_t first = run.console.find(line);
    ASSERT_NE(first, std::string::npos) << run.console;
    // Searches again from one character after the first match, so any second report would be
    // found.
    EXPECT_EQ(run.console.find(line, first + 1), std::string::npos) << "reported more than once";
    // The shorter text must first occur at the same place. An earlier match would belong to the
    // first loop, which is freed before the second.
    EXPECT_EQ(run.console.find("Some events were not processed"), first) << "the clean loop reported too";
    bool tagged = false;
    // Goes line by line, so the tag has to stand on the same line as the message and not merely
    // somewhere in the console.
    for(const auto& l : run.lines()) {
        if(l.find(line) != std::string::npos) {
            tagged = l.find("[D][ZeliEventLoop]") != std::string::npos;
        }
    }
    EXPECT_TRUE(tagged) << run.console;
}

// Misuse stops the system.

const char* const kMisuseMarker = "misuse follows";

// Called right before the forbidden call. The test later checks that this text comes before the
// crash, which shows that the set-up steps had passed.
void announce_misuse() {
    zeli_log_print_format(ZeliLogLevelInfo, "Test", "%s", kMisuseMarker);
}

// Valid callbacks that do nothing, so a case fails on the argument it is about and not on a
// missing callback.
void nop_event(void*, void*) {}
void nop_context(void*) {}
// Gives a queue that is ready for reading at once, so a subscription to it is waiting from the
// start.
ZeliMessageQueue* queue_with_message() {
    ZeliMessageQueue* queue = zeli_message_queue_alloc(2, sizeof(uint32_t));
    uint32_t v = 0;
    zeli_message_queue_put(queue, &v, 0);
    return queue;
}

// Filled in by the case before it starts the thread, since the thread body is given no context.
ZeliEventLoop* foreign_loop;
// Pending a callback must happen on the thread that allocated the loop. The marker is printed on
// this thread too, directly before the call.
int32_t foreign_thread_body(void*) {
    announce_misuse();
    zeli_event_loop_pend_callback(foreign_loop, nop_context, nullptr);
    return 0;
}

// Runs on the kernel's timer task, which is not a ZeliThread, so the loop has no thread it could
// belong to.
void alloc_on_timer_task(void*) {
    announce_misuse();
    zeli_event_loop_alloc();
}

// Runs as a pended callback, so the loop is still inside zeli_event_loop_run when it is freed.
void free_from_callback(void* context) {
    announce_misuse();
    zeli_event_loop_free(static_cast<ZeliEventLoop*>(context));
}

class EventLoopMisuse : public MisuseTest {};

// Each case is a body that must end in a crash. The set-up calls before the marker are valid, and
// the order of marker and crash text tells a failed set-up from the misuse itself.
TEST_P(EventLoopMisuse, StopsTheSystem) {
    const FirmwareRun run = expect_stops_the_system();
    // The check that failed is the one of the misuse, not one of the steps before it.
    const size_t marker = run.console.find(kMisuseMarker);
    // Checked first, because a missing marker would make the comparison of positions meaningless.
    ASSERT_NE(marker, std::string::npos) << run.console;
    EXPECT_LT(marker, run.console.find("\e[0;31m[CRASH]")) << run.console;
}

// Cases that crash on the thread running the body give just a name and a body. Those that crash
// elsewhere also name the expected message and the task, such as "Tmr Svc" or "Other".
INSTANTIATE_TEST_SUITE_P(
    Cases, EventLoopMisuse,
    testing::Values(MisuseCase{"periodic_timer_with_interval_0",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliEventLoopTimer* t = zeli_event_loop_timer_alloc(
                                       loop, nop_context, ZeliEventLoopTimerTypePeriodic, nullptr);
                                   announce_misuse();
                                   // A periodic timer with interval 0 would be due again at once,
                                   // for ever. One-shot timers accept 0.
                                   zeli_event_loop_timer_start(t, 0);
                               }},
                    MisuseCase{"restart_of_a_periodic_timer_never_given_an_interval",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliEventLoopTimer* t = zeli_event_loop_timer_alloc(
                                       loop, nop_context, ZeliEventLoopTimerTypePeriodic, nullptr);
                                   announce_misuse();
                                   // Restart reuses the last interval, and this timer was never
                                   // started, so there is none.
                                   zeli_event_loop_timer_restart(t);
                               }},
                    MisuseCase{"run_without_loop",
                               [] {
                                   announce_misuse();
                                   zeli_event_loop_run(nullptr);
                               }},
                    MisuseCase{"alloc_off_a_zeli_thread",
                               [] {
                                   ZeliTimer* timer =
                                       zeli_timer_alloc(alloc_on_timer_task, ZeliTimerTypeOnce, nullptr);
                                   zeli_timer_start(timer, 1);
                                   // Waits past the single tick of the timer, so its callback gets
                                   // to run before the body ends.
                                   zeli_delay_tick(10);
                               },
                               "zeli_check failed", "Tmr Svc"},
                    MisuseCase{"call_from_a_foreign_thread",
                               [] {
                                   foreign_loop = zeli_event_loop_alloc();
                                   ZeliThread* other =
                                       zeli_thread_alloc_ex("Other", 2048, foreign_thread_body, nullptr);
                                   zeli_thread_start(other);
                                   // Keeps the body waiting until the other thread has made its
                                   // call.
                                   zeli_thread_join(other);
                               },
                               "zeli_check failed", "Other"},
                    MisuseCase{"same_object_twice_in_one_loop",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliMessageQueue* q = zeli_message_queue_alloc(1, 4);
                                   zeli_event_loop_subscribe_message_queue(loop, q, ZeliEventLoopEventIn,
                                                                           nop_event, nullptr);
                                   announce_misuse();
                                   // The other direction is chosen on purpose: within one loop the
                                   // object itself may be subscribed once, whichever direction is
                                   // asked for.
                                   zeli_event_loop_subscribe_message_queue(loop, q, ZeliEventLoopEventOut,
                                                                           nop_event, nullptr);
                               }},
                    MisuseCase{"direction_taken_by_another_loop",
                               [] {
                                   ZeliEventLoop* a = zeli_event_loop_alloc();
                                   ZeliEventLoop* b = zeli_event_loop_alloc();
                                   ZeliMessageQueue* q = zeli_message_queue_alloc(1, 4);
                                   zeli_event_loop_subscribe_message_queue(a, q, ZeliEventLoopEventIn,
                                                                           nop_event, nullptr);
                                   announce_misuse();
                                   // Here the loops differ and the direction is the same. One
                                   // direction of an object can belong to one loop at a time.
                                   zeli_event_loop_subscribe_message_queue(b, q, ZeliEventLoopEventIn,
                                                                           nop_event, nullptr);
                               }},
                    MisuseCase{"no_direction",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliMessageQueue* q = zeli_message_queue_alloc(1, 4);
                                   announce_misuse();
                                   // A flag alone says how to notify but not what to wait for.
                                   zeli_event_loop_subscribe_message_queue(
                                       loop, q, ZeliEventLoopEventFlagEdge, nop_event, nullptr);
                               }},
                    MisuseCase{"both_directions",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliMessageQueue* q = zeli_message_queue_alloc(1, 4);
                                   announce_misuse();
                                   // The mask contains both directions, while a subscription takes
                                   // exactly one.
                                   zeli_event_loop_subscribe_message_queue(loop, q, ZeliEventLoopEventMask,
                                                                           nop_event, nullptr);
                               }},
                    MisuseCase{"subscribe_without_callback",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliMessageQueue* q = zeli_message_queue_alloc(1, 4);
                                   announce_misuse();
                                   zeli_event_loop_subscribe_message_queue(loop, q, ZeliEventLoopEventIn,
                                                                           nullptr, nullptr);
                               }},
                    MisuseCase{"unsubscribe_what_is_not_subscribed",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliMessageQueue* q = zeli_message_queue_alloc(1, 4);
                                   announce_misuse();
                                   zeli_event_loop_unsubscribe(loop, q);
                               }},
                    MisuseCase{"free_while_running",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   // The marker is printed inside the callback, so it also shows
                                   // that the run had begun.
                                   zeli_event_loop_pend_callback(loop, free_from_callback, loop);
                                   zeli_event_loop_run(loop);
                               }},
                    MisuseCase{"free_with_a_running_timer",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliEventLoopTimer* t = zeli_event_loop_timer_alloc(
                                       loop, nop_context, ZeliEventLoopTimerTypeOnce, nullptr);
                                   // The loop is never run, so the timer cannot expire and is
                                   // still running when the loop is freed.
                                   zeli_event_loop_timer_start(t, 100);
                                   announce_misuse();
                                   zeli_event_loop_free(loop);
                               }},
                    MisuseCase{"free_with_a_waiting_subscription",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliMessageQueue* q = queue_with_message();
                                   // The queue already holds a message, so the subscription is
                                   // waiting to be served when the loop is freed.
                                   zeli_event_loop_subscribe_message_queue(loop, q, ZeliEventLoopEventIn,
                                                                           nop_event, nullptr);
                                   announce_misuse();
                                   zeli_event_loop_free(loop);
                               }},
                    MisuseCase{"tick_with_interval_0",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   announce_misuse();
                                   zeli_event_loop_tick_set(loop, 0, nop_context, nullptr);
                               }},
                    MisuseCase{"timer_type_2",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   announce_misuse();
                                   // The cast is needed to pass a bare number as the enum; the
                                   // check has to happen at run time.
                                   zeli_event_loop_timer_alloc(
                                       loop, nop_context, static_cast<ZeliEventLoopTimerType>(2), nullptr);
                               }},
                    MisuseCase{"request_after_free",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   ZeliEventLoopTimer* t = zeli_event_loop_timer_alloc(
                                       loop, nop_context, ZeliEventLoopTimerTypeOnce, nullptr);
                                   // The free comes before the marker because it is valid. Any
                                   // further request on the timer is the misuse, even though the
                                   // loop has not run in between.
                                   zeli_event_loop_timer_free(t);
                                   announce_misuse();
                                   zeli_event_loop_timer_stop(t);
                               }},
                    MisuseCase{"custom_callback_missing",
                               [] {
                                   ZeliEventLoop* loop = zeli_event_loop_alloc();
                                   announce_misuse();
                                   zeli_event_loop_set_custom_event_callback(loop, nullptr, nullptr);
                               }}),
    misuse_case_name);

} // namespace
