#pragma once
// The power service's object as the record "power" holds it, and the messages of its queue. The record's
// operations (power_api.cpp) rely on the fields below; the service keeps its further state after them.

#include "core/event_flag.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "power.h"
#include "power_soc.h"

#include <stdbool.h>
#include <stdint.h>

typedef struct ZeliEventLoop ZeliEventLoop;
typedef struct ZeliSemaphore ZeliSemaphore;
typedef struct PowerUsbPd PowerUsbPd;

#define POWER_MESSAGE_QUEUE_SIZE 4u
// Bit of a message's lock that the service sets once it has handled the message.
#define POWER_API_LOCK_DONE 1u

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeLimit = 6,
    PowerMessageTypeSetChargeCurrent = 7,
    PowerMessageTypePdGetInfo = 8,
    PowerMessageTypePdRequest = 9,
    PowerMessageTypeLoadBatCal = 10,
    PowerMessageTypeUsbPdUpdate = 11,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    ZeliEventFlag* lock; // the sender waits for POWER_API_LOCK_DONE; null: nobody waits
    union {
        uint32_t reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        void* power_info;
        void* pd_info;
        bool* param_bool;
        int32_t* param_int;
        char* param_str_owned;
    };
} PowerMessage;

// Settings of the service (layout 1).
typedef struct {
    int charge_limit; // percent; 100: no limit
} PowerSettingsV1;
typedef PowerSettingsV1 PowerSettings;

typedef struct {
    bool charger_alive;
    bool battery_ready;
    bool usb_connected;
    bool pd_initialized;
} PowerState;

struct Power;

// Steps of the service's update, on its thread.
// Classifies the battery as Normal, Low or Critical from the displayed charge; a change publishes the old
// state's Stop event, then the new state's Start event.
void power_process_battery_state(Power* power, uint8_t charge_level, bool charging);
// Switches charging off at the charge limit and on again 10 % below it (limits of 100 or at most 10 %
// do nothing).
void power_limit_battery_charge(Power* power);

struct Power {
    ZeliEventLoop* event_loop;
    ZeliMessageQueue* message_queue; // POWER_MESSAGE_QUEUE_SIZE PowerMessage entries
    ZeliSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    ZeliPubSub* event_pubsub;
    PowerState state;

    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;   // mA
    uint32_t charger_current_limit; // mA
    bool charger_enabled;
    PowerBatteryState battery_state;
    PowerBatCalibration* bat_cal;
    float charge_last; // smoothed charge in percent; negative: no estimate yet
    PowerSettings settings;

    ZeliMessageQueue* pd_queue;
    // A charger transfer failed and was logged; the next success is logged too.
    bool charger_failing;
};
