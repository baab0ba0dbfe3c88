#pragma once
// The power service as other services see it: the record "power", its event channel and the battery
// query. The record exists from the end of the power service's start-up for the rest of the system's
// life; open it (which waits for it), subscribe or ask, and close it when done.

#include "drivers/bq25798/bq25798.h"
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

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerRebootHardware = 0,  // the charger cuts and restores the system supply
    PowerRebootNormal = 1,    // co-processor and microcontroller
    PowerRebootNormalU5 = 2,  // microcontroller only
    PowerRebootNormal917 = 3, // co-processor only; the system keeps running
    PowerRebootDfuU5 = 4,     // the microcontroller's built-in DFU bootloader
    PowerRebootDfu917 = 5,    // the co-processor's bootloader; the system keeps running
} PowerRebootMode;

// A snapshot of the power state.
typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge; // percent, smoothed

    int32_t current_battery; // mA, positive while charging
    uint32_t current_usb;    // mA drawn from USB

    float voltage_battery; // mV, smoothed
    float voltage_usb;     // mV

    float temperature_charger; // degrees C
    float temperature_battery; // the charger's thermistor reading, percent

    uint32_t charge_ilim_usb;     // mA: input current limit
    uint32_t charge_ilim_battery; // mA: charge current limit
    uint32_t charge_level_limit;  // percent

    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

#define POWER_PD_CAPABILITIES_MAX 7

typedef struct {
    uint32_t voltage_min; // mV
    uint32_t voltage_max; // mV
    uint32_t current_max; // mA
    uint8_t pdo_id;       // 1-based position in the source's list
    bool is_fixed;
} PowerPdCapability;

// The USB Power Delivery contract and what the source offers.
typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;               // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id;                // capability in use, 0 none
    uint32_t voltage_set;          // mV
    uint32_t current_max;          // mA
    uint32_t passive_mode_current; // mA: the Type-C current
    PowerPdCapability cap[POWER_PD_CAPABILITIES_MAX];
} PowerPdInfo;

// Log name of a battery state: "Normal", "Low", "Critical", "Unknown" for anything else.
const char* power_battery_state_to_string(PowerBatteryState state);

// The channel of PowerEvent records. Subscribers run on the power service's thread while an event is
// published and must not block on the power service.
ZeliPubSub* power_get_pubsub(Power* power);

// Whether a battery is present. Asks the power service and waits for its answer: never call it from the
// power service's thread or from one of its subscribers.
bool power_is_battery_ready(Power* power);

// Requests of the power service. Like power_is_battery_ready, the ones that answer wait for the service
// and must not be called from its thread or its subscribers; the others post and return.

// Switches the device off (the charger's ship mode).
void power_off(Power* power);
// Restarts as `mode` says; the co-processor-only modes return once the co-processor was reset.
void power_reboot(Power* power, PowerRebootMode mode);
void power_get_info(Power* power, PowerInfo* info);
bool power_is_usb_connected(Power* power);
void power_enable_charging(Power* power, bool enable);
void power_set_charge_limit(Power* power, int32_t percent);
// Charge current limit in mA (at most 5000).
void power_set_charge_current(Power* power, int32_t current_ma);
void power_pd_get_info(Power* power, PowerPdInfo* info);
// Asks the USB PD sink for `voltage_mv` at the capability's full current (ignored before the battery is
// ready or the sink has started).
void power_pd_request(Power* power, int32_t voltage_mv);
// Loads the battery calibration file at `path` (processed later on the service's thread).
void power_load_bat_cal(Power* power, const char* path);
// Called by the USB PD sink whenever the contract changes.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

// Body of the "PowerSrv" service thread.
int32_t power_srv_app(void* context);
