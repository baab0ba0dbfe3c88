// The heap on the simulated device: block sizes, coalescing, zeroing, the fatal paths and per-thread
// attribution. Every body runs on the "Test" service of a fresh boot.

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "test_run.h"
#include "host_kernel.h"
#include "misuse.h"
#include "zeli_hal_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Raised by raise_test_irq. The cases that use the heap from an interrupt expect this number in
// the report as "ISR 40".
constexpr int kTestIrq = 40;

// Boots, runs the body as the test service and then requires a successful child, no kernel exit
// and no crash. Tests that also need the console text call firmware_run_service themselves.
void expect_clean_run(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
}

// Compares byte by byte, so the data needs no alignment; a size of zero counts as all zero.
bool all_zero(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < size; i++) {
        if(p[i] != 0) {
            return false;
        }
    }
    return true;
}

// First fit hands out the lowest free block that is large enough, so right after start-up small requests
// land in whatever holes the boot left behind. Filling those holes first makes the following requests come
// one after the other from the untouched top of the heap.
class HeapTop {
  public:
    // The large block is taken just to learn where the top begins and goes back at once. Then
    // blocks of the smallest size are taken until one lands at or above that address, which means
    // that no hole below can hold another.
    HeapTop() {
        // Only the top of the heap has this much room in one piece.
        uint8_t* top = static_cast<uint8_t*>(memmgr_malloc(256 * 1024));
        memmgr_free(top);
        for(;;) {
            void* p = memmgr_malloc(8);
            // `top` has already been freed by now and serves as an address to compare with;
            // nothing is read through it.
            if(static_cast<uint8_t*>(p) >= top) {
                // This block is the first one in the top itself. Giving it back lets the test's
                // own blocks start there.
                memmgr_free(p);
                break;
            }
            fillers_.push_back(p);
        }
    }
    ~HeapTop() {
        // Each test declares its HeapTop first, so this runs last, after the test has finished
        // with its own blocks.
        for(void* p : fillers_) {
            memmgr_free(p);
        }
    }

  private:
    // Owns the blocks that plug the holes; each is freed once, in the destructor.
    std::vector<void*> fillers_;
};

// Returns a byte pointer so that tests can subtract two addresses and get a distance in bytes.
uint8_t* alloc_bytes(size_t size) {
    return static_cast<uint8_t*>(memmgr_malloc(size));
}

TEST(MemmgrBlocks, RequestPlusHeaderRoundedUpToEight) {
    expect_clean_run([] {
        HeapTop top;
        struct Case {
            size_t request;
            size_t block;
        };
        // A block is the request plus an 8-byte header, rounded up to a multiple of 8: 1 + 8 = 9
        // gives 16, 9 + 8 = 17 gives 24, 16 + 8 = 24 stays 24, and 100 + 8 = 108 gives 112.
        for(Case c : {Case{1, 16}, Case{8, 16}, Case{9, 24}, Case{16, 24}, Case{17, 32}, Case{100, 112}}) {
            const size_t before = xPortGetFreeHeapSize();
            uint8_t* a = alloc_bytes(c.request);
            EXPECT_EQ(before - xPortGetFreeHeapSize(), c.block) << "malloc(" << c.request << ")";
            uint8_t* b = alloc_bytes(c.request);
            // The second block starts right behind the first, so the distance between them
            // measures the block size a second time, independently of the free byte count.
            EXPECT_EQ((size_t)(b - a), c.block) << "malloc(" << c.request << ")";
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
            memmgr_free(b);
            memmgr_free(a);
            EXPECT_EQ(xPortGetFreeHeapSize(), before) << "malloc(" << c.request << ")";
        }
        EXPECT_EQ(xPortGetTotalHeapSize(), 2066920u);
        // The low mark does not rise again when memory is freed, so the 256 KiB block that HeapTop
        // held for a moment still shows in it.
        EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), xPortGetFreeHeapSize() - 256 * 1024);
    });
}

TEST(MemmgrBlocks, FreedNeighboursMergeIntoOneBlock) {
    expect_clean_run([] {
        HeapTop top;
        // The orders cover each way of merging. With 1, 0, 2 the middle block is free first and is
        // joined from below, then from above; with 0, 2, 1 the last free closes the gap on both
        // sides at once; the other two grow the free piece downwards and upwards.
        const int orders[][3] = {{1, 0, 2}, {0, 2, 1}, {2, 1, 0}, {0, 1, 2}};
        for(const auto& order : orders) {
            const size_t before = xPortGetFreeHeapSize();
            uint8_t* blocks[3];
            for(auto& b : blocks) {
                b = alloc_bytes(8);
            }
            void* guard = memmgr_malloc(8); // keeps the three apart from the free top
            // The blocks must touch, or a failed merge could not be told from a layout with gaps.
            ASSERT_EQ(blocks[1] - blocks[0], 16);
            ASSERT_EQ(blocks[2] - blocks[1], 16);
            for(int i : order) {
                memmgr_free(blocks[i]);
            }
            // 48 bytes in one piece lie below the guard only if all three merged.
            void* merged = memmgr_malloc(40);
            // 40 bytes and the header need exactly the 48 bytes of three 16-byte blocks. Had one
            // of them stayed apart, first fit would go past the guard and return a higher address.
            EXPECT_EQ(merged, blocks[0]) << "order " << order[0] << order[1] << order[2];
            memmgr_free(merged);
            memmgr_free(guard);
            EXPECT_EQ(xPortGetFreeHeapSize(), before);
        }
    });
}

TEST(MemmgrBlocks, ReusedMemoryReadsAsZeros) {
    expect_clean_run([] {
        HeapTop top;
        uint8_t* p = alloc_bytes(64);
        memset(p, 0xA5, 64);
        memmgr_free(p);
        uint8_t* q = alloc_bytes(64);
        // The same address has to come back, or the check for zeros would look at memory that
        // never held the pattern.
        EXPECT_EQ(q, p);
        EXPECT_TRUE(all_zero(q, 64));
        memmgr_free(q);

        // A block carved out of two freed neighbours, the second one's header included.
        uint8_t* a = alloc_bytes(24);
        uint8_t* b = alloc_bytes(24);
        // Keeps the two blocks from merging with the free top, so the next request has to fit into
        // their 64 bytes.
        void* guard = memmgr_malloc(8);
        memset(a, 0x5A, 24);
        memset(b, 0x5A, 24);
        memmgr_free(a);
        memmgr_free(b);
        // Each 24-byte request takes a 32-byte block, and 56 + 8 = 64 uses up both. The new data
        // covers the first block's 24 bytes, the second one's 8-byte header and its 24 bytes, all
        // of which must read as zero.
        uint8_t* c = alloc_bytes(56);
        EXPECT_EQ(c, a);
        EXPECT_TRUE(all_zero(c, 56));

        char* copy = memmgr_strdup("abc");
        EXPECT_STREQ(copy, "abc");
        uint32_t* zeros = static_cast<uint32_t*>(memmgr_calloc(5, sizeof(uint32_t)));
        EXPECT_TRUE(all_zero(zeros, 5 * sizeof(uint32_t)));
        memmgr_free(zeros);
        memmgr_free(copy);
        memmgr_free(c);
        memmgr_free(guard);
    });
}

TEST(MemmgrRealloc, KeepsTheOldBytesAndZeroFillsTheRest) {
    expect_clean_run([] {
        HeapTop top;
        const uint8_t pattern[4] = {0x11, 0x22, 0x33, 0x44};
        struct Case {
            const char* what;
            bool merged; // carve the block out of two freed neighbours
        };
        for(Case c : {Case{"fresh block", false}, Case{"block of two merged neighbours", true}}) {
            uint8_t* p;
            void* guard;
            if(c.merged) {
                // The 4 bytes get the whole 32-byte block of two merged 16-byte neighbours (the rest is too
                // small to split off): its spare room is where the second one's header used to be.
                uint8_t* x = alloc_bytes(8);
                uint8_t* y = alloc_bytes(8);
                guard = memmgr_malloc(8);
                memset(x, 0xEE, 8);
                memset(y, 0xEE, 8);
                memmgr_free(y);
                memmgr_free(x);
                const size_t before = xPortGetFreeHeapSize();
                p = alloc_bytes(4);
                EXPECT_EQ(p, x);
                // A 4-byte request alone would cost 16. A drop of 32 proves that the whole merged
                // block was handed out, spare room included.
                EXPECT_EQ(before - xPortGetFreeHeapSize(), 32u);
            } else {
                p = alloc_bytes(4);
                guard = memmgr_malloc(8);
            }
            memcpy(p, pattern, 4);
            uint8_t* q = static_cast<uint8_t*>(memmgr_realloc(p, 100));
            EXPECT_EQ(memcmp(q, pattern, 4), 0) << c.what;
            // Just 4 bytes belong to the caller, so the next 96 must be zero, even those that
            // match the spare room of the old block.
            EXPECT_TRUE(all_zero(q + 4, 96)) << c.what;
            memmgr_free(q);
            memmgr_free(guard);
        }

        // Shrinking keeps the first bytes; no pointer behaves like malloc; size 0 frees.
        uint8_t* big = alloc_bytes(100);
        for(int i = 0; i < 100; i++) {
            // The values run from 1 to 100, so none is zero and a byte lost in the shrink cannot
            // pass for a kept one.
            big[i] = (uint8_t)(i + 1);
        }
        uint8_t* small = static_cast<uint8_t*>(memmgr_realloc(big, 10));
        for(int i = 0; i < 10; i++) {
            EXPECT_EQ(small[i], i + 1);
        }
        const size_t before = xPortGetFreeHeapSize();
        uint8_t* fresh = static_cast<uint8_t*>(memmgr_realloc(nullptr, 16));
        EXPECT_TRUE(all_zero(fresh, 16));
        // 16 bytes and the 8-byte header, the same cost as a plain malloc(16).
        EXPECT_EQ(before - xPortGetFreeHeapSize(), 24u);
        // This call has already freed the block, so `fresh` must not be freed again; the free
        // count below returns to its old value.
        EXPECT_EQ(memmgr_realloc(fresh, 0), nullptr);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
        memmgr_free(small);
    });
}

// Fatal paths.

void* keep;

// Raises the test interrupt once start-up has finished logging: interrupt-time output is dropped while a
// thread holds the log.
void raise_test_irq(void (*handler)(void*)) {
    zeli_delay_tick(50);
    // Half a tick from now, so the interrupt falls between two tick boundaries.
    kern_event_schedule(kern_time_ns() + KERN_TICK_NS / 2, kTestIrq, handler, nullptr);
    // Gives the interrupt time to fire; in the cases that use this the system stops before the
    // wait is over.
    zeli_delay_tick(5);
}

// Adds nothing to MisuseTest; a type of its own gives these cases their own suite name.
class MemmgrFatal : public MisuseTest {};

// Each case carries a name, the code to run and the text expected when the system stops. The
// interrupt cases add where the failure must have come from.
TEST_P(MemmgrFatal, StopsTheSystem) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemmgrFatal,
    testing::Values(
        MisuseCase{"malloc_0", [] { memmgr_malloc(0); }, "malloc(0)"},
        MisuseCase{"more_than_free", [] { memmgr_malloc(xPortGetFreeHeapSize() + 1); }, "out of memory"},
        MisuseCase{"within_free_bytes_but_fragmented",
                   [] {
                       // Freeing the 4096 bytes puts them back in the total, but the request below
                       // asks for nearly that whole total in one piece. The sum would be enough;
                       // no single free piece is.
                       void* hole = memmgr_malloc(4096);
                       keep = memmgr_malloc(8);
                       memmgr_free(hole);
                       memmgr_malloc(xPortGetFreeHeapSize() - 16);
                   },
                   "out of memory"},
        // The product wraps to 0 in the size type: that is too large, not a request for nothing.
        MisuseCase{"calloc_overflow", [] { memmgr_calloc(SIZE_MAX / 2 + 1, 2); }, "out of memory"},
        MisuseCase{"calloc_too_large", [] { memmgr_calloc(1024, 1024 * 1024); }, "out of memory"},
        MisuseCase{"double_free",
                   [] {
                       void* p = memmgr_malloc(8);
                       // The block held in `keep` stays allocated, so that the block under test
                       // has a neighbour in use and does not simply melt into the free memory
                       // behind it.
                       keep = memmgr_malloc(8);
                       memmgr_free(p);
                       memmgr_free(p);
                   },
                   "FreeRTOS Assert"},
        MisuseCase{"double_free_after_merge",
                   [] {
                       void* a = memmgr_malloc(8);
                       void* b = memmgr_malloc(8);
                       keep = memmgr_malloc(8);
                       memmgr_free(a);
                       memmgr_free(b);
                       // The first two calls have joined a and b into one free piece, so b's old
                       // header now lies inside it. The second free of b must be caught all the
                       // same.
                       memmgr_free(b);
                   },
                   "FreeRTOS Assert"},
        MisuseCase{"free_outside_the_heap",
                   [] {
                       // The pointer goes to the third element, so the 8 bytes in front of it,
                       // where a block header would be, still belong to the array. They are zero
                       // because the array is static.
                       static uint64_t outside[4];
                       memmgr_free(&outside[2]);
                   },
                   nullptr},
        MisuseCase{"strdup_null", [] { memmgr_strdup(nullptr); }, "zeli_check failed"},
        MisuseCase{"malloc_in_isr", [] { raise_test_irq([](void*) { memmgr_malloc(8); }); }, "memmgt in ISR",
                   "ISR 40"},
        MisuseCase{"free_in_isr",
                   [] {
                       // Allocated on the thread, because a malloc inside the interrupt would stop
                       // the system before the free is reached. The handler is a plain function
                       // without captures, so the pointer travels through the global.
                       keep = memmgr_malloc(8);
                       raise_test_irq([](void*) { memmgr_free(keep); });
                   },
                   "memmgt in ISR", "ISR 40"},
        MisuseCase{"trace_enabled_twice",
                   [] {
                       // The service thread is not traced at first, so the first call is valid and
                       // the repeat is what fails.
                       memmgr_heap_enable_thread_trace(zeli_thread_get_current_id());
                       memmgr_heap_enable_thread_trace(zeli_thread_get_current_id());
                   },
                   "zeli_check failed"},
        MisuseCase{"trace_disabled_untraced",
                   [] { memmgr_heap_disable_thread_trace(zeli_thread_get_current_id()); },
                   "zeli_check failed"}),
    misuse_case_name);

// Per-thread attribution.

struct TracedWork {
    // Released by the traced thread once `handed` is set, so the test thread must acquire it
    // before reading that pointer.
    ZeliSemaphore* handed_over;
    // Released by the test thread after it has freed `handed` and checked the balance; until then
    // the traced thread stays alive.
    ZeliSemaphore* taken_back;
    // Set just in the leaking case, for the test to free after the join. Otherwise it stays null,
    // and the test passes that null to memmgr_free.
    void* kept;
    void* handed;
    bool leak;
};

// Keeps 100 bytes (when leaking), frees 40 itself, and hands 24 to the test thread, which frees them.
int32_t traced_body(void* context) {
    auto* work = static_cast<TracedWork*>(context);
    void* kept = memmgr_malloc(100);
    memmgr_free(memmgr_malloc(40));
    work->handed = memmgr_malloc(24);
    // 100 + 24, as the 40 bytes are already back. The count is of requested bytes; whole blocks
    // would come to 112 + 32 = 144.
    EXPECT_EQ(memmgr_heap_get_thread_memory(zeli_thread_get_current_id()), 124u);
    zeli_semaphore_release(work->handed_over);
    zeli_semaphore_acquire(work->taken_back, ZeliWaitForever);
    if(work->leak) {
        work->kept = kept;
    } else {
        memmgr_free(kept);
    }
    return 0;
}

TEST(MemmgrTrace, ThreadReportsItsAllocationBalanceWhenItEnds) {
    FirmwareRun run = firmware_run_service([] {
        struct Case {
            const char* name;
            bool leak;
            size_t balance;
        };
        // The second case has no name, and the log then prints "Thread" in its place.
        for(Case c : {Case{"Leaky", true, 100}, Case{nullptr, false, 0}}) {
            // Both semaphores start at 0, so the first acquire on each waits for the other
            // thread's release.
            TracedWork work{zeli_semaphore_alloc(1, 0), zeli_semaphore_alloc(1, 0), nullptr, nullptr, c.leak};
            // The mode matters when a thread is created, so it is on just around the allocation.
            // The thread starts after the mode is back to none and is traced all the same.
            firmware_run_set_heap_track_mode(ZeliHalMemoryHeapTrackModeAll);
            ZeliThread* thread = zeli_thread_alloc_ex(c.name, 2048, traced_body, &work);
            firmware_run_set_heap_track_mode(ZeliHalMemoryHeapTrackModeNone);
            zeli_thread_start(thread);
            ASSERT_EQ(zeli_semaphore_acquire(work.handed_over, ZeliWaitForever), ZeliStatusOk);
            // Freed by another thread: no longer counted for the one that allocated it.
            memmgr_free(work.handed);
            // 124 - 24 = 100: the bytes come off the thread that allocated them, although this
            // thread did the freeing.
            EXPECT_EQ(memmgr_heap_get_thread_memory(zeli_thread_get_id(thread)), 100u);
            zeli_semaphore_release(work.taken_back);
            const uint32_t start = zeli_get_tick();
            zeli_thread_join(thread);
            EXPECT_GE(zeli_get_tick() - start, 33u) << "the balance is read after a pause";
            EXPECT_EQ(zeli_thread_get_heap_size(thread), c.balance);
            // 0xFFFFFFFF is the answer for a thread that is not traced, which sets it apart from a
            // traced thread with a balance of 0.
            EXPECT_EQ(memmgr_heap_get_thread_memory(zeli_thread_get_id(thread)), (size_t)0xFFFFFFFF)
                << "tracing ends with the thread";
            memmgr_free(work.kept);
            zeli_thread_free(thread);
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(zeli_thread_get_current_id()), (size_t)0xFFFFFFFF);
        // Lets the console receive the last line (the image sends it on its console port).
        zeli_delay_tick(20);
    });
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console;
    // A balance that is not zero is logged as an error; a balance of 0, below, goes out as plain
    // information.
    EXPECT_TRUE(run.console_has(" \e[0;31m[E][ZeliThread] \e[0mLeaky allocation balance: 100\r\n"))
        << run.console;
    EXPECT_TRUE(run.console_has(" \e[0;32m[I][ZeliThread] \e[0mThread allocation balance: 0\r\n"))
        << run.console;
}

// Which threads are traced follows the board's mode: all of them, those created by a traced thread, or none.
struct ModeProbe {
    bool traced;
    bool child_traced;
    // The mode that the parent sets while it creates the child. The parent's own mode is set by
    // the test.
    ZeliHalMemoryHeapTrackMode mode;
};

// Reports through the shared probe whether this thread is traced, that is, whether its balance is
// anything but 0xFFFFFFFF.
int32_t probe_child(void* context) {
    static_cast<ModeProbe*>(context)->child_traced =
        memmgr_heap_get_thread_memory(zeli_thread_get_current_id()) != 0xFFFFFFFF;
    return 0;
}

int32_t probe_parent(void* context) {
    auto* probe = static_cast<ModeProbe*>(context);
    probe->traced = memmgr_heap_get_thread_memory(zeli_thread_get_current_id()) != 0xFFFFFFFF;
    firmware_run_set_heap_track_mode(probe->mode);
    // The child has to be created here, on the parent thread, because the Tree mode goes by
    // whether the creating thread is traced.
    ZeliThread* child = zeli_thread_alloc_ex("Child", 1024, probe_child, probe);
    firmware_run_set_heap_track_mode(ZeliHalMemoryHeapTrackModeNone);
    zeli_thread_start(child);
    // The child writes into the probe, so the parent waits for it; once the test has joined the
    // parent, both results are in.
    zeli_thread_join(child);
    zeli_thread_free(child);
    return 0;
}

TEST(MemmgrTrace, TracedThreadsFollowTheBoardMode) {
    expect_clean_run([] {
        struct Case {
            ZeliHalMemoryHeapTrackMode parent_mode;
            ZeliHalMemoryHeapTrackMode child_mode;
            bool parent_traced;
            bool child_traced;
        };
        // The two rows with Tree for the child differ just in whether the parent is traced, and
        // the child follows the parent. Main traces neither thread here, since both are created at
        // run time by the test.
        const Case cases[] = {
            {ZeliHalMemoryHeapTrackModeNone, ZeliHalMemoryHeapTrackModeNone, false, false},
            {ZeliHalMemoryHeapTrackModeMain, ZeliHalMemoryHeapTrackModeMain, false, false},
            {ZeliHalMemoryHeapTrackModeAll, ZeliHalMemoryHeapTrackModeAll, true, true},
            {ZeliHalMemoryHeapTrackModeAll, ZeliHalMemoryHeapTrackModeTree, true, true},
            {ZeliHalMemoryHeapTrackModeNone, ZeliHalMemoryHeapTrackModeTree, false, false},
        };
        for(const Case& c : cases) {
            ModeProbe probe{false, false, c.child_mode};
            firmware_run_set_heap_track_mode(c.parent_mode);
            ZeliThread* parent = zeli_thread_alloc_ex("Parent", 2048, probe_parent, &probe);
            // Back to none before the parent starts, so that what the parent sets itself decides
            // about the child.
            firmware_run_set_heap_track_mode(ZeliHalMemoryHeapTrackModeNone);
            zeli_thread_start(parent);
            zeli_thread_join(parent);
            zeli_thread_free(parent);
            EXPECT_EQ(probe.traced, c.parent_traced) << c.parent_mode << "/" << c.child_mode;
            EXPECT_EQ(probe.child_traced, c.child_traced) << c.parent_mode << "/" << c.child_mode;
        }
    });
}

} // namespace
