#pragma once
// The power service as other services see it: the record "power", its event channel and the battery
// query. The record exists from the end of the power service's start-up for the rest of the system's
// life; open it (which waits for it), subscribe or ask, and close it when done.

#include "core/pubsub.h"

#include <stdbool.h>
#include <stdint.h>

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType;

// Published on the channel of power_get_pubsub. A change of battery state publishes the old state's Stop
// event before the new state's Start event.
typedef struct {
    PowerEventType type;
} PowerEvent;

// The channel of PowerEvent records. Subscribers run on the power service's thread while an event is
// published and must not block on the power service.
ZeliPubSub* power_get_pubsub(Power* power);

// Whether a battery is present. Asks the power service and waits for its answer: never call it from the
// power service's thread or from one of its subscribers.
bool power_is_battery_ready(Power* power);
