/*
 * Runs one thread's event loop: it sleeps on a notification slot and turns the flag bits it
 * receives into callbacks for subscribed objects, timers, custom events and pended calls. Objects
 * report changes through their link, which queues the subscription and wakes the loop; run then
 * serves one queued item per pass. Waiting items, links and custom events are changed inside
 * critical sections because other threads and interrupts touch them. The subscription tree, timers
 * and pended calls belong to the owner thread alone. Free requires a stopped loop with no running
 * timers and no waiting items.
 */
#include "core/event_loop.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "kern.h"

#include <deque>
#include <functional>
#include <map>

#define TAG "ZeliEventLoop"

// The loop sleeps on this notification slot of its owner; slot 1 holds the thread flags.
#define ZELI_EVENT_LOOP_NOTIFY_INDEX 2u

// Each bit names one kind of work for run. Bits combine in the notification value, so several
// posts of the same kind can arrive as a single wake-up and the details must be kept in the loop's
// own lists.
typedef enum : uint32_t {
    ZeliEventLoopFlagEvent = 0x01u,
    ZeliEventLoopFlagStop = 0x02u,
    ZeliEventLoopFlagTimer = 0x04u,
    ZeliEventLoopFlagPending = 0x08u,
    ZeliEventLoopFlagCustom = 0x10u,
    ZeliEventLoopFlagAll = 0x1Fu,
} ZeliEventLoopFlag;

// Outcome of serving one subscription: nothing left to do, the object is still ready and must be
// queued again, or the item was unsubscribed meanwhile and can now be released.
typedef enum {
    ZeliEventLoopProcessStatusComplete,
    ZeliEventLoopProcessStatusIncomplete,
    ZeliEventLoopProcessStatusFreeLater,
} ZeliEventLoopProcessStatus;

// The request waiting to be applied to a timer. There is room for one per timer, so a newer
// request replaces an older one.
typedef enum {
    ZeliEventLoopTimerRequestNone = 0,
    ZeliEventLoopTimerRequestStart = 1,
    ZeliEventLoopTimerRequestStop = 2,
    ZeliEventLoopTimerRequestFree = 3,
} ZeliEventLoopTimerRequest;

namespace {

// Interrupts (and task switches) masked for the lifetime of the object.
struct CriticalSection {
    __ZeliCriticalInfo info;
    CriticalSection() : info(__zeli_critical_enter()) {}
    ~CriticalSection() {
        __zeli_critical_exit(info);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
};

// Membership of an object in one intrusive list.
template <typename T> struct ListHook {
    T* prev;
    T* next;
    // Kept apart from the pointers because the only node of a list has null neighbours, just like
    // a node in no list.
    bool linked;
};

// Doubly linked list over a hook member of T: no allocation, so it can be changed from interrupts.
template <typename T, ListHook<T> T::*Hook> struct IntrusiveList {
    T* head = nullptr;
    T* tail = nullptr;

    static ListHook<T>& hook(T* node) {
        return node->*Hook;
    }
    bool empty() const {
        return head == nullptr;
    }
    static bool contains(T* node) {
        return hook(node).linked;
    }
    // Inserts `node` after `position`, or at the front when `position` is null.
    void insert_after(T* position, T* node) {
        // The new node takes its neighbours first and only then are they redirected to it. A
        // missing neighbour means that the head or tail must be updated instead.
        ListHook<T>& h = hook(node);
        h.prev = position;
        h.next = position ? hook(position).next : head;
        if(h.next) {
            hook(h.next).prev = node;
        } else {
            tail = node;
        }
        if(position) {
            hook(position).next = node;
        } else {
            head = node;
        }
        h.linked = true;
    }
    void push_back(T* node) {
        // On an empty list the tail is null, which insert_after takes as the front, so the node
        // becomes both head and tail.
        insert_after(tail, node);
    }
    // The node must be in this list. An unlinked node has null neighbours, so removing it would
    // set head and tail to null and lose the other nodes.
    void remove(T* node) {
        ListHook<T>& h = hook(node);
        if(h.prev) {
            hook(h.prev).next = h.next;
        } else {
            head = h.next;
        }
        if(h.next) {
            hook(h.next).prev = h.prev;
        } else {
            tail = h.prev;
        }
        h.prev = nullptr;
        h.next = nullptr;
        h.linked = false;
    }
    T* pop_front() {
        T* node = head;
        if(node) {
            remove(node);
        }
        return node;
    }
};

} // namespace

// One subscription. It is reachable from the loop's tree, from the object's link and, while it has
// work, from the waiting list; unsubscribing must take it out of all three.
struct ZeliEventLoopItem {
    ZeliEventLoop* owner; // null once the item is to be released after its running callback
    ZeliEventLoopEvent event;
    void* object;
    const ZeliEventLoopContract* contract;
    ZeliEventLoopEventCallback callback;
    void* callback_context;
    ListHook<ZeliEventLoopItem> waiting;
};

// A timer is changed only on the owner's thread. Start, stop and free are merely queued; the loop
// applies them between callbacks.
struct ZeliEventLoopTimer {
    ZeliEventLoop* owner;
    ZeliEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    // Interval asked for by the latest start. It is copied to interval only when the request is
    // applied, so the deadline of a timer already in the sorted list does not shift under it.
    uint32_t next_interval;
    // Separate hooks let a timer sit in the running list and the request queue together, as when a
    // running timer is asked to stop.
    ListHook<ZeliEventLoopTimer> running;
    ListHook<ZeliEventLoopTimer> queued;
    ZeliEventLoopTimerRequest request;
    // Matches membership of the running list between steps of the loop; the request queue relies
    // on it to know whether the timer must be unlinked.
    bool active;
    bool periodic;
};

namespace {

using WaitingList = IntrusiveList<ZeliEventLoopItem, &ZeliEventLoopItem::waiting>;
using TimerList = IntrusiveList<ZeliEventLoopTimer, &ZeliEventLoopTimer::running>;
using TimerQueue = IntrusiveList<ZeliEventLoopTimer, &ZeliEventLoopTimer::queued>;

using ItemTree = std::map<void*, ZeliEventLoopItem*, std::less<void*>,
                          MemmgrAllocator<std::pair<void* const, ZeliEventLoopItem*>>>;

struct PendingCallback {
    ZeliEventLoopPendingCallback callback;
    void* context;
};
using PendingQueue = std::deque<PendingCallback, MemmgrAllocator<PendingCallback>>;

} // namespace

// The tick is off while callback is null. prev_time is the moment from which the next interval is
// counted.
typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    ZeliEventLoopTickCallback callback;
    void* callback_context;
} ZeliEventLoopTick;

// Events gather here as ORed bits until the callback takes them, so setting the same bit twice
// before that is seen once.
typedef struct {
    uint32_t events;
    ZeliEventLoopCustomCallback callback;
    void* context;
} ZeliEventLoopCustom;

struct ZeliEventLoop {
    ZeliThreadId thread_id;
    ZeliEventLoopState state;
    // Set only while an item is being served. It tells unsubscribe that the item is still in use
    // and must not be released yet.
    ZeliEventLoopItem* current_item;
    // Keyed by object address, which allows one subscription per object in a loop.
    ItemTree tree;
    WaitingList waiting_list;
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingQueue pending_queue;
    ZeliEventLoopTick tick;
    ZeliEventLoopCustom custom;
};

static KernTask zeli_event_loop_task(const ZeliEventLoop* loop) {
    return static_cast<KernTask>(loop->thread_id);
}

// Admits only the thread that created the loop, outside interrupts. This is what lets the tree,
// the timers and the pending queue do without locking.
static void zeli_event_loop_check_owner(const ZeliEventLoop* loop) {
    zeli_check(loop);
    zeli_check(!zeli_kernel_is_isr());
    zeli_check(zeli_thread_get_current_id() == loop->thread_id);
}

// Wakes the loop with `flags`; usable from any thread, from interrupts and inside critical sections.
static void zeli_event_loop_notify(ZeliEventLoop* loop, uint32_t flags) {
    if(zeli_kernel_is_isr()) {
        // The kernel switches to a woken higher-priority task when the handler returns.
        int woken = 0;
        kern_notify_from_isr(zeli_event_loop_task(loop), ZELI_EVENT_LOOP_NOTIFY_INDEX, flags,
                             KernNotifySetBits, nullptr, &woken);
    } else {
        kern_notify(zeli_event_loop_task(loop), ZELI_EVENT_LOOP_NOTIFY_INDEX, flags, KernNotifySetBits,
                    nullptr);
    }
}

// Ticks left until `interval` ticks have passed since `start`; wrap-around safe.
static uint32_t zeli_event_loop_remaining(uint32_t start, uint32_t interval, uint32_t now) {
    // Unsigned subtraction gives the right elapsed time across a counter wrap: start 0xFFFFFFF0
    // and now 0x5 make 21 ticks, so an interval of 32 has 11 left.
    uint32_t elapsed = now - start;
    return elapsed >= interval ? 0 : interval - elapsed;
}

// Turns the thread's exit signal into a stop request for the loop given as context. Other signals
// return false.
static bool zeli_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal == ZeliSignalExit) {
        zeli_event_loop_stop(static_cast<ZeliEventLoop*>(context));
        return true;
    }
    return false;
}

ZeliEventLoop* zeli_event_loop_alloc(void) {
    zeli_check(!zeli_kernel_is_isr());
    ZeliThread* thread = zeli_thread_get_current();
    zeli_check(thread);

    ZeliEventLoop* loop = memmgr_new<ZeliEventLoop>();
    loop->thread_id = zeli_thread_get_current_id();
    loop->state = ZeliEventLoopStateStopped;

    KernTask task = zeli_event_loop_task(loop);
    // The slot belongs to the thread, not to the loop. Without clearing it, flags left from
    // earlier use, a stop among them, would act on the new loop.
    kern_notify_state_clear(task, ZELI_EVENT_LOOP_NOTIFY_INDEX);
    kern_notify_value_clear(task, ZELI_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFu);

    // A callback that is already installed is kept. In that case an exit signal does not reach
    // this loop by itself.
    if(zeli_thread_get_signal_callback(thread) == nullptr) {
        zeli_thread_set_signal_callback(thread, zeli_event_loop_signal_callback, loop);
    }
    return loop;
}

static void zeli_event_loop_process_timer_queue(ZeliEventLoop* loop);
static void zeli_event_loop_item_release(ZeliEventLoopItem* item);

void zeli_event_loop_free(ZeliEventLoop* loop) {
    zeli_event_loop_check_owner(loop);
    zeli_check(loop->state == ZeliEventLoopStateStopped);

    ZeliThread* thread = zeli_thread_get_current();
    // Both callback and context are compared, since another loop of the same thread may have
    // installed the same function.
    if(zeli_thread_get_signal_callback(thread) == zeli_event_loop_signal_callback &&
       zeli_thread_get_signal_context(thread) == loop) {
        zeli_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Applies queued requests first, so timers freed just before this call are gone before the
    // checks. A start still queued would put its timer in the running list and fail the next
    // check.
    zeli_event_loop_process_timer_queue(loop);
    zeli_check(loop->timer_list.empty());
    zeli_check(loop->waiting_list.empty());

    // Subscriptions left behind are dropped; their objects must not point at freed items.
    for(auto& entry : loop->tree) {
        ZeliEventLoopItem* item = entry.second;
        ZeliEventLoopLink* link = item->contract->get_link(item->object);
        {
            // An object can be notified from elsewhere at this moment, so the link is cleared
            // under the critical section, before the item is released.
            CriticalSection critical;
            if(link->item_in == item) {
                link->item_in = nullptr;
            }
            if(link->item_out == item) {
                link->item_out = nullptr;
            }
        }
        zeli_event_loop_item_release(item);
    }
    loop->tree.clear();
    loop->pending_queue.clear();

    uint32_t flags = 0;
    // A zero timeout only collects what is already there. The leftover flags are logged and
    // dropped.
    if(kern_notify_wait(ZELI_EVENT_LOOP_NOTIFY_INDEX, 0, ZeliEventLoopFlagAll, &flags, 0) &&
       (flags & ZeliEventLoopFlagAll)) {
        zeli_log_print_format(ZeliLogLevelDebug, TAG, "Some events were not processed: 0x%lx",
                              (unsigned long)(flags & ZeliEventLoopFlagAll));
    }

    memmgr_delete(loop);
}

ZeliEventLoopState zeli_event_loop_get_state(ZeliEventLoop* loop) {
    zeli_check(loop);
    return loop->state;
}

// Only posts a flag, so it may be called from other threads, interrupts or the loop's own
// callbacks. Run returns when it next collects its flags; a callback in progress finishes first.
void zeli_event_loop_stop(ZeliEventLoop* loop) {
    zeli_check(loop);
    zeli_event_loop_notify(loop, ZeliEventLoopFlagStop);
}

// Subscriptions.

static ZeliEventLoopLink* zeli_event_loop_item_link(const ZeliEventLoopItem* item) {
    return item->contract->get_link(item->object);
}

static ZeliEventLoopEvent zeli_event_loop_item_direction(const ZeliEventLoopItem* item) {
    return static_cast<ZeliEventLoopEvent>(item->event & ZeliEventLoopEventMask);
}

static void zeli_event_loop_item_release(ZeliEventLoopItem* item) {
    memmgr_delete(item);
}

// Registers one direction of one object. The object must not be in this loop's tree yet, and its
// link slot for that direction must be free, even of other loops.
void zeli_event_loop_object_subscribe(ZeliEventLoop* loop, void* object,
                                      const ZeliEventLoopContract* contract, ZeliEventLoopEvent event,
                                      ZeliEventLoopEventCallback callback, void* context) {
    zeli_event_loop_check_owner(loop);
    zeli_check(object);
    zeli_check(contract);
    zeli_check(callback);
    zeli_check(loop->tree.find(object) == loop->tree.end());

    const uint32_t direction = event & ZeliEventLoopEventMask;
    zeli_check(direction == ZeliEventLoopEventIn || direction == ZeliEventLoopEventOut);

    ZeliEventLoopLink* link = contract->get_link(object);
    zeli_check(link);

    ZeliEventLoopItem* item = memmgr_new<ZeliEventLoopItem>();
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;

    {
        // Filling the slot and reading the level form one step. A change can therefore not slip in
        // between and be missed or queued twice.
        CriticalSection critical;
        ZeliEventLoopItem** slot = direction == ZeliEventLoopEventIn ? &link->item_in : &link->item_out;
        zeli_check(*slot == nullptr);
        *slot = item;
        // A level subscription to an object that is already ready must be queued now, as no
        // further change may come to announce it. An edge subscription waits for the next
        // notification.
        if(!(event & ZeliEventLoopEventFlagEdge) &&
           contract->get_level(object, static_cast<ZeliEventLoopEvent>(direction))) {
            loop->waiting_list.push_back(item);
            zeli_event_loop_notify(loop, ZeliEventLoopFlagEvent);
        }
    }

    // Done after the critical section because it allocates. Only the owner thread reads the tree,
    // so the item cannot be served before it is entered here.
    loop->tree.emplace(object, item);
}

void zeli_event_loop_subscribe_message_queue(ZeliEventLoop* loop, ZeliMessageQueue* queue,
                                             ZeliEventLoopEvent event, ZeliEventLoopEventCallback callback,
                                             void* context) {
    zeli_event_loop_object_subscribe(loop, queue, &zeli_message_queue_event_loop_contract, event, callback,
                                     context);
}

void zeli_event_loop_subscribe_stream_buffer(ZeliEventLoop* loop, ZeliStreamBuffer* buffer,
                                             ZeliEventLoopEvent event, ZeliEventLoopEventCallback callback,
                                             void* context) {
    zeli_event_loop_object_subscribe(loop, buffer, &zeli_stream_buffer_event_loop_contract, event, callback,
                                     context);
}

void zeli_event_loop_subscribe_semaphore(ZeliEventLoop* loop, ZeliSemaphore* semaphore,
                                         ZeliEventLoopEvent event, ZeliEventLoopEventCallback callback,
                                         void* context) {
    zeli_event_loop_object_subscribe(loop, semaphore, &zeli_semaphore_event_loop_contract, event, callback,
                                     context);
}

// Works from inside callbacks too, including the item's own. Once the critical section ends,
// neither the link nor the waiting list refers to the item, so no new notification can reach it.
void zeli_event_loop_unsubscribe(ZeliEventLoop* loop, void* object) {
    zeli_event_loop_check_owner(loop);
    zeli_check(object);

    auto entry = loop->tree.find(object);
    zeli_check(entry != loop->tree.end());
    ZeliEventLoopItem* item = entry->second;
    zeli_check(item->owner == loop);

    ZeliEventLoopLink* link = zeli_event_loop_item_link(item);
    {
        CriticalSection critical;
        ZeliEventLoopItem** slot =
            zeli_event_loop_item_direction(item) == ZeliEventLoopEventIn ? &link->item_in : &link->item_out;
        zeli_check(*slot == item);
        *slot = nullptr;
        if(WaitingList::contains(item)) {
            loop->waiting_list.remove(item);
        }
    }

    loop->tree.erase(entry);

    if(loop->current_item == item) {
        // Its callback is running: released once the callback has returned.
        item->owner = nullptr;
    } else {
        zeli_event_loop_item_release(item);
    }
}

void zeli_event_loop_link_notify(ZeliEventLoopLink* link, ZeliEventLoopEvent event) {
    zeli_check(link);
    zeli_check(event == ZeliEventLoopEventIn || event == ZeliEventLoopEventOut);

    // Held until the loop has been notified, because otherwise the owner could unsubscribe and
    // release the item between reading the slot and using it.
    CriticalSection critical;
    ZeliEventLoopItem* item = event == ZeliEventLoopEventIn ? link->item_in : link->item_out;
    if(item) {
        ZeliEventLoop* loop = item->owner;
        // An item is queued once however many changes occur before it is served; a second
        // insertion would corrupt the list.
        if(!WaitingList::contains(item)) {
            loop->waiting_list.push_back(item);
        }
        zeli_event_loop_notify(loop, ZeliEventLoopFlagEvent);
    }
}

// Serves the first waiting subscription, if any.
static void zeli_event_loop_process_waiting_list(ZeliEventLoop* loop) {
    ZeliEventLoopItem* item;
    {
        CriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    if(!item) {
        return;
    }

    // Must be set before the unsubscribe below, which would otherwise release the item while this
    // function still needs it.
    loop->current_item = item;
    if(item->event & ZeliEventLoopEventFlagOnce) {
        // Removed before it runs; with current_item set the item itself stays until the end.
        zeli_event_loop_unsubscribe(loop, item->object);
    }

    ZeliEventLoopProcessStatus status = ZeliEventLoopProcessStatusComplete;
    const ZeliEventLoopEvent direction = zeli_event_loop_item_direction(item);
    // Edge items run for each time they are served, without asking the object. Level items run
    // only if the object is still ready, since another reader may have emptied it after the
    // notification.
    if(item->event & ZeliEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed by its callback no longer owns its object, which may be gone already.
        if(item->owner && item->contract->get_level(item->object, direction)) {
            status = ZeliEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;
    // A null owner is the mark left by unsubscribe, whether called above or by the callback, and
    // it overrides the other outcomes.
    if(item->owner == nullptr) {
        status = ZeliEventLoopProcessStatusFreeLater;
    }

    switch(status) {
        case ZeliEventLoopProcessStatusComplete:
            break;
        case ZeliEventLoopProcessStatusIncomplete: {
            {
                // The object may have notified during the callback and queued the item already.
                // Otherwise it goes to the back, so a queue with three messages and a callback
                // that takes one is served three times, in turn with other objects.
                CriticalSection critical;
                if(!WaitingList::contains(item)) {
                    loop->waiting_list.push_back(item);
                }
            }
            zeli_event_loop_notify(loop, ZeliEventLoopFlagEvent);
            break;
        }
        case ZeliEventLoopProcessStatusFreeLater:
            zeli_event_loop_item_release(item);
            break;
        default:
            zeli_crash();
    }

    bool more;
    {
        CriticalSection critical;
        more = !loop->waiting_list.empty();
    }
    // Only one item is served per wake-up and the flag bit has been consumed, so the loop must
    // wake itself for the rest. Timers and ticks get their chance in between.
    if(more) {
        zeli_event_loop_notify(loop, ZeliEventLoopFlagEvent);
    }
}

// Timers.

static uint32_t zeli_event_loop_timer_remaining(const ZeliEventLoopTimer* timer, uint32_t now) {
    return zeli_event_loop_remaining(timer->start_time, timer->interval, now);
}

// Sorted by remaining time; a timer goes behind every running timer that is due no later than it.
static void zeli_event_loop_timer_insert(ZeliEventLoop* loop, ZeliEventLoopTimer* timer, uint32_t now) {
    // The search starts at the tail and passes timers with more time left. With 10, 30 and 50
    // ticks in the list, a timer with 30 goes between the old 30 and the 50.
    const uint32_t remaining = zeli_event_loop_timer_remaining(timer, now);
    ZeliEventLoopTimer* position = loop->timer_list.tail;
    while(position && zeli_event_loop_timer_remaining(position, now) > remaining) {
        position = position->running.prev;
    }
    loop->timer_list.insert_after(position, timer);
}

static void zeli_event_loop_process_timer_queue(ZeliEventLoop* loop) {
    while(ZeliEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        // An active timer leaves the running list whatever the request: a start changes its place
        // in the order, a stop ends it and a free releases its memory.
        if(timer->active) {
            loop->timer_list.remove(timer);
        }
        switch(timer->request) {
            case ZeliEventLoopTimerRequestStart: {
                const uint32_t now = zeli_get_tick();
                timer->active = true;
                timer->interval = timer->next_interval;
                // The period counts from the moment the request is applied, not from the call that
                // queued it.
                timer->start_time = now;
                timer->request = ZeliEventLoopTimerRequestNone;
                zeli_event_loop_timer_insert(loop, timer, now);
                break;
            }
            case ZeliEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = ZeliEventLoopTimerRequestNone;
                break;
            case ZeliEventLoopTimerRequestFree:
                memmgr_delete(timer);
                break;
            default:
                zeli_crash();
        }
    }
}

// Fires the first running timer if it is due; returns whether it did.
static bool zeli_event_loop_process_expired_timer(ZeliEventLoop* loop) {
    ZeliEventLoopTimer* timer = loop->timer_list.head;
    if(!timer) {
        return false;
    }
    const uint32_t now = zeli_get_tick();
    // A timer with a queued stop or free must not fire any more, even when due. The timer flag is
    // already posted, so the next pass applies the request.
    if(zeli_event_loop_timer_remaining(timer, now) != 0 || timer->request == ZeliEventLoopTimerRequestStop ||
       timer->request == ZeliEventLoopTimerRequestFree) {
        return false;
    }

    // Taken out before start_time changes, because the list is ordered by remaining time. A
    // periodic timer is put back before its callback runs, so the callback can queue a stop or a
    // new start as usual.
    loop->timer_list.remove(timer);
    if(timer->periodic) {
        // Skip the periods that were missed, keeping the phase.
        zeli_check(timer->interval != 0);
        const uint32_t elapsed = now - timer->start_time;
        // With start 1000, interval 100 and now 1250, two whole periods are added: start becomes
        // 1200 and the next firing is due in 50 ticks. The callback runs once for both.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        zeli_event_loop_timer_insert(loop, timer, now);
    } else {
        timer->active = false;
    }
    // The callback may free the timer: it is not touched afterwards.
    timer->callback(timer->context);
    return true;
}

static void zeli_event_loop_process_tick(ZeliEventLoop* loop) {
    ZeliEventLoopTick* tick = &loop->tick;
    if(!tick->callback) {
        return;
    }
    if(zeli_event_loop_remaining(tick->prev_time, tick->interval, zeli_get_tick()) == 0) {
        // Advances by one interval only, so late ticks are made up one per pass. With previous
        // time 1000, interval 100 and now 1350, the callback runs three times before the loop
        // waits again.
        tick->prev_time += tick->interval;
        tick->callback(tick->callback_context);
    }
}

static void zeli_event_loop_process_pending(ZeliEventLoop* loop) {
    while(!loop->pending_queue.empty()) {
        // The entry is copied out before the call, as the callback may append to the queue. Calls
        // added that way are run by this same loop.
        const PendingCallback pending = loop->pending_queue.front();
        pending.callback(pending.context);
        loop->pending_queue.pop_front();
    }
}

static void zeli_event_loop_process_custom(ZeliEventLoop* loop) {
    // Without a callback the events stay stored; setting one later posts the flag again.
    if(!loop->custom.callback) {
        return;
    }
    uint32_t events;
    {
        // Reading and clearing in one step keeps bits that are set meanwhile from being erased
        // unseen.
        CriticalSection critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// The list is sorted, so its head is the nearest timer deadline. The earlier of that and the tick
// bounds the sleep; with neither, only a notification wakes the loop.
static uint32_t zeli_event_loop_wait_time(const ZeliEventLoop* loop) {
    const uint32_t now = zeli_get_tick();
    uint32_t wait = ZeliWaitForever;
    if(loop->timer_list.head) {
        wait = zeli_event_loop_timer_remaining(loop->timer_list.head, now);
    }
    if(loop->tick.callback) {
        const uint32_t tick_wait = zeli_event_loop_remaining(loop->tick.prev_time, loop->tick.interval, now);
        if(tick_wait < wait) {
            wait = tick_wait;
        }
    }
    return wait;
}

void zeli_event_loop_run(ZeliEventLoop* loop) {
    zeli_event_loop_check_owner(loop);

    if(loop->tick.callback) {
        // Time spent before run does not count towards the first tick.
        loop->tick.prev_time = zeli_get_tick();
    }
    loop->state = ZeliEventLoopStateRunning;

    while(true) {
        const uint32_t wait = zeli_event_loop_wait_time(loop);
        uint32_t flags = 0;
        const bool notified =
            kern_notify_wait(ZELI_EVENT_LOOP_NOTIFY_INDEX, 0, ZeliEventLoopFlagAll, &flags, wait) != 0;
        if(notified) {
            // Stop is tested first, and other flags collected by the same wait are not served in
            // this run.
            if(flags & ZeliEventLoopFlagStop) {
                loop->state = ZeliEventLoopStateStopped;
                return;
            }
            if(flags & ZeliEventLoopFlagEvent) {
                zeli_event_loop_process_waiting_list(loop);
            }
            if(flags & ZeliEventLoopFlagTimer) {
                zeli_event_loop_process_timer_queue(loop);
            }
            if(flags & ZeliEventLoopFlagPending) {
                zeli_event_loop_process_pending(loop);
            }
            if(flags & ZeliEventLoopFlagCustom) {
                zeli_event_loop_process_custom(loop);
            }
        }
        // Reached after notifications and timeouts alike. At most one timer fires per pass, and
        // the tick is considered only when none did; an overdue one makes the next wait zero.
        if(!zeli_event_loop_process_expired_timer(loop)) {
            zeli_event_loop_process_tick(loop);
        }
    }
}

// Tick, custom events and pended callbacks.

void zeli_event_loop_tick_set(ZeliEventLoop* loop, uint32_t interval, ZeliEventLoopTickCallback callback,
                              void* context) {
    zeli_event_loop_check_owner(loop);
    zeli_check(callback == nullptr || interval > 0);
    // A null callback turns the tick off, and then any interval is accepted.
    loop->tick.interval = callback ? interval : 0;
    loop->tick.callback = callback;
    loop->tick.callback_context = callback ? context : nullptr;
    loop->tick.prev_time = zeli_get_tick();
}

void zeli_event_loop_set_custom_event_callback(ZeliEventLoop* loop, ZeliEventLoopCustomCallback callback,
                                               void* context) {
    zeli_event_loop_check_owner(loop);
    zeli_check(callback);
    loop->custom.callback = callback;
    loop->custom.context = context;
    bool accumulated;
    {
        CriticalSection critical;
        // Events may have been set before there was a callback, and their flag already spent, so
        // it is posted anew.
        accumulated = loop->custom.events != 0;
    }
    if(accumulated) {
        zeli_event_loop_notify(loop, ZeliEventLoopFlagCustom);
    }
}

void zeli_event_loop_set_custom_event(ZeliEventLoop* loop, uint32_t events) {
    zeli_check(loop);
    // Storing the bits before posting the flag ensures that the woken loop finds them.
    CriticalSection critical;
    loop->custom.events |= events;
    zeli_event_loop_notify(loop, ZeliEventLoopFlagCustom);
}

// Owner thread only, unlike custom events, because the queue allocates and has no lock.
void zeli_event_loop_pend_callback(ZeliEventLoop* loop, ZeliEventLoopPendingCallback callback,
                                   void* context) {
    zeli_event_loop_check_owner(loop);
    zeli_check(callback);
    loop->pending_queue.push_back(PendingCallback{callback, context});
    zeli_event_loop_notify(loop, ZeliEventLoopFlagPending);
}

// Loop timers: every request is queued and applied by the loop.

ZeliEventLoopTimer* zeli_event_loop_timer_alloc(ZeliEventLoop* loop, ZeliEventLoopTimerCallback callback,
                                                ZeliEventLoopTimerType type, void* context) {
    zeli_event_loop_check_owner(loop);
    zeli_check(callback);
    zeli_check(type == ZeliEventLoopTimerTypeOnce || type == ZeliEventLoopTimerTypePeriodic);

    ZeliEventLoopTimer* timer = memmgr_new<ZeliEventLoopTimer>();
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->request = ZeliEventLoopTimerRequestNone;
    timer->active = false;
    timer->periodic = type == ZeliEventLoopTimerTypePeriodic;
    return timer;
}

static void zeli_event_loop_timer_request(ZeliEventLoopTimer* timer, ZeliEventLoopTimerRequest request) {
    ZeliEventLoop* loop = timer->owner;
    // A timer still queued moves to the back with its new request. Start followed by stop before
    // the loop runs thus leaves only the stop.
    if(TimerQueue::contains(timer)) {
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    zeli_event_loop_notify(loop, ZeliEventLoopFlagTimer);
}

static void zeli_event_loop_timer_check(const ZeliEventLoopTimer* timer) {
    zeli_check(timer);
    zeli_event_loop_check_owner(timer->owner);
    // After a free request the timer still exists until the loop applies it, but no further
    // request is accepted.
    zeli_check(timer->request != ZeliEventLoopTimerRequestFree);
}

void zeli_event_loop_timer_free(ZeliEventLoopTimer* timer) {
    zeli_event_loop_timer_check(timer);
    zeli_event_loop_timer_request(timer, ZeliEventLoopTimerRequestFree);
}

void zeli_event_loop_timer_start(ZeliEventLoopTimer* timer, uint32_t interval) {
    zeli_event_loop_timer_check(timer);
    // A periodic timer needs a period: skipping missed periods divides by it.
    zeli_check(!timer->periodic || interval > 0);
    timer->next_interval = interval;
    zeli_event_loop_timer_request(timer, ZeliEventLoopTimerRequestStart);
}

void zeli_event_loop_timer_restart(ZeliEventLoopTimer* timer) {
    zeli_event_loop_timer_check(timer);
    // The current interval is that of a start still queued, otherwise that of the last one applied.
    if(timer->request != ZeliEventLoopTimerRequestStart) {
        timer->next_interval = timer->interval;
    }
    zeli_check(!timer->periodic || timer->next_interval > 0);
    zeli_event_loop_timer_request(timer, ZeliEventLoopTimerRequestStart);
}

void zeli_event_loop_timer_stop(ZeliEventLoopTimer* timer) {
    zeli_event_loop_timer_check(timer);
    zeli_event_loop_timer_request(timer, ZeliEventLoopTimerRequestStop);
}

// Counted from the last applied start, whether or not the timer is active, and zero once the
// interval has passed.
uint32_t zeli_event_loop_timer_get_remaining_time(const ZeliEventLoopTimer* timer) {
    zeli_check(timer);
    return zeli_event_loop_timer_remaining(timer, zeli_get_tick());
}

// A new interval passed to start shows up here only after the loop has applied the request.
uint32_t zeli_event_loop_timer_get_interval(const ZeliEventLoopTimer* timer) {
    zeli_check(timer);
    return timer->interval;
}

// Follows applied requests: it stays false right after start and true right after stop until the
// loop gets to them. A one-shot timer already reads false inside its own callback.
bool zeli_event_loop_timer_is_running(const ZeliEventLoopTimer* timer) {
    zeli_check(timer);
    return timer->active;
}
