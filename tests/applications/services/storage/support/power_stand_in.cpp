#include "power_stand_in.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "power_i.h"

bool power_stand_in_battery_present = true;

namespace {
Power* stand_in = nullptr;
}

int32_t power_stand_in_srv(void* context) {
    (void)context;
    stand_in = static_cast<Power*>(memmgr_malloc(sizeof(Power)));
    stand_in->message_queue = zeli_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    stand_in->event_pubsub = zeli_pubsub_alloc();
    stand_in->state.battery_ready = power_stand_in_battery_present;
    zeli_record_create(RECORD_POWER, stand_in);
    for(;;) {
        PowerMessage message;
        zeli_check(zeli_message_queue_get(stand_in->message_queue, &message, ZeliWaitForever) ==
                   ZeliStatusOk);
        if(message.type == PowerMessageTypeIsBatteryReady) {
            zeli_check(message.param_bool);
            *message.param_bool = stand_in->state.battery_ready;
        }
        if(message.lock) {
            zeli_event_flag_set(message.lock, POWER_API_LOCK_DONE);
        }
    }
}

void power_stand_in_publish(PowerEventType type) {
    zeli_check(stand_in);
    PowerEvent event = {type};
    zeli_pubsub_publish(stand_in->event_pubsub, &event);
}
