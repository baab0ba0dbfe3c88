// The operations other services call on the record "power".

#include "power_i.h"

#include "core/base.h"
#include "core/check.h"

ZeliPubSub* power_get_pubsub(Power* power) {
    zeli_check(power);
    return power->event_pubsub;
}

bool power_is_battery_ready(Power* power) {
    zeli_check(power);
    bool ready = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsBatteryReady;
    message.lock = zeli_event_flag_alloc();
    message.param_bool = &ready;
    zeli_check(zeli_message_queue_put(power->message_queue, &message, ZeliWaitForever) == ZeliStatusOk);
    zeli_event_flag_wait(message.lock, POWER_API_LOCK_DONE, ZeliFlagWaitAny, ZeliWaitForever);
    zeli_event_flag_free(message.lock);
    return ready;
}
