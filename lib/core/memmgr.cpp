// The heap: first fit over an address-ordered free list with immediate coalescing, zeroed on the way in and
// out. Block headers are 8 bytes as on the device: the link is kept as a 32-bit offset into the region.

#include "core/memmgr.h"

#include "core/check.h"
#include "core/kernel.h"
#include "zeli_hal_memory.h"

#include <cstring>
#include <map>

namespace {

constexpr size_t kAlignment = 8;
constexpr uint32_t kAllocatedBit = 0x80000000u;
// Offset 0 is the first block in the region, so "no block" needs a value of its own.
constexpr uint32_t kNull = 0xFFFFFFFFu;
constexpr size_t kHeaderSize = 8;
// A remainder must exceed 16 bytes to be split off, so the smallest one is 24: a header and 16
// bytes of payload.
constexpr size_t kMinimumSplit = kHeaderSize * 2;

struct BlockLink_t {
    uint32_t pxNextFreeBlock; // offset of the next free block, kNull while allocated or at the end
    uint32_t xBlockSize;      // whole block including this header; top bit marks an allocated block
};
static_assert(sizeof(BlockLink_t) == kHeaderSize);

using MemmgrHeapAllocDict = std::map<void*, size_t>;

uint8_t* heap_base = nullptr;
size_t heap_span = 0;
// List head outside the region. Only its link matters, and insert_free_block takes care not to
// merge a block into it.
BlockLink_t xStart;
// Zero-sized end marker at the top of the region. Its address is above every other block, which
// stops the ordered walk, and its null link stops the search in pvPortMalloc.
BlockLink_t* pxEnd = nullptr;
size_t xFreeBytesRemaining = 0;
size_t xMinimumEverFreeBytesRemaining = 0;
ZeliHalMemoryRegion heap_region;
std::map<void*, MemmgrHeapAllocDict>* memmgr_heap_thread_dict = nullptr;
// Nonzero while the trace dictionary is being changed, so that allocations the dictionary itself
// might cause here are not recorded or looked up in it.
int memmgr_heap_thread_trace_depth = 0;

BlockLink_t* at(uint32_t offset) {
    return offset == kNull ? nullptr : reinterpret_cast<BlockLink_t*>(heap_base + offset);
}

uint32_t offset_of(BlockLink_t* block) {
    return block ? (uint32_t)(reinterpret_cast<uint8_t*>(block) - heap_base) : kNull;
}

// Scheduler suspension protects the heap from other threads; before the scheduler only one context runs.
struct HeapGuard {
    // Remembered so that the destructor resumes exactly when the constructor suspended, whatever
    // the scheduler state reads by then.
    bool suspended;
    HeapGuard() : suspended(zeli_kernel_is_running()) {
        if(suspended) {
            zeli_kernel_suspend_all();
        }
    }
    ~HeapGuard() {
        if(suspended) {
            zeli_kernel_resume_all();
        }
    }
};

// Aligns the region and makes it one free block followed by the end marker. With a start of 4 and
// 100 bytes, the base becomes 8 and the span 96; the marker sits at 96 and the first block has 88
// bytes.
void heap_init() {
    heap_region = zeli_hal_memory_get_region(0);
    uintptr_t start = reinterpret_cast<uintptr_t>(heap_region.start);
    size_t size = heap_region.size_bytes;
    uintptr_t aligned = (start + kAlignment - 1) & ~(uintptr_t)(kAlignment - 1);
    size -= aligned - start;
    heap_base = reinterpret_cast<uint8_t*>(aligned);
    heap_span = size;
    uintptr_t end = (aligned + size - kHeaderSize) & ~(uintptr_t)(kAlignment - 1);
    pxEnd = reinterpret_cast<BlockLink_t*>(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = kNull;
    BlockLink_t* first = reinterpret_cast<BlockLink_t*>(heap_base);
    first->xBlockSize = (uint32_t)(end - aligned);
    first->pxNextFreeBlock = offset_of(pxEnd);
    xStart.pxNextFreeBlock = 0;
    xStart.xBlockSize = 0;
    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;
    memmgr_heap_thread_dict = new std::map<void*, MemmgrHeapAllocDict>();
}

// A header swallowed by a merge becomes part of the free space and is zeroed with it: free memory holds
// nothing but zeros and the free blocks' own headers, so no stale header turns up in the spare bytes of a
// later block (realloc copies those).
void insert_free_block(BlockLink_t* block) {
    BlockLink_t* iterator = &xStart;
    // Stops at the last free block below the new one, or at xStart if there is none.
    while(at(iterator->pxNextFreeBlock) < block) {
        iterator = at(iterator->pxNextFreeBlock);
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(iterator);
    // Joins the block to its lower neighbour first, so the next step can extend the result.
    // Freeing 16 bytes at 32 between free blocks of 32 at 0 and 24 at 48 gives 48 bytes at 0, then
    // 72.
    if(iterator != &xStart && p + iterator->xBlockSize == reinterpret_cast<uint8_t*>(block)) {
        iterator->xBlockSize += block->xBlockSize;
        memset(block, 0, kHeaderSize);
        block = iterator;
    }
    BlockLink_t* next = at(iterator->pxNextFreeBlock);
    p = reinterpret_cast<uint8_t*>(block);
    // The end marker is left out of merging even when adjacent, since the list must keep its
    // terminator.
    if(p + block->xBlockSize == reinterpret_cast<uint8_t*>(next) && next != pxEnd) {
        block->xBlockSize += next->xBlockSize;
        block->pxNextFreeBlock = next->pxNextFreeBlock;
        memset(next, 0, kHeaderSize);
    } else {
        block->pxNextFreeBlock = offset_of(next);
    }
    // After a merge with the lower neighbour both names mean the same block, and linking would
    // make it point to itself.
    if(iterator != block) {
        iterator->pxNextFreeBlock = offset_of(block);
    }
}

// Records the requested size, not the rounded block size, and only for a task whose tracing was
// enabled. Before the scheduler there is no task, so nothing is recorded.
void traceMALLOC(void* pointer, size_t size) {
    void* thread = zeli_kernel_current_task();
    if(!thread || memmgr_heap_thread_trace_depth) {
        return;
    }
    memmgr_heap_thread_trace_depth++;
    auto it = memmgr_heap_thread_dict->find(thread);
    if(it != memmgr_heap_thread_dict->end()) {
        it->second[pointer] = size;
    }
    memmgr_heap_thread_trace_depth--;
}

// Looks only in the calling thread's record. A block freed by another thread stays listed under
// its allocator, which is why memmgr_heap_get_thread_memory checks the header before counting.
void traceFREE(void* pointer) {
    void* thread = zeli_kernel_current_task();
    if(!thread || memmgr_heap_thread_trace_depth) {
        return;
    }
    memmgr_heap_thread_trace_depth++;
    auto it = memmgr_heap_thread_dict->find(thread);
    if(it != memmgr_heap_thread_dict->end()) {
        it->second.erase(pointer);
    }
    memmgr_heap_thread_trace_depth--;
}

} // namespace

// Takes the first free block that is large enough, splits off a useful remainder and marks the
// block as allocated. It does not return null: size 0 and exhaustion both crash, after the guard
// has let the scheduler resume.
void* pvPortMalloc(size_t size) {
    if(zeli_kernel_is_isr()) {
        zeli_crash("memmgt in ISR");
    }
    BlockLink_t* block = nullptr;
    {
        // The heap sets itself up on the first allocation, so no separate init call is needed.
        if(!heap_base) {
            HeapGuard init_guard;
            heap_init();
        }
        HeapGuard guard;
        size_t wanted = 0;
        if(size != 0 && (size & kAllocatedBit) == 0 && size < kAllocatedBit) {
            // Adds the header and rounds up to 8: a request for 20 or 24 takes 32 bytes, one for
            // 25 takes 40. Zero and sizes reaching the allocated bit leave wanted at 0, which
            // fails below.
            wanted = (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
        }
        if(wanted != 0 && wanted <= xFreeBytesRemaining) {
            BlockLink_t* previous = &xStart;
            BlockLink_t* candidate = at(xStart.pxNextFreeBlock);
            while(candidate->xBlockSize < wanted && candidate->pxNextFreeBlock != kNull) {
                previous = candidate;
                candidate = at(candidate->pxNextFreeBlock);
            }
            // Reaching the end marker means that no single block fits, which can happen even when
            // the free total is large enough.
            if(candidate != pxEnd) {
                block = candidate;
                previous->pxNextFreeBlock = block->pxNextFreeBlock;
                // With 48 wanted, a 64-byte block is handed out whole because only 16 would
                // remain, while a 72-byte block gives 24 back.
                if(block->xBlockSize - wanted > kMinimumSplit) {
                    BlockLink_t* rest =
                        reinterpret_cast<BlockLink_t*>(reinterpret_cast<uint8_t*>(block) + wanted);
                    if((reinterpret_cast<uintptr_t>(rest) & (kAlignment - 1)) != 0) {
                        zeli_crash("FreeRTOS Assert");
                    }
                    rest->xBlockSize = block->xBlockSize - (uint32_t)wanted;
                    block->xBlockSize = (uint32_t)wanted;
                    insert_free_block(rest);
                }
                // Subtracts the final block size, so an unsplit remainder counts as used, matching
                // what vPortFree adds back.
                xFreeBytesRemaining -= block->xBlockSize;
                if(xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
                    xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
                }
                // The set top bit and the null link together mark a live block; vPortFree requires
                // both.
                block->xBlockSize |= kAllocatedBit;
                block->pxNextFreeBlock = kNull;
            }
        }
        if(block) {
            traceMALLOC(reinterpret_cast<uint8_t*>(block) + kHeaderSize, size);
        }
    }
    if(!block) {
        zeli_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    uint8_t* payload = reinterpret_cast<uint8_t*>(block) + kHeaderSize;
    if((reinterpret_cast<uintptr_t>(payload) & (kAlignment - 1)) != 0) {
        zeli_crash("FreeRTOS Assert");
    }
    memset(payload, 0, size);
    return payload;
}

void vPortFree(void* pointer) {
    if(zeli_kernel_is_isr()) {
        zeli_crash("memmgt in ISR");
    }
    if(!pointer) {
        return;
    }
    uint8_t* p = static_cast<uint8_t*>(pointer);
    zeli_library_assert(heap_base && p >= heap_base + kHeaderSize && p < heap_base + heap_span);
    BlockLink_t* block = reinterpret_cast<BlockLink_t*>(p - kHeaderSize);
    // Catches a second free while the memory is still free: the top bit is clear whether the
    // header survived or a merge zeroed it.
    if((block->xBlockSize & kAllocatedBit) == 0 || block->pxNextFreeBlock != kNull) {
        zeli_crash("FreeRTOS Assert");
    }
    block->xBlockSize &= ~kAllocatedBit;
    HeapGuard guard;
    zeli_library_assert(block->xBlockSize > 7 && block->xBlockSize <= heap_span);
    xFreeBytesRemaining += block->xBlockSize;
    traceFREE(pointer);
    // Must come before the insertion, which may merge the block and zero the header holding the
    // size needed here.
    memset(p, 0, block->xBlockSize - kHeaderSize);
    insert_free_block(block);
}

size_t xPortGetTotalHeapSize(void) {
    return zeli_hal_memory_get_region(0).size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    // Before the first allocation this is the raw region size; afterwards the figure excludes
    // alignment loss and the end marker.
    if(!heap_base) {
        return xPortGetTotalHeapSize();
    }
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    if(!heap_base) {
        return xPortGetTotalHeapSize();
    }
    return xMinimumEverFreeBytesRemaining;
}

void* memmgr_malloc(size_t size) {
    return pvPortMalloc(size);
}

void memmgr_free(void* pointer) {
    vPortFree(pointer);
}

void* memmgr_calloc(size_t count, size_t size) {
    size_t total = 0;
    // A wrapped product would yield a block smaller than asked for, so overflow is fatal. A
    // product of 0 crashes in pvPortMalloc.
    if(__builtin_mul_overflow(count, size, &total)) {
        zeli_crash("out of memory");
    }
    return pvPortMalloc(total);
}

// Always moves the data to a new block, even when shrinking, so old and new must fit in the heap
// together. A null pointer makes it a plain allocation, and size 0 frees and returns null.
void* memmgr_realloc(void* pointer, size_t size) {
    if(size == 0) {
        vPortFree(pointer);
        return nullptr;
    }
    void* fresh = pvPortMalloc(size);
    if(pointer) {
        BlockLink_t* old = reinterpret_cast<BlockLink_t*>(static_cast<uint8_t*>(pointer) - kHeaderSize);
        // This is the usable size, not the requested one: a 20-byte request sits in a 32-byte
        // block, so growing it copies 24 bytes.
        size_t old_size = (old->xBlockSize & ~kAllocatedBit) - kHeaderSize;
        memcpy(fresh, pointer, old_size < size ? old_size : size);
        vPortFree(pointer);
    }
    return fresh;
}

char* memmgr_strdup(const char* text) {
    zeli_check(text);
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(pvPortMalloc(n));
    memcpy(copy, text, n);
    return copy;
}

void* memmgr_alloc_from_pool(size_t size) {
    void* p = zeli_hal_memory_alloc(size);
    // Falls back to the heap when the pool returns null.
    return p ? p : pvPortMalloc(size);
}

void memmgr_heap_enable_thread_trace(void* thread_id) {
    if(!heap_base) {
        // Allocating and freeing one byte forces heap_init, which creates the dictionary used
        // below.
        vPortFree(pvPortMalloc(1));
    }
    HeapGuard guard;
    memmgr_heap_thread_trace_depth++;
    // Enabling a thread twice is fatal, as is disabling one that was not enabled.
    zeli_check(memmgr_heap_thread_dict->find(thread_id) == memmgr_heap_thread_dict->end());
    (*memmgr_heap_thread_dict)[thread_id];
    memmgr_heap_thread_trace_depth--;
}

void memmgr_heap_disable_thread_trace(void* thread_id) {
    HeapGuard guard;
    memmgr_heap_thread_trace_depth++;
    zeli_check(memmgr_heap_thread_dict && memmgr_heap_thread_dict->erase(thread_id) == 1);
    memmgr_heap_thread_trace_depth--;
}

// Returns 0xFFFFFFFF for an untraced thread, to tell it apart from a traced one holding 0 bytes.
size_t memmgr_heap_get_thread_memory(void* thread_id) {
    HeapGuard guard;
    if(!memmgr_heap_thread_dict) {
        return 0xFFFFFFFF;
    }
    auto it = memmgr_heap_thread_dict->find(thread_id);
    if(it == memmgr_heap_thread_dict->end()) {
        return 0xFFFFFFFF;
    }
    size_t total = 0;
    for(auto& [pointer, size] : it->second) {
        BlockLink_t* block = reinterpret_cast<BlockLink_t*>(static_cast<uint8_t*>(pointer) - kHeaderSize);
        if((block->xBlockSize & kAllocatedBit) && block->pxNextFreeBlock == kNull) {
            total += size;
        }
    }
    return total;
}
