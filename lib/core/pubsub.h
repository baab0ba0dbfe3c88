#pragma once
// ZeliPubSub: a synchronous publish/subscribe channel. Callbacks run on the publishing thread, newest
// subscription first, with the channel's mutex held: they must not use the same channel.

typedef void (*ZeliPubSubCallback)(const void* message, void* context);
typedef struct ZeliPubSub ZeliPubSub;
typedef struct ZeliPubSubSubscription ZeliPubSubSubscription;

ZeliPubSub* zeli_pubsub_alloc(void);
void zeli_pubsub_free(ZeliPubSub* pubsub);
ZeliPubSubSubscription* zeli_pubsub_subscribe(ZeliPubSub* pubsub, ZeliPubSubCallback callback, void* context);
void zeli_pubsub_unsubscribe(ZeliPubSub* pubsub, ZeliPubSubSubscription* subscription);
void zeli_pubsub_publish(ZeliPubSub* pubsub, void* message);
