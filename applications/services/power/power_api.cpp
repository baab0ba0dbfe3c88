// The operations other services call on the record "power".

#include "power_i.h"

#include "core/base.h"
#include "core/check.h"
#include "core/memmgr.h"

namespace {

// Posts a message, waiting for room; with `wait` also until the service has handled it.
void power_send(Power* power, PowerMessage* message, bool wait) {
    // Most operations above the queue rely on this check for their handle instead of testing it
    // themselves.
    zeli_check(power);
    if(wait) {
        // The flag must exist before the message is queued, because the service may handle the
        // message before this thread runs again. Without `wait` the lock stays null from the
        // callers' `message{}`, which tells the service that nobody waits.
        message->lock = zeli_event_flag_alloc();
    }
    zeli_check(zeli_message_queue_put(power->message_queue, message, ZeliWaitForever) == ZeliStatusOk);
    if(wait) {
        // There is no timeout, so the caller stays here until the service sets the bit. Only after
        // that is it certain that the service is done with the flag and with pointers in the
        // message, so the flag can be freed and the caller's locals may go out of scope.
        zeli_event_flag_wait(message->lock, POWER_API_LOCK_DONE, ZeliFlagWaitAny, ZeliWaitForever);
        zeli_event_flag_free(message->lock);
    }
}

} // namespace

// Reads the field directly instead of sending a message, so it doesn't wait for the service.
ZeliPubSub* power_get_pubsub(Power* power) {
    zeli_check(power);
    return power->event_pubsub;
}

bool power_is_battery_ready(Power* power) {
    zeli_check(power);
    bool ready = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsBatteryReady;
    // The answer is written through a pointer into this stack frame, which is valid only because
    // the send waits. The waiting operations below pass their results and arguments the same way.
    message.param_bool = &ready;
    power_send(power, &message, true);
    return ready;
}

void power_off(Power* power) {
    PowerMessage message{};
    message.type = PowerMessageTypeOff;
    power_send(power, &message, true);
}

void power_reboot(Power* power, PowerRebootMode mode) {
    // The cast turns a negative mode into a large number, so one comparison covers both ends of
    // the range 0 to 5.
    zeli_check((uint32_t)mode <= PowerRebootDfu917);
    PowerMessage message{};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_send(power, &message, true);
}

void power_get_info(Power* power, PowerInfo* info) {
    zeli_check(info);
    PowerMessage message{};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    power_send(power, &message, true);
}

bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsUsbConnected;
    message.param_bool = &connected;
    power_send(power, &message, true);
    return connected;
}

void power_enable_charging(Power* power, bool enable) {
    PowerMessage message{};
    message.type = PowerMessageTypeChargeEnable;
    message.param_bool = &enable;
    power_send(power, &message, true);
}

void power_set_charge_limit(Power* power, int32_t percent) {
    PowerMessage message{};
    message.type = PowerMessageTypeSetChargeLimit;
    message.param_int = &percent;
    power_send(power, &message, true);
}

void power_set_charge_current(Power* power, int32_t current_ma) {
    PowerMessage message{};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.param_int = &current_ma;
    power_send(power, &message, true);
}

void power_pd_get_info(Power* power, PowerPdInfo* info) {
    zeli_check(info);
    PowerMessage message{};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    power_send(power, &message, true);
}

void power_pd_request(Power* power, int32_t voltage_mv) {
    PowerMessage message{};
    message.type = PowerMessageTypePdRequest;
    message.param_int = &voltage_mv;
    power_send(power, &message, true);
}

void power_load_bat_cal(Power* power, const char* path) {
    // Checked here as well as in `power_send`, so that a null handle fails before the string is
    // duplicated.
    zeli_check(power);
    zeli_check(path);
    PowerMessage message{};
    message.type = PowerMessageTypeLoadBatCal;
    // Nobody waits for this message, so the caller's string may be gone when the service gets to
    // it. The duplicate travels with the message and is not freed here.
    message.param_str_owned = memmgr_strdup(path);
    power_send(power, &message, false);
}

// Carries both numbers by value, so nothing points into this frame once it returns. It doesn't
// wait for handling, but it still blocks while the queue's four entries are taken.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    power_send(power, &message, false);
}
