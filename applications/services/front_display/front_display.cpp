#include "front_display_i.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "front_display_scan.h"
#include "zeli_hal_front_display.h"

#include <cstring>

#define TAG "FrontDisplaySrv"

namespace {

void post_from_isr(FrontDisplaySrv* srv, FrontDisplayMessageType type) {
    FrontDisplayMessage message{};
    message.type = type;
    zeli_check(zeli_message_queue_put(srv->message_queue, &message, 0) == ZeliStatusOk);
}

// Load done (frame DMA interrupt).
void front_display_update_done_callback(void* context) {
    post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

// The supply line changed (interrupt).
void front_display_power_irq_callback(void* context) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    post_from_isr(srv,
                  zeli_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

// Power events, on the power service's thread.
void front_display_power_event_callback(const void* message, void* context) {
    const PowerEvent* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventBatteryPresent) {
        post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeBatteryReady);
    }
}

void front_display_power_pin_init(FrontDisplaySrv* srv) {
    zeli_hal_display_power_pin_init();
    zeli_hal_display_power_enable();
    zeli_hal_display_power_pin_attach_callback(front_display_power_irq_callback, srv);
    zeli_hal_display_power_pin_interrupt_enable();
    zeli_delay_ms(50);
}

void front_display_power_reset(void) {
    zeli_hal_display_power_pin_interrupt_disable();
    zeli_hal_display_power_disable();
    zeli_delay_ms(50);
    zeli_hal_display_power_enable();
    zeli_delay_ms(50);
    zeli_hal_display_power_pin_interrupt_enable();
}

void front_display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(front_display_get_brightness(srv));
    front_display_driver_set_update_callback(front_display_update_done_callback, srv);
    front_display_scan_start();
    front_display_driver_start();
    zeli_delay_ms(5);
}

void front_display_stop(void) {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void send_last_frame(FrontDisplaySrv* srv) {
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

// One frame in flight at most: a pending change goes out as soon as the port is free.
void send_if_needed(FrontDisplaySrv* srv) {
    if(srv->enabled && !srv->send_in_progress && srv->need_update) {
        send_last_frame(srv);
    }
}

void front_display_transition_timer_callback(void* context) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    if((srv->is_blanked && srv->brightness_current == 0) ||
       (!srv->is_blanked && srv->brightness_current >= srv->brightness_override)) {
        zeli_event_loop_timer_stop(srv->transition_timer);
        return;
    }
    int step = srv->brightness_override / 12;
    if(step < 1) {
        step = 1;
    }
    if(srv->is_blanked) {
        step = -step;
    }
    int current = srv->brightness_current + step;
    current = current < 0 ? 0 : (current > 100 ? 100 : current);
    srv->brightness_current = (uint8_t)current;
    front_display_driver_set_brightness(srv->brightness_current);
    srv->need_update = true;
    // The new brightness must reach the matrix even when no frame follows (a still screen).
    send_if_needed(srv);
}

void front_display_handle_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    if(blanked == srv->is_blanked) {
        return;
    }
    srv->is_blanked = blanked;
    if(zeli_event_loop_timer_is_running(srv->transition_timer)) {
        return; // the running fade turns round by itself
    }
    srv->brightness_current = blanked ? srv->brightness_override : 0;
    zeli_event_loop_timer_start(srv->transition_timer, FRONT_DISPLAY_TRANSITION_PERIOD);
}

void turn_on(FrontDisplaySrv* srv) {
    if(!srv->enabled) {
        front_display_power_reset();
        front_display_start(srv);
        srv->enabled = true;
        srv->need_update = true;
    }
}

void front_display_message_queue_callback(void* object, void* context) {
    (void)object;
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if(zeli_message_queue_get(srv->message_queue, &message, 0) != ZeliStatusOk) {
        zeli_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    switch(message.type) {
        case FrontDisplayMessageTypeDraw:
            zeli_check(message.frame_buffer);
            if(srv->is_blanked) {
                break;
            }
            memcpy(srv->last_frame, message.frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
            if(!srv->enabled || srv->send_in_progress) {
                srv->need_update = true;
            } else {
                send_last_frame(srv);
            }
            break;
        case FrontDisplayMessageTypeDrawEnd:
            srv->send_in_progress = false;
            if(srv->power_off_pending) {
                zeli_hal_display_power_disable();
                srv->power_off_pending = false;
            }
            break;
        case FrontDisplayMessageTypeBrightness:
            srv->brightness_override = message.brightness;
            front_display_driver_set_brightness(front_display_get_brightness(srv));
            srv->need_update = true;
            break;
        case FrontDisplayMessageTypeBlanking:
            front_display_handle_set_blanked(srv, message.bool_param);
            break;
        case FrontDisplayMessageTypeSleep:
            if(message.bool_param && srv->enabled) {
                memset(srv->last_frame, 0, sizeof(srv->last_frame));
                srv->need_update = true;
                front_display_scan_output_enable(false);
                srv->power_off_pending = true;
            } else if(!message.bool_param) {
                zeli_hal_display_power_enable();
                srv->power_off_pending = false;
            }
            break;
        case FrontDisplayMessageTypeOn:
            turn_on(srv);
            break;
        case FrontDisplayMessageTypeOff:
            front_display_stop();
            srv->enabled = false;
            srv->send_in_progress = false;
            break;
        case FrontDisplayMessageTypeBatteryReady:
            if(srv->power_subscription) {
                zeli_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
                srv->power_subscription = nullptr;
            }
            turn_on(srv);
            break;
    }
    if(message.api_lock) {
        zeli_event_flag_set(message.api_lock, FRONT_DISPLAY_API_LOCK_DONE);
    }
    send_if_needed(srv);
}

void send_and_wait(FrontDisplaySrv* srv, FrontDisplayMessage* message) {
    zeli_check(srv);
    message->api_lock = zeli_event_flag_alloc();
    zeli_check(zeli_message_queue_put(srv->message_queue, message, ZeliWaitForever) == ZeliStatusOk);
    zeli_event_flag_wait(message->api_lock, FRONT_DISPLAY_API_LOCK_DONE, ZeliFlagWaitAny, ZeliWaitForever);
    zeli_event_flag_free(message->api_lock);
}

} // namespace

FrontDisplaySrv* front_display_alloc(void) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(memmgr_calloc(1, sizeof(FrontDisplaySrv)));
    srv->brightness_override = 100;
    srv->event_loop = zeli_event_loop_alloc();
    srv->transition_timer = zeli_event_loop_timer_alloc(
        srv->event_loop, front_display_transition_timer_callback, ZeliEventLoopTimerTypePeriodic, srv);
    srv->message_queue = zeli_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    zeli_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue, ZeliEventLoopEventIn,
                                            front_display_message_queue_callback, srv);
    srv->power = static_cast<Power*>(zeli_record_open(RECORD_POWER));
    front_display_power_pin_init(srv);
    srv->power_subscription =
        zeli_pubsub_subscribe(power_get_pubsub(srv->power), front_display_power_event_callback, srv);
    if(power_is_battery_ready(srv->power)) {
        front_display_start(srv);
        srv->enabled = true;
        zeli_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
        srv->power_subscription = nullptr;
    }
    zeli_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

int32_t front_display_srv(void* context) {
    (void)context;
    FrontDisplaySrv* srv = front_display_alloc();
    ZELI_LOG_I(TAG, "Front Display Service started");
    zeli_event_loop_run(srv->event_loop);
    return 0;
}

void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    zeli_check(srv);
    zeli_check(frame_buffer);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    send_and_wait(srv, &message);
}

uint8_t front_display_get_brightness(const FrontDisplaySrv* srv) {
    zeli_check(srv);
    return srv->is_blanked ? srv->brightness_current : srv->brightness_override;
}

void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness) {
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness.val;
    send_and_wait(srv, &message);
}

void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBlanking;
    message.bool_param = blanked;
    send_and_wait(srv, &message);
}

void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep) {
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeSleep;
    message.bool_param = sleep;
    send_and_wait(srv, &message);
}
