/*
 * Keeps a list of callbacks behind a mutex and calls each of them in turn with a published
 * message. Subscribing puts an entry at the front of the list and hands out its address, which
 * unsubscribing compares with the stored entries to find the one to erase. Subscribe, unsubscribe
 * and publish take the same mutex with no time limit.
 */
#include "core/pubsub.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "core/mutex.h"

#include <list>

struct ZeliPubSubSubscription {
    ZeliPubSubCallback callback;
    void* callback_context;
};

struct ZeliPubSub {
    std::list<ZeliPubSubSubscription, MemmgrAllocator<ZeliPubSubSubscription>> items;
    ZeliMutex* mutex;
};

ZeliPubSub* zeli_pubsub_alloc(void) {
    ZeliPubSub* pubsub = memmgr_new<ZeliPubSub>();
    pubsub->mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
    return pubsub;
}

void zeli_pubsub_free(ZeliPubSub* pubsub) {
    zeli_check(pubsub);
    // Handles point into this list, so subscribers must be gone before it is deleted.
    zeli_check(pubsub->items.empty());
    zeli_mutex_free(pubsub->mutex);
    memmgr_delete(pubsub);
}

ZeliPubSubSubscription* zeli_pubsub_subscribe(ZeliPubSub* pubsub, ZeliPubSubCallback callback,
                                              void* context) {
    zeli_check(pubsub);
    zeli_check(callback);
    zeli_check(zeli_mutex_acquire(pubsub->mutex, ZeliWaitForever) == ZeliStatusOk);
    pubsub->items.push_front(ZeliPubSubSubscription{callback, context});
    // A std::list node keeps its address while other entries come and go, so this pointer stays
    // valid until its own entry is erased.
    ZeliPubSubSubscription* handle = &pubsub->items.front();
    zeli_check(zeli_mutex_release(pubsub->mutex) == ZeliStatusOk);
    return handle;
}

void zeli_pubsub_unsubscribe(ZeliPubSub* pubsub, ZeliPubSubSubscription* subscription) {
    zeli_check(pubsub);
    zeli_check(subscription);
    zeli_check(zeli_mutex_acquire(pubsub->mutex, ZeliWaitForever) == ZeliStatusOk);
    bool found = false;
    for(auto it = pubsub->items.begin(); it != pubsub->items.end(); ++it) {
        if(&*it == subscription) {
            pubsub->items.erase(it);
            found = true;
            break;
        }
    }
    zeli_check(found);
    zeli_check(zeli_mutex_release(pubsub->mutex) == ZeliStatusOk);
}

void zeli_pubsub_publish(ZeliPubSub* pubsub, void* message) {
    zeli_check(pubsub);
    zeli_check(zeli_mutex_acquire(pubsub->mutex, ZeliWaitForever) == ZeliStatusOk);
    for(auto& item : pubsub->items) {
        item.callback(message, item.callback_context);
    }
    zeli_check(zeli_mutex_release(pubsub->mutex) == ZeliStatusOk);
}
