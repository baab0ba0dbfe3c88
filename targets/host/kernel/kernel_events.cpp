#include "kernel_events.h"

#include <algorithm>

namespace kern {

// An id: the scheduling sequence above, the record's slot below. Ids grow with the sequence, so ordering by
// id is ordering by when the events were scheduled.
static constexpr unsigned kSlotBits = 24;
static constexpr uint64_t kSlotMask = (1ull << kSlotBits) - 1;

bool EventQueue::before(uint32_t a, uint32_t b) const {
    const Record& x = pool_[a];
    const Record& y = pool_[b];
    return x.time != y.time ? x.time < y.time : x.id < y.id;
}

void EventQueue::place(Heap& heap, uint32_t at, uint32_t slot) {
    heap[at] = slot;
    pool_[slot].position = at;
}

void EventQueue::sift_up(Heap& heap, uint32_t at) {
    const uint32_t slot = heap[at];
    while(at > 0) {
        const uint32_t parent = (at - 1) / 2;
        if(!before(slot, heap[parent])) {
            break;
        }
        place(heap, at, heap[parent]);
        at = parent;
    }
    place(heap, at, slot);
}

void EventQueue::sift_down(Heap& heap, uint32_t at) {
    const uint32_t slot = heap[at];
    const uint32_t n = (uint32_t)heap.size();
    for(;;) {
        uint32_t child = 2 * at + 1;
        if(child >= n) {
            break;
        }
        if(child + 1 < n && before(heap[child + 1], heap[child])) {
            child++;
        }
        if(!before(heap[child], slot)) {
            break;
        }
        place(heap, at, heap[child]);
        at = child;
    }
    place(heap, at, slot);
}

uint64_t EventQueue::schedule(uint64_t at_ns, const Event& event) {
    uint32_t slot;
    if(!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = (uint32_t)pool_.size();
        pool_.emplace_back();
    }
    Record& r = pool_[slot];
    r.time = at_ns;
    r.id = (++sequence_ << kSlotBits) | slot;
    r.event = event;
    Heap& heap = heap_of(r);
    heap.push_back(slot);
    sift_up(heap, (uint32_t)heap.size() - 1);
    return r.id;
}

void EventQueue::remove(uint32_t slot) {
    Record& r = pool_[slot];
    Heap& heap = heap_of(r);
    const uint32_t at = r.position;
    const uint32_t last = heap.back();
    heap.pop_back();
    if(last != slot) {
        place(heap, at, last);
        sift_up(heap, at);
        sift_down(heap, pool_[last].position);
    }
    r.id = 0;
    free_.push_back(slot);
}

bool EventQueue::cancel(uint64_t id) {
    const uint64_t slot = id & kSlotMask;
    if(id == 0 || slot >= pool_.size() || pool_[slot].id != id) {
        return false;
    }
    remove((uint32_t)slot);
    return true;
}

uint64_t EventQueue::first_time(bool irqs) const {
    uint64_t t = hardware_.empty() ? kNone : pool_[hardware_[0]].time;
    if(irqs && !interrupts_.empty()) {
        t = std::min(t, pool_[interrupts_[0]].time);
    }
    return t;
}

bool EventQueue::take_due(uint64_t now_ns, bool irqs, Event* event) {
    int32_t first = -1;
    if(!hardware_.empty()) {
        first = (int32_t)hardware_[0];
    }
    if(irqs && !interrupts_.empty() && (first < 0 || before(interrupts_[0], (uint32_t)first))) {
        first = (int32_t)interrupts_[0];
    }
    if(first < 0 || pool_[(uint32_t)first].time > now_ns) {
        return false;
    }
    *event = pool_[(uint32_t)first].event;
    remove((uint32_t)first);
    return true;
}

void EventQueue::clear() {
    pool_.clear();
    free_.clear();
    hardware_.clear();
    interrupts_.clear();
}

} // namespace kern
