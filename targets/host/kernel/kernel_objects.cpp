// Kernel objects: queues, semaphores, mutexes with priority inheritance, event groups and stream buffers.

#include "kernel_internal.h"

#include <algorithm>
#include <cstring>

using namespace kern;

namespace {

std::vector<Object*>& objects() {
    static std::vector<Object*> list;
    return list;
}

template <typename T> T* obj(void* record) {
    return static_cast<T*>(static_cast<KernQueueRecord*>(record)->impl);
}

// Wakes the highest-priority waiter of a list, if any. Returns whether it outranks the running task.
bool wake_first(WaitList& list, Lock& lk) {
    if(list.empty()) {
        return false;
    }
    Tcb* t = list.front();
    wake(t, lk);
    return k.current && t->priority > k.current->priority;
}

void enter(Lock& lk) {
    check_caller(lk);
    process_due(lk);
}

void enter_isr(Lock& lk) {
    check_caller(lk);
}

bool queue_put(Queue* q, const void* item) {
    if(q->count >= q->length) {
        return false;
    }
    if(q->item_size && item) {
        uint32_t slot = (q->head + q->count) % q->length;
        memcpy(q->storage + (size_t)slot * q->item_size, item, q->item_size);
    }
    q->count++;
    return true;
}

bool queue_take(Queue* q, void* item) {
    if(q->count == 0) {
        return false;
    }
    if(q->item_size && item) {
        memcpy(item, q->storage + (size_t)q->head * q->item_size, q->item_size);
    }
    q->head = (q->head + 1) % q->length;
    q->count--;
    return true;
}

} // namespace

void kern_object_set_name(void* record, const char* name) {
    Lock lk(k.lock);
    Object* o = obj<Object>(record);
    if(o) {
        o->name = name ? name : "";
    }
}

KernQueue kern_queue_create(KernQueueRecord* record, uint32_t length, uint32_t item_size, void* storage) {
    Lock lk(k.lock);
    kassert(record && length > 0 && (item_size == 0 || storage), "queue without record, length or storage",
            lk);
    Queue* q = new Queue();
    q->kind = "queue";
    q->length = length;
    q->item_size = item_size;
    q->storage = static_cast<uint8_t*>(storage);
    record->impl = q;
    objects().push_back(q);
    return record;
}

void kern_queue_delete(KernQueue queue) {
    Lock lk(k.lock);
    Queue* q = obj<Queue>(queue);
    kassert(q && q->senders.empty() && q->receivers.empty(), "deleting a queue that tasks wait on", lk);
    objects().erase(std::remove(objects().begin(), objects().end(), q), objects().end());
    queue->impl = nullptr;
    delete q;
}

// Moves one item into the queue (send) or out of it, waiting up to `timeout` for room or for an item.
static int queue_transfer(KernQueue queue, void* item, KernTick timeout, bool send) {
    Lock lk(k.lock);
    enter(lk);
    Queue* q = obj<Queue>(queue);
    kassert(q != nullptr, "unknown queue", lk);
    WaitList& waiting_here = send ? q->senders : q->receivers;
    WaitList& waiting_there = send ? q->receivers : q->senders;
    uint64_t deadline = deadline_of(timeout);
    for(;;) {
        if(send ? queue_put(q, item) : queue_take(q, item)) {
            wake_first(waiting_there, lk);
            maybe_preempt(lk);
            return 1;
        }
        KernTick left = remaining_until(deadline);
        if(left == 0 || !block(lk, &waiting_here, left, send ? "send to" : "receive from", q)) {
            return 0;
        }
    }
}

static int queue_transfer_from_isr(KernQueue queue, void* item, int* woken, bool send) {
    Lock lk(k.lock);
    enter_isr(lk);
    Queue* q = obj<Queue>(queue);
    kassert(q != nullptr, "unknown queue", lk);
    if(!(send ? queue_put(q, item) : queue_take(q, item))) {
        return 0;
    }
    if(wake_first(send ? q->receivers : q->senders, lk) && woken) {
        *woken = 1;
    }
    maybe_preempt(lk);
    return 1;
}

int kern_queue_send(KernQueue queue, const void* item, KernTick timeout) {
    return queue_transfer(queue, const_cast<void*>(item), timeout, true);
}

int kern_queue_send_from_isr(KernQueue queue, const void* item, int* woken) {
    return queue_transfer_from_isr(queue, const_cast<void*>(item), woken, true);
}

int kern_queue_receive(KernQueue queue, void* item, KernTick timeout) {
    return queue_transfer(queue, item, timeout, false);
}

int kern_queue_receive_from_isr(KernQueue queue, void* item, int* woken) {
    return queue_transfer_from_isr(queue, item, woken, false);
}

uint32_t kern_queue_count(KernQueue queue) {
    Lock lk(k.lock);
    Queue* q = obj<Queue>(queue);
    kassert(q != nullptr, "unknown queue", lk);
    return q->count;
}

uint32_t kern_queue_space(KernQueue queue) {
    Lock lk(k.lock);
    Queue* q = obj<Queue>(queue);
    kassert(q != nullptr, "unknown queue", lk);
    return q->length - q->count;
}

KernQueue kern_semaphore_create(KernQueueRecord* record, uint32_t max_count, uint32_t initial_count) {
    Lock lk(k.lock);
    kassert(record && max_count > 0 && initial_count <= max_count, "semaphore counts out of range", lk);
    Queue* q = new Queue();
    q->kind = "semaphore";
    q->length = max_count;
    q->count = initial_count;
    record->impl = q;
    objects().push_back(q);
    return record;
}

int kern_semaphore_take(KernQueue semaphore, KernTick timeout) {
    return kern_queue_receive(semaphore, nullptr, timeout);
}

int kern_semaphore_take_from_isr(KernQueue semaphore, int* woken) {
    return kern_queue_receive_from_isr(semaphore, nullptr, woken);
}

int kern_semaphore_give(KernQueue semaphore) {
    return kern_queue_send(semaphore, nullptr, 0);
}

int kern_semaphore_give_from_isr(KernQueue semaphore, int* woken) {
    return kern_queue_send_from_isr(semaphore, nullptr, woken);
}

KernQueue kern_mutex_create(KernQueueRecord* record, int recursive) {
    Lock lk(k.lock);
    kassert(record != nullptr, "mutex without record", lk);
    Mutex* m = new Mutex();
    m->kind = recursive ? "recursive mutex" : "mutex";
    m->recursive = recursive != 0;
    m->length = 1;
    m->count = 1;
    record->impl = m;
    objects().push_back(m);
    return record;
}

int kern_mutex_take(KernQueue mutex, KernTick timeout) {
    Lock lk(k.lock);
    enter(lk);
    Mutex* m = obj<Mutex>(mutex);
    kassert(m != nullptr, "unknown mutex", lk);
    kassert(k.isr_number == 0, "mutex taken inside an interrupt", lk);
    Tcb* self = k.current;
    if(m->holder == self && self) {
        if(m->recursive) {
            m->depth++;
            return 1;
        }
        if(timeout == 0) {
            return 0;
        }
    }
    uint64_t deadline = deadline_of(timeout);
    for(;;) {
        if(m->holder == nullptr) {
            m->holder = self;
            m->depth = 1;
            m->count = 0;
            if(self) {
                self->held.push_back(m);
            }
            return 1;
        }
        KernTick left = remaining_until(deadline);
        if(left == 0) {
            return 0;
        }
        Tcb* holder = m->holder;
        // Inherit: the holder runs at least at the priority of its most urgent waiter.
        if(holder->priority < self->priority) {
            reprioritise(holder, self->priority);
        }
        bool ok = block(lk, &m->receivers, left, "lock", m);
        if(!ok && m->holder) {
            update_inherited_priority(m->holder);
        }
        if(!ok) {
            return 0;
        }
    }
}

int kern_mutex_give(KernQueue mutex) {
    Lock lk(k.lock);
    enter(lk);
    Mutex* m = obj<Mutex>(mutex);
    kassert(m != nullptr, "unknown mutex", lk);
    Tcb* self = k.current;
    if(m->holder == nullptr || m->holder != self) {
        return 0;
    }
    if(--m->depth > 0) {
        return 1;
    }
    m->holder = nullptr;
    m->count = 1;
    self->held.erase(std::remove(self->held.begin(), self->held.end(), m), self->held.end());
    update_inherited_priority(self);
    wake_first(m->receivers, lk);
    maybe_preempt(lk);
    return 1;
}

KernTask kern_mutex_holder(KernQueue mutex) {
    Lock lk(k.lock);
    Mutex* m = obj<Mutex>(mutex);
    kassert(m != nullptr, "unknown mutex", lk);
    return m->holder ? m->holder->record : nullptr;
}

// Event groups.

KernEventGroup kern_event_group_create(KernEventGroupRecord* record) {
    Lock lk(k.lock);
    kassert(record != nullptr, "event group without record", lk);
    EventGroup* g = new EventGroup();
    g->kind = "event group";
    record->impl = g;
    objects().push_back(g);
    return record;
}

void kern_event_group_delete(KernEventGroup group) {
    Lock lk(k.lock);
    EventGroup* g = obj<EventGroup>(group);
    kassert(g && g->waiters.empty(), "deleting an event group that tasks wait on", lk);
    objects().erase(std::remove(objects().begin(), objects().end(), g), objects().end());
    group->impl = nullptr;
    delete g;
}

static bool group_satisfied(uint32_t have, uint32_t want, bool all) {
    return all ? (have & want) == want : (have & want) != 0;
}

static uint32_t group_set_locked(EventGroup* g, uint32_t bits, Lock& lk) {
    g->bits |= bits;
    uint32_t clear = 0;
    std::vector<Tcb*> release;
    for(Tcb* t : g->waiters.tasks) {
        if(group_satisfied(g->bits, t->group_bits, t->group_all)) {
            t->group_result = g->bits;
            t->group_satisfied = true;
            if(t->group_clear) {
                clear |= t->group_bits;
            }
            release.push_back(t);
        }
    }
    for(Tcb* t : release) {
        wake(t, lk);
    }
    g->bits &= ~clear;
    return g->bits;
}

uint32_t kern_event_group_set(KernEventGroup group, uint32_t bits) {
    Lock lk(k.lock);
    enter(lk);
    EventGroup* g = obj<EventGroup>(group);
    kassert(g != nullptr, "unknown event group", lk);
    uint32_t result = group_set_locked(g, bits, lk);
    maybe_preempt(lk);
    return result;
}

uint32_t kern_event_group_clear(KernEventGroup group, uint32_t bits) {
    Lock lk(k.lock);
    enter(lk);
    EventGroup* g = obj<EventGroup>(group);
    kassert(g != nullptr, "unknown event group", lk);
    uint32_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

uint32_t kern_event_group_get(KernEventGroup group) {
    Lock lk(k.lock);
    EventGroup* g = obj<EventGroup>(group);
    kassert(g != nullptr, "unknown event group", lk);
    return g->bits;
}

uint32_t kern_event_group_wait(KernEventGroup group, uint32_t bits, int clear_on_exit, int wait_all,
                               KernTick timeout) {
    Lock lk(k.lock);
    enter(lk);
    EventGroup* g = obj<EventGroup>(group);
    kassert(g != nullptr && bits != 0, "event group wait without group or bits", lk);
    if(group_satisfied(g->bits, bits, wait_all)) {
        uint32_t result = g->bits;
        if(clear_on_exit) {
            g->bits &= ~bits;
        }
        return result;
    }
    if(timeout == 0) {
        return g->bits;
    }
    Tcb* self = k.current;
    self->group_bits = bits;
    self->group_all = wait_all != 0;
    self->group_clear = clear_on_exit != 0;
    self->group_satisfied = false;
    block(lk, &g->waiters, timeout, "wait for bits of", g);
    if(self->group_satisfied) {
        return self->group_result;
    }
    return g->bits;
}

static void group_set_deferred(void* group, uint32_t bits) {
    kern_event_group_set(static_cast<KernEventGroup>(group), bits);
}

static void group_clear_deferred(void* group, uint32_t bits) {
    kern_event_group_clear(static_cast<KernEventGroup>(group), bits);
}

int kern_event_group_set_from_isr(KernEventGroup group, uint32_t bits, int* woken) {
    return kern_pend_call_from_isr(group_set_deferred, group, bits, woken);
}

int kern_event_group_clear_from_isr(KernEventGroup group, uint32_t bits) {
    return kern_pend_call_from_isr(group_clear_deferred, group, bits, nullptr);
}

// Stream buffers.

static uint32_t sb_available(StreamBuffer* b) {
    return (b->tail + (b->size + 1) - b->head) % (b->size + 1);
}

static uint32_t sb_space(StreamBuffer* b) {
    return b->size - sb_available(b);
}

KernStreamBuffer kern_stream_buffer_create(KernStreamBufferRecord* record, uint32_t size, uint32_t trigger,
                                           void* storage) {
    Lock lk(k.lock);
    kassert(record && size > 0 && storage, "stream buffer without record, size or storage", lk);
    StreamBuffer* b = new StreamBuffer();
    b->kind = "stream buffer";
    b->size = size;
    b->trigger = trigger == 0 ? 1 : std::min(trigger, size);
    b->storage = static_cast<uint8_t*>(storage);
    record->impl = b;
    objects().push_back(b);
    return record;
}

void kern_stream_buffer_delete(KernStreamBuffer buffer) {
    Lock lk(k.lock);
    StreamBuffer* b = obj<StreamBuffer>(buffer);
    kassert(b && b->reader.empty() && b->writer.empty(), "deleting a stream buffer that tasks wait on", lk);
    objects().erase(std::remove(objects().begin(), objects().end(), b), objects().end());
    buffer->impl = nullptr;
    delete b;
}

static uint32_t sb_write(StreamBuffer* b, const void* data, uint32_t length, Lock& lk) {
    uint32_t n = std::min(length, sb_space(b));
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for(uint32_t i = 0; i < n; i++) {
        b->storage[b->tail] = src[i];
        b->tail = (b->tail + 1) % (b->size + 1);
    }
    if(n && sb_available(b) >= b->trigger) {
        wake_first(b->reader, lk);
    }
    return n;
}

static uint32_t sb_read(StreamBuffer* b, void* data, uint32_t length, Lock& lk) {
    uint32_t n = std::min(length, sb_available(b));
    uint8_t* dst = static_cast<uint8_t*>(data);
    for(uint32_t i = 0; i < n; i++) {
        dst[i] = b->storage[b->head];
        b->head = (b->head + 1) % (b->size + 1);
    }
    if(n) {
        wake_first(b->writer, lk);
    }
    return n;
}

uint32_t kern_stream_buffer_send(KernStreamBuffer buffer, const void* data, uint32_t length,
                                 KernTick timeout) {
    Lock lk(k.lock);
    enter(lk);
    StreamBuffer* b = obj<StreamBuffer>(buffer);
    kassert(b && data, "unknown stream buffer", lk);
    uint64_t deadline = deadline_of(timeout);
    uint32_t wanted = std::min(length, b->size);
    while(sb_space(b) < wanted) {
        KernTick left = remaining_until(deadline);
        if(left == 0 || !block(lk, &b->writer, left, "send to", b)) {
            break;
        }
    }
    uint32_t n = sb_write(b, data, length, lk);
    maybe_preempt(lk);
    return n;
}

uint32_t kern_stream_buffer_send_from_isr(KernStreamBuffer buffer, const void* data, uint32_t length,
                                          int* woken) {
    Lock lk(k.lock);
    enter_isr(lk);
    StreamBuffer* b = obj<StreamBuffer>(buffer);
    kassert(b && data, "unknown stream buffer", lk);
    bool reader_waiting = !b->reader.empty();
    uint32_t n = sb_write(b, data, length, lk);
    if(reader_waiting && b->reader.empty() && woken) {
        *woken = 1;
    }
    maybe_preempt(lk);
    return n;
}

uint32_t kern_stream_buffer_receive(KernStreamBuffer buffer, void* data, uint32_t length, KernTick timeout) {
    Lock lk(k.lock);
    enter(lk);
    StreamBuffer* b = obj<StreamBuffer>(buffer);
    kassert(b && data, "unknown stream buffer", lk);
    if(sb_available(b) == 0 && timeout > 0) {
        block(lk, &b->reader, timeout, "receive from", b);
    }
    uint32_t n = sb_read(b, data, length, lk);
    maybe_preempt(lk);
    return n;
}

uint32_t kern_stream_buffer_receive_from_isr(KernStreamBuffer buffer, void* data, uint32_t length,
                                             int* woken) {
    Lock lk(k.lock);
    enter_isr(lk);
    StreamBuffer* b = obj<StreamBuffer>(buffer);
    kassert(b && data, "unknown stream buffer", lk);
    bool writer_waiting = !b->writer.empty();
    uint32_t n = sb_read(b, data, length, lk);
    if(writer_waiting && b->writer.empty() && woken) {
        *woken = 1;
    }
    maybe_preempt(lk);
    return n;
}

uint32_t kern_stream_buffer_available(KernStreamBuffer buffer) {
    Lock lk(k.lock);
    StreamBuffer* b = obj<StreamBuffer>(buffer);
    kassert(b != nullptr, "unknown stream buffer", lk);
    return sb_available(b);
}

uint32_t kern_stream_buffer_space(KernStreamBuffer buffer) {
    Lock lk(k.lock);
    StreamBuffer* b = obj<StreamBuffer>(buffer);
    kassert(b != nullptr, "unknown stream buffer", lk);
    return sb_space(b);
}

namespace kern {
void objects_release_all() {
    for(Object* o : objects()) {
        delete o;
    }
    objects().clear();
}
} // namespace kern
