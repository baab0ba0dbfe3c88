#pragma once
// The front display service's record and messages.

#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "front_display.h"
#include "power.h"

#define FRONT_DISPLAY_QUEUE_SIZE 8u
#define FRONT_DISPLAY_TRANSITION_PERIOD 16u
// Bit of a message's lock that the service sets once it has handled the message.
#define FRONT_DISPLAY_API_LOCK_DONE 1u

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeSleep = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
    FrontDisplayMessageTypeBatteryReady = 7,
} FrontDisplayMessageType;

typedef struct {
    ZeliEventFlag* api_lock; // null for fire-and-forget messages
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool bool_param;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    Power* power;
    ZeliEventLoop* event_loop;
    ZeliEventLoopTimer* transition_timer;
    ZeliMessageQueue* message_queue;
    ZeliPubSubSubscription* power_subscription;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    bool is_blanked;
    bool power_off_pending;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    uint8_t brightness_override;
    uint8_t brightness_current;
};

FrontDisplaySrv* front_display_alloc(void);
