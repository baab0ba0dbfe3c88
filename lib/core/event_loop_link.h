#pragma once
// What a watchable object (queue, stream buffer, semaphore, ...) carries so that an event loop can wait on
// it, and the contract that tells the loop how to read the object's state.

#include <stdbool.h>
#include <stdint.h>

typedef enum : uint32_t {
    ZeliEventLoopEventIn = 0x00000001u,
    ZeliEventLoopEventOut = 0x00000002u,
    ZeliEventLoopEventMask = 0x00000003u,
    ZeliEventLoopEventFlagEdge = 0x00000004u,
    ZeliEventLoopEventFlagOnce = 0x00000008u,
    ZeliEventLoopEventFlagMask = 0xFFFFFFFCu,
    ZeliEventLoopEventReserved = 0xFFFFFFFFu,
} ZeliEventLoopEvent;

typedef struct ZeliEventLoopItem ZeliEventLoopItem;

typedef struct {
    ZeliEventLoopItem* item_in;
    ZeliEventLoopItem* item_out;
} ZeliEventLoopLink;

typedef ZeliEventLoopLink* (*ZeliEventLoopContractGetLink)(void* object);
typedef bool (*ZeliEventLoopContractGetLevel)(void* object, ZeliEventLoopEvent event);

typedef struct {
    ZeliEventLoopContractGetLink get_link;
    ZeliEventLoopContractGetLevel get_level;
} ZeliEventLoopContract;

// Called by watched objects after every change, from any thread or interrupt.
void zeli_event_loop_link_notify(ZeliEventLoopLink* link, ZeliEventLoopEvent event);
