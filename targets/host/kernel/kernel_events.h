#pragma once
// The events of the simulated hardware waiting for their time: records in a pool that grows and is reused,
// and two binary heaps of them, the hardware events and the interrupts, each in order of time and, at one
// time, of scheduling. An event's id names its record and when it was scheduled, so cancelling finds it at
// once and a stale id finds nothing.

#include "host_kernel.h"

#include <cstdint>
#include <vector>

namespace kern {

struct Event {
    int irq = 0;
    KernEventHandler handler = nullptr;
    void* context = nullptr;
};

class EventQueue {
  public:
    static constexpr uint64_t kNone = UINT64_MAX;

    // The id (never 0) of a new event at `at_ns`.
    uint64_t schedule(uint64_t at_ns, const Event& event);
    bool cancel(uint64_t id);
    // The time of the first event that may run (interrupts only with `irqs`), kNone without one.
    uint64_t first_time(bool irqs) const;
    // Takes the first event that may run if it is due at `now_ns`.
    bool take_due(uint64_t now_ns, bool irqs, Event* event);
    // How many events were ever scheduled: it changes whenever one is.
    uint64_t scheduled() const {
        return sequence_;
    }
    void clear();

  private:
    struct Record {
        uint64_t time = 0;
        uint64_t id = 0; // 0: free
        Event event;
        uint32_t position = 0; // in its heap
    };
    using Heap = std::vector<uint32_t>;

    bool before(uint32_t a, uint32_t b) const;
    Heap& heap_of(const Record& record) {
        return record.event.irq == 0 ? hardware_ : interrupts_;
    }
    void place(Heap& heap, uint32_t at, uint32_t slot);
    void sift_up(Heap& heap, uint32_t at);
    void sift_down(Heap& heap, uint32_t at);
    void remove(uint32_t slot);

    std::vector<Record> pool_;
    std::vector<uint32_t> free_;
    Heap hardware_;
    Heap interrupts_;
    uint64_t sequence_ = 0;
};

} // namespace kern
