// The synchronisation objects on the simulated device: message queues, semaphores, mutexes, event flags,
// stream buffers, kernel timers and publish/subscribe, from threads and from interrupts.

#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/pubsub.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "core/thread.h"
#include "core/timer.h"
#include "test_run.h"
#include "host_kernel.h"
#include "misuse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Interrupt number under which schedule_isr raises its handlers. The tests run handlers one after
// another at chosen ticks, so a single number serves them.
constexpr int kTestIrq = 40;

// Runs the body as a service on a simulated boot and then demands three separate things: the child
// reported success, the kernel did not exit by itself, and no crash was seen. They are EXPECTs,
// not ASSERTs, so one broken run reports each condition that failed, together with the console
// text.
void expect_clean_run(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
}

// Runs `handler(context)` in interrupt context in the middle of the tick `ticks` from now.
void schedule_isr(uint32_t ticks, KernEventHandler handler, void* context = nullptr) {
    // Half a tick is added so that the handler lands clear of the tick edges and the tick count it
    // sees is certain. From tick 100 with ticks = 3, the event falls at 103.5 ticks and the
    // handler reads 103. The cast makes the multiplication 64 bits wide, because 32 bits of
    // nanoseconds hold only about 4.3 seconds.
    const uint64_t at = (uint64_t)(zeli_get_tick() + ticks) * KERN_TICK_NS + KERN_TICK_NS / 2;
    kern_event_schedule(at, kTestIrq, handler, context);
}

// Runs `fn` in interrupt context now and returns once it has run.
void in_isr(void (*fn)()) {
    // The function pointer itself travels as the context, and the small lambda casts it back and
    // calls it. Since the parameter is a plain function pointer, callers can pass only lambdas
    // without captures, which is why their results go into static variables or globals.
    schedule_isr(
        0, [](void* context) { reinterpret_cast<void (*)()>(context)(); }, reinterpret_cast<void*>(fn));
    // The event is set for the middle of the current tick, so sleeping across two tick edges takes
    // the caller past it. Results stored by the handler can be read after this line.
    zeli_delay_tick(2);
}

// Expects `call` to return `expected` after exactly `ticks` ticks.
template <typename Call, typename Result> void expect_after(Call call, Result expected, uint32_t ticks) {
    // The difference of two unsigned counts stays right even if the tick counter wraps between
    // them. An expected 0 means that the call came back without sleeping through a tick.
    const uint32_t start = zeli_get_tick();
    // The type of the expected value is deduced on its own, so callers comparing flag words cast
    // the error constant to uint32_t to match what the wait returns.
    EXPECT_EQ(call(), expected);
    EXPECT_EQ(zeli_get_tick() - start, ticks);
}

// Message queues.

ZeliMessageQueue* queue;

// Fills a queue of two, tries to overfill it, then drains it past empty. The error tells how the
// call failed: with timeout 0 it is ErrorResource at once, with a timeout of n it is ErrorTimeout
// after n ticks.
TEST(MessageQueue, FullAndEmptyQueuesFailAfterTheirTimeout) {
    expect_clean_run([] {
        queue = zeli_message_queue_alloc(2, sizeof(uint32_t));
        EXPECT_EQ(zeli_message_queue_get_message_size(queue), sizeof(uint32_t));
        uint32_t in = 1;
        EXPECT_EQ(zeli_message_queue_put(queue, &in, 0), ZeliStatusOk);
        in = 2;
        EXPECT_EQ(zeli_message_queue_put(queue, &in, 0), ZeliStatusOk);
        EXPECT_EQ(zeli_message_queue_get_count(queue), 2u);
        EXPECT_EQ(zeli_message_queue_get_space(queue), 0u);
        in = 3;
        // The value 3 is refused twice and must leave no trace: the reads below return 1 and 2 and
        // then find the queue empty.
        expect_after([&] { return zeli_message_queue_put(queue, &in, 0); }, ZeliStatusErrorResource, 0);
        expect_after([&] { return zeli_message_queue_put(queue, &in, 10); }, ZeliStatusErrorTimeout, 10);
        // The queue is still full here, so ErrorParameter instead of ErrorResource shows that the
        // null pointer is judged before the lack of space.
        EXPECT_EQ(zeli_message_queue_put(queue, nullptr, 0), ZeliStatusErrorParameter);

        uint32_t out = 0;
        EXPECT_EQ(zeli_message_queue_get(queue, &out, 0), ZeliStatusOk);
        EXPECT_EQ(out, 1u) << "first in, first out";
        EXPECT_EQ(zeli_message_queue_get(queue, &out, 0), ZeliStatusOk);
        EXPECT_EQ(out, 2u);
        expect_after([&] { return zeli_message_queue_get(queue, &out, 0); }, ZeliStatusErrorResource, 0);
        expect_after([&] { return zeli_message_queue_get(queue, &out, 7); }, ZeliStatusErrorTimeout, 7);
        // The same order of checks on the reading side: the queue is empty, yet the null
        // destination decides the error.
        EXPECT_EQ(zeli_message_queue_get(queue, nullptr, 0), ZeliStatusErrorParameter);
    });
}

TEST(MessageQueue, InterruptsPutWithoutWaiting) {
    expect_clean_run([] {
        queue = zeli_message_queue_alloc(1, sizeof(uint32_t));
        // Static, because the handlers are lambdas without captures and could not reach a local of
        // the test body.
        static ZeliStatus results[3];
        // A blocked reader is released by a put from an interrupt.
        schedule_isr(3, [](void*) {
            const uint32_t v = 42;
            // A timeout other than 0 is refused outright, although the queue is empty at this
            // moment and the message would have fitted.
            results[0] = zeli_message_queue_put(queue, &v, 5);
            results[1] = zeli_message_queue_put(queue, &v, 0);
            // The reader cannot run until the handler returns, so the message from the put before
            // still occupies the only slot and this put finds the queue full.
            results[2] = zeli_message_queue_put(queue, &v, 0);
        });
        uint32_t out = 0;
        // The wait has no limit of its own, so the 3 ticks come from the handler alone. It runs at
        // 3.5 ticks, while the tick count still reads start + 3.
        expect_after([&] { return zeli_message_queue_get(queue, &out, ZeliWaitForever); }, ZeliStatusOk, 3);
        EXPECT_EQ(out, 42u);
        EXPECT_EQ(results[0], ZeliStatusErrorParameter) << "no waiting inside an interrupt";
        EXPECT_EQ(results[1], ZeliStatusOk);
        EXPECT_EQ(results[2], ZeliStatusErrorResource) << "full";
        // The reader has taken 42, so the queue starts empty again. Inside one handler the put
        // stores 7, the first get takes it back, and the second get has nothing left.
        in_isr([] {
            uint32_t v = 7;
            results[0] = zeli_message_queue_put(queue, &v, 0);
            results[1] = zeli_message_queue_get(queue, &v, 0);
            results[2] = zeli_message_queue_get(queue, &v, 0);
        });
        EXPECT_EQ(results[0], ZeliStatusOk);
        EXPECT_EQ(results[1], ZeliStatusOk);
        EXPECT_EQ(results[2], ZeliStatusErrorResource) << "empty";
    });
}

// Semaphores.

ZeliSemaphore* semaphore;

// Checks both ends of the count. The first argument of the allocation is the maximum and the
// second the starting count, so (1, 1) is a binary semaphore that can be taken at once and (1, 0)
// one that must be given first.
TEST(Semaphore, BinaryAndCountingLimits) {
    expect_clean_run([] {
        ZeliSemaphore* binary = zeli_semaphore_alloc(1, 1);
        EXPECT_EQ(zeli_semaphore_acquire(binary, 0), ZeliStatusOk);
        expect_after([&] { return zeli_semaphore_acquire(binary, 0); }, ZeliStatusErrorResource, 0);
        expect_after([&] { return zeli_semaphore_acquire(binary, 7); }, ZeliStatusErrorTimeout, 7);
        EXPECT_EQ(zeli_semaphore_release(binary), ZeliStatusOk);
        // A release beyond the maximum is reported to the caller and does not raise the count.
        EXPECT_EQ(zeli_semaphore_release(binary), ZeliStatusErrorResource) << "already at its maximum";
        zeli_semaphore_free(binary);

        ZeliSemaphore* empty = zeli_semaphore_alloc(1, 0);
        EXPECT_EQ(zeli_semaphore_acquire(empty, 0), ZeliStatusErrorResource);
        zeli_semaphore_free(empty);

        // Starts at 1 of 3. Two releases bring it to 3 and the third fails, leaving the count at
        // 3. Count and space add up to the maximum both times they are read: 1 + 2 and 3 + 0.
        ZeliSemaphore* counting = zeli_semaphore_alloc(3, 1);
        EXPECT_EQ(zeli_semaphore_get_count(counting), 1u);
        EXPECT_EQ(zeli_semaphore_get_space(counting), 2u);
        EXPECT_EQ(zeli_semaphore_release(counting), ZeliStatusOk);
        EXPECT_EQ(zeli_semaphore_release(counting), ZeliStatusOk);
        EXPECT_EQ(zeli_semaphore_release(counting), ZeliStatusErrorResource);
        EXPECT_EQ(zeli_semaphore_get_count(counting), 3u);
        EXPECT_EQ(zeli_semaphore_get_space(counting), 0u);
        // Exactly three takes succeed, which proves that the refused release above did not add a
        // hidden fourth.
        for(int i = 0; i < 3; i++) {
            EXPECT_EQ(zeli_semaphore_acquire(counting, 0), ZeliStatusOk);
        }
        EXPECT_EQ(zeli_semaphore_acquire(counting, 0), ZeliStatusErrorResource);
        zeli_semaphore_free(counting);
    });
}

TEST(Semaphore, InterruptsTakeWithoutWaitingAndGive) {
    expect_clean_run([] {
        semaphore = zeli_semaphore_alloc(2, 1);
        static ZeliStatus results[4];
        in_isr([] {
            // Refused for its timeout even though the count is 1, and it must not use that one up:
            // the next take, with timeout 0, still succeeds.
            results[0] = zeli_semaphore_acquire(semaphore, 3);
            results[1] = zeli_semaphore_acquire(semaphore, 0);
            results[2] = zeli_semaphore_acquire(semaphore, 0);
            // Interrupts may give. The count goes from 1 to 0 with the successful take and back to
            // 1 here, which is the value read by the thread below.
            results[3] = zeli_semaphore_release(semaphore);
        });
        EXPECT_EQ(results[0], ZeliStatusErrorParameter);
        EXPECT_EQ(results[1], ZeliStatusOk);
        EXPECT_EQ(results[2], ZeliStatusErrorResource);
        EXPECT_EQ(results[3], ZeliStatusOk);
        EXPECT_EQ(zeli_semaphore_get_count(semaphore), 1u);
        // A waiting thread is released by the interrupt's give.
        EXPECT_EQ(zeli_semaphore_acquire(semaphore, 0), ZeliStatusOk);
        schedule_isr(4, [](void*) { zeli_semaphore_release(semaphore); });
        // Returning Ok after 4 ticks, far short of the 100 allowed, shows that the give woke the
        // thread and not the end of its timeout.
        expect_after([] { return zeli_semaphore_acquire(semaphore, 100); }, ZeliStatusOk, 4);
    });
}

// Mutexes.

ZeliMutex* mutex;

// Handshake between the test and the thread that holds the mutex. The thread gives `holding` once
// it owns the mutex, and the test gives `let_go` when the thread may release it. Both semaphores
// must start at 0, or one side would run ahead.
struct Holder {
    ZeliSemaphore* holding;
    ZeliSemaphore* let_go;
};

// Thread body that keeps the global mutex taken while the test examines it. It takes the mutex
// with timeout 0, so the mutex must be free when the thread starts.
int32_t hold_mutex(void* context) {
    auto* h = static_cast<Holder*>(context);
    EXPECT_EQ(zeli_mutex_acquire(mutex, 0), ZeliStatusOk);
    // Given only after the mutex is taken, so the test cannot look at the owner too early.
    zeli_semaphore_release(h->holding);
    zeli_semaphore_acquire(h->let_go, ZeliWaitForever);
    EXPECT_EQ(zeli_mutex_release(mutex), ZeliStatusOk);
    return 0;
}

TEST(Mutex, OnlyTheHolderReleases) {
    expect_clean_run([] {
        mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
        EXPECT_EQ(zeli_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(zeli_mutex_release(mutex), ZeliStatusErrorResource) << "not taken";

        Holder h{zeli_semaphore_alloc(1, 0), zeli_semaphore_alloc(1, 0)};
        ZeliThread* holder = zeli_thread_alloc_ex("Holder", 2048, hold_mutex, &h);
        zeli_thread_start(holder);
        // Starting the thread does not mean that it has run. Without this wait the owner checks
        // below could still find the mutex free.
        zeli_semaphore_acquire(h.holding, ZeliWaitForever);
        EXPECT_EQ(zeli_mutex_get_owner(mutex), zeli_thread_get_id(holder));
        // The failed release must also leave the ownership alone, hence the second look at the
        // owner on the next line.
        EXPECT_EQ(zeli_mutex_release(mutex), ZeliStatusErrorResource) << "released by a non-holder";
        EXPECT_EQ(zeli_mutex_get_owner(mutex), zeli_thread_get_id(holder));
        expect_after([] { return zeli_mutex_acquire(mutex, 0); }, ZeliStatusErrorResource, 0);
        expect_after([] { return zeli_mutex_acquire(mutex, 5); }, ZeliStatusErrorTimeout, 5);
        zeli_semaphore_release(h.let_go);
        // Blocking here lets the holder run if it has not done so yet. It wakes from `let_go`,
        // releases the mutex, and this wait then gets it.
        EXPECT_EQ(zeli_mutex_acquire(mutex, 100), ZeliStatusOk);
        EXPECT_EQ(zeli_mutex_get_owner(mutex), zeli_thread_get_current_id());
        // The timeout is 0, so the second take reports the refusal; a thread waiting for a mutex
        // that it holds itself would have nobody to release it.
        EXPECT_EQ(zeli_mutex_acquire(mutex, 0), ZeliStatusErrorResource)
            << "a normal mutex is not taken twice";
        EXPECT_EQ(zeli_mutex_release(mutex), ZeliStatusOk);
        // The holder uses `h`, which lives on this stack, so the thread must have ended before the
        // body leaves.
        zeli_thread_join(holder);
        zeli_thread_free(holder);
        zeli_mutex_free(mutex);

        // A recursive mutex counts the takes of its holder. Two takes need two releases: after the
        // first the owner is unchanged, after the second there is none, and a third release fails
        // like one on an untaken mutex.
        ZeliMutex* recursive = zeli_mutex_alloc(ZeliMutexTypeRecursive);
        EXPECT_EQ(zeli_mutex_acquire(recursive, 0), ZeliStatusOk);
        EXPECT_EQ(zeli_mutex_acquire(recursive, 0), ZeliStatusOk);
        EXPECT_EQ(zeli_mutex_release(recursive), ZeliStatusOk);
        EXPECT_EQ(zeli_mutex_get_owner(recursive), zeli_thread_get_current_id()) << "one take is left";
        EXPECT_EQ(zeli_mutex_release(recursive), ZeliStatusOk);
        EXPECT_EQ(zeli_mutex_release(recursive), ZeliStatusErrorResource);
        EXPECT_EQ(zeli_mutex_get_owner(recursive), nullptr);
        zeli_mutex_free(recursive);
    });
}

TEST(Mutex, InterruptsNeitherTakeNorGive) {
    expect_clean_run([] {
        mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
        // The test thread holds the mutex while the handler runs. The expected ErrorISR therefore
        // differs from the ErrorResource that a thread gets from a taken mutex with timeout 0.
        ASSERT_EQ(zeli_mutex_acquire(mutex, 0), ZeliStatusOk);
        static ZeliStatus results[2];
        static ZeliThreadId owner;
        in_isr([] {
            results[0] = zeli_mutex_acquire(mutex, 0);
            results[1] = zeli_mutex_release(mutex);
            // Asking for the owner is allowed in an interrupt. Read after both refused calls, it
            // also shows that neither changed the holder.
            owner = zeli_mutex_get_owner(mutex);
        });
        EXPECT_EQ(results[0], ZeliStatusErrorISR);
        EXPECT_EQ(results[1], ZeliStatusErrorISR);
        EXPECT_EQ(owner, zeli_thread_get_current_id());
        EXPECT_EQ(zeli_mutex_release(mutex), ZeliStatusOk);
    });
}

// Event flags.

ZeliEventFlag* flag;

TEST(EventFlag, TwentyFourBitsSetClearAndWait) {
    expect_clean_run([] {
        flag = zeli_event_flag_alloc();
        // Set returns the bits after the change, while clear returns those before it. Clearing
        // 0xFFFF00 out of 0xFFFFFF therefore returns 0xFFFFFF and leaves 0xFF.
        EXPECT_EQ(zeli_event_flag_set(flag, 0xFFFFFF), 0xFFFFFFu);
        EXPECT_EQ(zeli_event_flag_clear(flag, 0xFFFF00), 0xFFFFFFu) << "the bits before clearing";
        EXPECT_EQ(zeli_event_flag_get(flag), 0xFFu);
        EXPECT_EQ(zeli_event_flag_clear(flag, 0xFF), 0xFFu);

        // All of bits 1 and 2 with only bit 1 set: the wait fails and leaves bit 1 alone.
        EXPECT_EQ(zeli_event_flag_set(flag, 0x2), 0x2u);
        expect_after([] { return zeli_event_flag_wait(flag, 0x6, ZeliFlagWaitAll, 0); },
                     (uint32_t)ZeliFlagErrorResource, 0);
        EXPECT_EQ(zeli_event_flag_get(flag), 0x2u);
        expect_after([] { return zeli_event_flag_wait(flag, 0x6, ZeliFlagWaitAll, 10); },
                     (uint32_t)ZeliFlagErrorTimeout, 10);
        EXPECT_EQ(zeli_event_flag_get(flag), 0x2u);

        // Bit 1 is still there after the two failed waits, so the result is 0x2 | 0x800000 =
        // 0x800002.
        EXPECT_EQ(zeli_event_flag_set(flag, 0x800000), 0x800002u) << "bit 23 is the last one";
        // Bit 1 alone satisfies a wait for any of 0x6. The wait returns the whole word, including
        // bit 23, which was not asked for, and NoClear leaves the word as it was.
        EXPECT_EQ(zeli_event_flag_wait(flag, 0x6, ZeliFlagWaitAny | ZeliFlagNoClear, 0), 0x800002u);
        EXPECT_EQ(zeli_event_flag_get(flag), 0x800002u);
        // The same wait without NoClear returns the same word but then removes the awaited mask:
        // 0x800002 & ~0x6 = 0x800000.
        EXPECT_EQ(zeli_event_flag_wait(flag, 0x6, ZeliFlagWaitAny, 0), 0x800002u);
        EXPECT_EQ(zeli_event_flag_get(flag), 0x800000u) << "only the awaited bits are consumed";
        zeli_event_flag_free(flag);
    });
}

// Tick at which wait_for_both came out of its wait. The waiter writes it and the test reads it
// after joining the waiter.
uint32_t released_at;

int32_t wait_for_both(void* context) {
    *static_cast<uint32_t*>(context) = zeli_event_flag_wait(flag, 0x3, ZeliFlagWaitAll, 100);
    // Taken straight after the wait, so the time the thread needs to end and be joined does not
    // count.
    released_at = zeli_get_tick();
    return 0;
}

TEST(EventFlag, WaiterReleasedByThreadAndDeferredInterruptSets) {
    expect_clean_run([] {
        flag = zeli_event_flag_alloc();
        uint32_t result = 0;
        ZeliThread* waiter = zeli_thread_alloc_ex("Waiter", 2048, wait_for_both, &result);
        // The higher priority makes the waiter run as soon as it is started and block on the flag,
        // so the sets below meet a thread that is already waiting.
        zeli_thread_set_priority(waiter, ZeliThreadPriorityHigh);
        zeli_thread_start(waiter);
        zeli_event_flag_set(flag, 0x1);
        // Running here means started and not yet ended; a thread blocked in a wait counts as
        // running too.
        EXPECT_EQ(zeli_thread_get_state(waiter), ZeliThreadStateRunning) << "one bit is not enough";
        static uint32_t set_in_isr, seen_in_isr;
        // In the handler, set returns only the requested bits, 0x2, and not the combined word 0x3.
        // The get right after it still sees bit 0 alone, because the set has merely been handed
        // on.
        schedule_isr(3, [](void*) {
            set_in_isr = zeli_event_flag_set(flag, 0x2);
            seen_in_isr = zeli_event_flag_get(flag);
        });
        const uint32_t start = zeli_get_tick();
        zeli_thread_join(waiter);
        zeli_thread_free(waiter);
        EXPECT_EQ(set_in_isr, 0x2u);
        EXPECT_EQ(seen_in_isr, 0x1u) << "an interrupt's set takes effect later, on the timer task";
        EXPECT_EQ(result, 0x3u);
        EXPECT_EQ(released_at - start, 3u) << "the timer task applies the set in the same tick";
        EXPECT_EQ(zeli_event_flag_get(flag), 0u) << "the waiter consumed both bits";

        static uint32_t cleared_in_isr;
        zeli_event_flag_set(flag, 0x30);
        // A clear from an interrupt returns the bits before it, as it does in a thread. By the
        // time in_isr returns, bit 4 is gone: 0x30 & ~0x10 = 0x20.
        in_isr([] { cleared_in_isr = zeli_event_flag_clear(flag, 0x10); });
        EXPECT_EQ(cleared_in_isr, 0x30u);
        EXPECT_EQ(zeli_event_flag_get(flag), 0x20u);
        zeli_event_flag_free(flag);
    });
}

// Stream buffers.

ZeliStreamBuffer* stream;

// Thread body that makes one receive and appends two numbers in fixed order: the bytes received,
// then the tick at which the receive returned. It asks for 16 bytes, more than the stream holds,
// so the trigger level ends the wait and not a full buffer.
int32_t read_stream(void* context) {
    auto* got = static_cast<std::vector<uint32_t>*>(context);
    uint8_t data[16];
    size_t n = zeli_stream_buffer_receive(stream, data, sizeof(data), 100);
    got->push_back((uint32_t)n);
    got->push_back(zeli_get_tick());
    return 0;
}

TEST(StreamBuffer, ReaderWakesAtTheTriggerLevel) {
    expect_clean_run([] {
        // Capacity of 8 bytes with a trigger level of 4.
        stream = zeli_stream_buffer_alloc(8, 4);
        std::vector<uint32_t> got;
        ZeliThread* reader = zeli_thread_alloc_ex("Reader", 2048, read_stream, &got);
        // With the higher priority the reader is already blocked in its receive before the two
        // sends are scheduled.
        zeli_thread_set_priority(reader, ZeliThreadPriorityHigh);
        zeli_thread_start(reader);
        // Tick 2 brings the stream to 3 bytes, one short of the trigger. The single byte at tick 5
        // makes 4, and the reader gets them all in one receive.
        schedule_isr(2, [](void*) { zeli_stream_buffer_send(stream, "abc", 3, 0); });
        schedule_isr(5, [](void*) { zeli_stream_buffer_send(stream, "d", 1, 0); });
        const uint32_t start = zeli_get_tick();
        zeli_thread_join(reader);
        zeli_thread_free(reader);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], 4u);
        EXPECT_EQ(got[1] - start, 5u) << "three bytes do not wake the reader, the fourth does";

        // The reader has emptied the stream, so all 8 bytes are free. Of the 10 offered, 8 are
        // stored, and the return value tells the sender how many.
        EXPECT_EQ(zeli_stream_buffer_send(stream, "0123456789", 10, 0), 8u) << "as much as fits";
        EXPECT_EQ(zeli_stream_buffer_bytes_available(stream), 8u);
        EXPECT_EQ(zeli_stream_buffer_spaces_available(stream), 0u);
        uint8_t out[8];
        EXPECT_EQ(zeli_stream_buffer_receive(stream, out, 5, 0), 5u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "01234");
        zeli_stream_buffer_free(stream);
    });
}

// Kernel timers.

struct Ticks {
    std::vector<uint32_t> at;
};

// Timer callback that appends the current tick, so the length of the list is the number of
// expiries and its values are their times.
void note_tick(void* context) {
    static_cast<Ticks*>(context)->at.push_back(zeli_get_tick());
}

TEST(Timer, OnceAndPeriodicRunOnTheTimerTask) {
    expect_clean_run([] {
        Ticks once, periodic;
        ZeliTimer* single = zeli_timer_alloc(note_tick, ZeliTimerTypeOnce, &once);
        ZeliTimer* repeating = zeli_timer_alloc(note_tick, ZeliTimerTypePeriodic, &periodic);
        const uint32_t start = zeli_get_tick();
        EXPECT_EQ(zeli_timer_start(single, 5), ZeliStatusOk);
        EXPECT_EQ(zeli_timer_start(repeating, 3), ZeliStatusOk);
        EXPECT_TRUE(zeli_timer_is_running(repeating));
        // Ten ticks let the periodic timer expire at 3, 6 and 9 and stop it before 12. The single
        // timer expires once, at 5.
        zeli_delay_tick(10);
        EXPECT_EQ(zeli_timer_stop(repeating), ZeliStatusOk);
        // A second stretch of ten ticks, in which a timer that was not really stopped, or a single
        // one that started over, would add entries to its list.
        zeli_delay_tick(10);
        EXPECT_FALSE(zeli_timer_is_running(single));
        EXPECT_FALSE(zeli_timer_is_running(repeating));
        ASSERT_EQ(once.at.size(), 1u);
        EXPECT_EQ(once.at[0] - start, 5u);
        ASSERT_EQ(periodic.at.size(), 3u);
        for(size_t i = 0; i < 3; i++) {
            // Each expiry is measured from the start and not from the one before, so a drift would
            // show: 3, 6, 9.
            EXPECT_EQ(periodic.at[i] - start, 3 * (i + 1));
        }
        zeli_timer_free(single);
        zeli_timer_free(repeating);
    });
}

// Publish/subscribe.

struct Subscriber {
    // One string shared by the subscribers, so the order of the calls can be read from it.
    std::string* log;
    char name;
};

// Appends the subscriber's name and then the message, for example "3a". The message is a pointer
// to a single char, not to a terminated string.
void subscriber_callback(const void* message, void* context) {
    auto* s = static_cast<Subscriber*>(context);
    *s->log += s->name;
    *s->log += *static_cast<const char*>(message);
}

TEST(PubSub, NewestSubscriberFirstAndUnsubscribeExactlyOne) {
    expect_clean_run([] {
        ZeliPubSub* channel = zeli_pubsub_alloc();
        std::string log;
        Subscriber s1{&log, '1'}, s2{&log, '2'}, s3{&log, '3'};
        ZeliPubSubSubscription* h1 = zeli_pubsub_subscribe(channel, subscriber_callback, &s1);
        ZeliPubSubSubscription* h2 = zeli_pubsub_subscribe(channel, subscriber_callback, &s2);
        ZeliPubSubSubscription* h3 = zeli_pubsub_subscribe(channel, subscriber_callback, &s3);
        char message = 'a';
        zeli_pubsub_publish(channel, &message);
        // Read straight after publish, without any wait: the callbacks have finished by the time
        // publish returns.
        EXPECT_EQ(log, "3a2a1a");
        log.clear();
        // Removes the middle one of three, so the subscriptions on both sides of it must still be
        // reached, in their old order.
        zeli_pubsub_unsubscribe(channel, h2);
        message = 'b';
        zeli_pubsub_publish(channel, &message);
        EXPECT_EQ(log, "3b1b");
        zeli_pubsub_unsubscribe(channel, h1);
        zeli_pubsub_unsubscribe(channel, h3);
        log.clear();
        // Publishing to a channel without subscribers is allowed and calls nothing.
        zeli_pubsub_publish(channel, &message);
        EXPECT_EQ(log, "");
        zeli_pubsub_free(channel);
    });
}

// Misuse.

class SyncMisuse : public MisuseTest {};

TEST_P(SyncMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

// A valid callback for the cases below, so that the handle is the one wrong thing in them.
void nop_callback(const void*, void*) {}

// Each case is a name, a call that breaks one rule, and the text that goes with the stop. Bit 24
// is the first one outside the 24 usable bits, 0xFFFFFF. An unknown mutex type ends with "Fatal
// Error", the other cases with a failed check.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncMisuse,
    testing::Values(
        MisuseCase{"event_flag_set_bit_24", [] { zeli_event_flag_set(zeli_event_flag_alloc(), 1u << 24); },
                   "zeli_check failed"},
        MisuseCase{"event_flag_wait_bit_24",
                   [] { zeli_event_flag_wait(zeli_event_flag_alloc(), 1u << 24, ZeliFlagWaitAny, 0); },
                   "zeli_check failed"},
        MisuseCase{"event_flag_clear_bit_24",
                   [] { zeli_event_flag_clear(zeli_event_flag_alloc(), 1u << 24); }, "zeli_check failed"},
        MisuseCase{"unsubscribe_unknown_handle",
                   [] {
                       ZeliPubSub* channel = zeli_pubsub_alloc();
                       ZeliPubSub* other = zeli_pubsub_alloc();
                       // Gives the channel a subscription of its own, so the foreign handle is
                       // looked up in a list that is not empty.
                       zeli_pubsub_subscribe(channel, nop_callback, nullptr);
                       zeli_pubsub_unsubscribe(channel, zeli_pubsub_subscribe(other, nop_callback, nullptr));
                   },
                   "zeli_check failed"},
        MisuseCase{"unsubscribe_twice",
                   [] {
                       ZeliPubSub* channel = zeli_pubsub_alloc();
                       ZeliPubSubSubscription* h = zeli_pubsub_subscribe(channel, nop_callback, nullptr);
                       zeli_pubsub_unsubscribe(channel, h);
                       // The handle was valid until the line before; once unsubscribed it must not
                       // be used again.
                       zeli_pubsub_unsubscribe(channel, h);
                   },
                   "zeli_check failed"},
        MisuseCase{"subscribe_without_callback",
                   [] { zeli_pubsub_subscribe(zeli_pubsub_alloc(), nullptr, nullptr); }, "zeli_check failed"},
        MisuseCase{"queue_of_no_messages", [] { zeli_message_queue_alloc(0, 4); }, "zeli_check failed"},
        MisuseCase{"semaphore_initial_above_maximum", [] { zeli_semaphore_alloc(1, 2); },
                   "zeli_check failed"},
        MisuseCase{"mutex_of_unknown_type", [] { zeli_mutex_alloc((ZeliMutexType)2); }, "Fatal Error"},
        MisuseCase{"timer_forever",
                   [] {
                       // The null context is never used: the start is refused before the timer
                       // could expire and call note_tick.
                       zeli_timer_start(zeli_timer_alloc(note_tick, ZeliTimerTypeOnce, nullptr),
                                        ZeliWaitForever);
                   },
                   "zeli_check failed"}),
    misuse_case_name);

} // namespace

// A set that releases a more urgent waiter must be done with the flag before the waiter runs: the waiter may
// free the flag at once and its memory be taken for something else.
TEST(EventFlag, AWaiterThatFreesTheFlagRunsOnlyAfterTheSetIsDone) {
    expect_clean_run([] {
        // Static so that the lambda without captures can reach it. It hides the global of the same
        // name.
        static ZeliEventFlag* flag;
        flag = zeli_event_flag_alloc();
        ZeliThread* waiter = zeli_thread_alloc_ex(
            "Waiter", 2048,
            [](void*) -> int32_t {
                EXPECT_EQ(zeli_event_flag_wait(flag, 0x2, ZeliFlagWaitAny | ZeliFlagNoClear, ZeliWaitForever),
                          0x2u);
                // The address is noted before the free, to be compared with the blocks allocated
                // afterwards.
                void* freed = flag;
                zeli_event_flag_free(flag);
                // Take the freed memory again and fill it with a pattern that no object may keep as a
                // pointer.
                bool reused = false;
                // The blocks are kept and not freed, so each allocation has to find other memory
                // until the flag's old address comes up. If it does not within 4000 tries, the
                // test fails, since it would have proved nothing.
                for(int i = 0; i < 4000 && !reused; i++) {
                    void* p = memmgr_malloc(24);
                    memset(p, 0xA5, 24);
                    reused = p == freed;
                }
                EXPECT_TRUE(reused) << "the flag's memory was not taken again";
                return 0;
            },
            nullptr);
        // The waiter must be more urgent than the setting thread: it then blocks on the flag
        // first, and later runs as soon as the set releases it.
        zeli_thread_set_priority(waiter, ZeliThreadPriorityHigh);
        zeli_thread_start(waiter);
        // The waiter frees the flag and overwrites its memory before this call returns. If the set
        // touched the flag after releasing the waiter, it would work on 0xA5 bytes. The flag is
        // not freed here because the waiter has done it.
        zeli_event_flag_set(flag, 0x2);
        zeli_thread_join(waiter);
        zeli_thread_free(waiter);
    });
}
