// The power service: the charger, the battery's state, USB Power Delivery and the power events.

#include "power_i.h"
#include "power_usb_pd.h"

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "drivers/bq25798/bq25798.h"
#include "zeli_hal.h"
#include "zeli_hal_charger.h"
#include "zeli_hal_cortex.h"
#include "zeli_hal_i2c.h"
#include "zeli_hal_power_917.h"

#include <cmath>

#define TAG "Power"

#define POWER_TICK_MS 1000u
#define POWER_INPUT_CURRENT_LIMIT_DEFAULT 500u
#define POWER_CHARGE_CURRENT_LIMIT_DEFAULT 1500u
#define POWER_CHARGE_VOLTAGE_LIMIT 4200u
#define POWER_PD_HIGH_VOLTAGE 9000u

namespace {

ZeliHalI2cBusHandle* const bus = &zeli_hal_i2c_handle_power;

void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {type};
    zeli_pubsub_publish(power->event_pubsub, &event);
}

// A transfer to the charger failed: logged once for a run of failures; the next success says so.
void power_charger_failed(Power* power, const char* what) {
    if(!power->charger_failing) {
        ZELI_LOG_E(TAG, "Charger does not answer (%s)", what);
        power->charger_failing = true;
    }
}

void power_charger_answered(Power* power) {
    if(power->charger_failing) {
        ZELI_LOG_I(TAG, "Charger answers again");
        power->charger_failing = false;
    }
}

// Runs a write sequence on the charger when it is there; a failure is logged and the state stays.
template <typename F> void power_charger_write(Power* power, const char* what, F&& write) {
    if(!power->state.charger_alive) {
        return;
    }
    zeli_hal_i2c_acquire(bus);
    const bool ok = write();
    zeli_hal_i2c_release(bus);
    if(ok) {
        power_charger_answered(power);
    } else {
        power_charger_failed(power, what);
    }
}

void power_gpio_isr(void* context) {
    Power* power = static_cast<Power*>(context);
    zeli_semaphore_release(power->gpio_semaphore);
}

struct FlagLine {
    uint32_t bit;
    const char* text;
};

const FlagLine flag_lines[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    // The thermistor's hot zone (TS_HOT); the die's thermal shutdown is a fault, not one of these flags.
    {Bq25798ChargerFlagTsHot, "\tThermal hot"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

void power_print_interrupt_flags(uint32_t flags) {
    ZELI_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for(const FlagLine& line : flag_lines) {
        if(flags & line.bit) {
            ZELI_LOG_D(TAG, "%s", line.text);
        }
    }
}

void power_on_interrupt(void* object, void* context) {
    Power* power = static_cast<Power*>(context);
    zeli_check(object == power->gpio_semaphore);
    zeli_check(zeli_semaphore_acquire(power->gpio_semaphore, 0) == ZeliStatusOk);
    if(!power->state.charger_alive) {
        return;
    }
    zeli_hal_i2c_acquire(bus);
    uint32_t flags = 0;
    Bq25798ChargerStatus status{};
    bool ok = bq25798_get_charger_irq_flags(bus, &flags);
    if(ok) {
        power_print_interrupt_flags(flags);
        ok = bq25798_get_charger_status(bus, &status);
    }
    if(ok && (flags & Bq25798ChargerFlagVbusPresent)) {
        const bool vbus = status.vbus_present;
        if(vbus) {
            ok = bq25798_set_input_current_limit(bus, power->input_current_limit);
        }
        if(vbus != power->state.usb_connected) {
            power_publish(power, PowerEventUsbConnectionStateUpdate);
        }
        power->state.usb_connected = vbus;
    }
    ok = bq25798_adc_enable(bus, true) && ok;
    zeli_hal_i2c_release(bus);
    if(ok) {
        power_charger_answered(power);
    } else {
        power_charger_failed(power, "interrupt");
    }
}

void power_set_charger_enable(Power* power, bool enable) {
    ZELI_LOG_D(TAG, "Charger enable: %s", enable ? "true" : "false");
    power->charger_enabled = enable;
    power_charger_write(power, "charge enable", [&] { return bq25798_charge_enable(bus, enable); });
}

} // namespace

void power_limit_battery_charge(Power* power) {
    const int limit = power->settings.charge_limit;
    if(limit == 100 || limit <= 10) {
        return;
    }
    const int charge = power->info.charge;
    if(charge >= limit) {
        ZELI_LOG_D(TAG, "Charge limit exceeded");
        power_set_charger_enable(power, false);
    } else if(charge <= limit - 10) {
        ZELI_LOG_D(TAG, "Discharge limit exceeded");
        power_set_charger_enable(power, true);
    }
}

namespace {

PowerEventType power_state_start_event(PowerBatteryState state) {
    return state == PowerBatteryStateLow        ? PowerEventBatteryLowStart
           : state == PowerBatteryStateCritical ? PowerEventBatteryCriticalStart
                                                : PowerEventBatteryNormalStart;
}

PowerEventType power_state_stop_event(PowerBatteryState state) {
    return state == PowerBatteryStateLow        ? PowerEventBatteryLowStop
           : state == PowerBatteryStateCritical ? PowerEventBatteryCriticalStop
                                                : PowerEventBatteryNormalStop;
}

void power_battery_state_transition(Power* power, PowerBatteryState state) {
    if(state == power->battery_state) {
        return;
    }
    ZELI_LOG_D(TAG, "Battery state transition: %s -> %s", power_battery_state_to_string(power->battery_state),
               power_battery_state_to_string(state));
    power_publish(power, power_state_stop_event(power->battery_state));
    power->battery_state = state;
    power_publish(power, power_state_start_event(state));
}

} // namespace

void power_process_battery_state(Power* power, uint8_t charge_level, bool charging) {
    PowerBatteryState next = power->battery_state;
    if(charging) {
        next = PowerBatteryStateNormal;
    } else if(power->battery_state == PowerBatteryStateNormal) {
        if(charge_level <= 1) {
            next = PowerBatteryStateCritical;
        } else if(charge_level <= 11) {
            next = PowerBatteryStateLow;
        }
    } else if(power->battery_state == PowerBatteryStateLow) {
        if(charge_level > 18) {
            next = PowerBatteryStateNormal;
        } else if(charge_level <= 1) {
            next = PowerBatteryStateCritical;
        }
    } else if(power->battery_state == PowerBatteryStateCritical) {
        if(charge_level > 18) {
            next = PowerBatteryStateNormal;
        } else if(charge_level > 8) {
            next = PowerBatteryStateLow;
        }
    }
    power_battery_state_transition(power, next);
}

namespace {

bool power_charge_state_is_charging(uint8_t chg) {
    return chg == Bq25798ChargerStatusChargeStatTrickle || chg == Bq25798ChargerStatusChargeStatPre ||
           chg == Bq25798ChargerStatusChargeStatFast || chg == Bq25798ChargerStatusChargeStatTaper ||
           chg == Bq25798ChargerStatusChargeStatTopOff;
}

bool power_charge_state_starts_pd(uint8_t chg) {
    return chg == Bq25798ChargerStatusChargeStatFast || chg == Bq25798ChargerStatusChargeStatTaper ||
           chg == Bq25798ChargerStatusChargeStatTopOff || chg == Bq25798ChargerStatusChargeStatTermination;
}

void power_update_info(Power* power) {
    zeli_check(power);
    // Without a charger there is nothing to read; the rest of the system runs on.
    if(!power->state.charger_alive) {
        return;
    }
    Bq25798ChargerStatus status{};
    Bq25798ChargerFault fault{};
    Bq25798AdcValues adc{};
    bool enabled = false;
    zeli_hal_i2c_acquire(bus);
    const bool ok = bq25798_get_charger_status(bus, &status) && bq25798_get_charger_fault(bus, &fault) &&
                    bq25798_get_adc_values(bus, &adc) && bq25798_read_charge_enabled(bus, &enabled);
    zeli_hal_i2c_release(bus);
    if(!ok) {
        // Tried again at the next tick; what the service knows stays as it was.
        power_charger_failed(power, "status");
        return;
    }
    power_charger_answered(power);
    PowerInfo* info = &power->info;
    info->debug.charger_status = status;
    info->debug.charger_fault = fault;
    power->charger_enabled = enabled;

    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        ZELI_LOG_I(TAG, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        ZELI_LOG_I(TAG, "Battery is not present");
    }

    power->state.usb_connected = status.vbus_present;

    if(info->voltage_battery < 2500.0f) {
        info->voltage_battery = (float)adc.bat_v;
    } else {
        info->voltage_battery = 0.9f * info->voltage_battery + 0.1f * (float)adc.bat_v;
    }

    const bool charging = power_charge_state_is_charging(status.chg_stat);
    if(charging != info->is_charging) {
        info->is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    const float estimate =
        (float)power_get_battery_charge(power->bat_cal, (int32_t)info->voltage_battery, adc.bat_i);
    if(power->charge_last < 0) {
        power->charge_last = estimate;
    } else {
        const bool against = adc.bat_i > 0 ? estimate < power->charge_last : estimate > power->charge_last;
        if(!against) {
            power->charge_last = 0.95f * power->charge_last + 0.05f * estimate;
        }
    }

    const uint8_t charge = (uint8_t)std::lround(power->charge_last);
    if(charge != info->charge) {
        info->charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
        power_limit_battery_charge(power);
    }

    info->is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info->current_battery = adc.bat_i;
    info->current_usb = adc.usb_i > 0 ? (uint32_t)adc.usb_i : 0;
    info->voltage_usb = (float)adc.usb_v;
    info->temperature_charger = adc.temp_charger;
    info->temperature_battery = adc.temp_bat_pct;
    info->is_charging = charging;
    info->charge_ilim_usb = power->input_current_limit;
    info->charge_ilim_battery = power->charger_current_limit;
    info->charge_enabled = power->charger_enabled;
    info->charge_level_limit = (uint32_t)power->settings.charge_limit;

    if(power_charge_state_starts_pd(status.chg_stat) && !power->state.pd_initialized) {
        ZELI_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    power_process_battery_state(power, info->charge, info->is_charging);
}

void power_tick_callback(void* context) {
    power_update_info(static_cast<Power*>(context));
}

void power_dump_pd_capabilities(const PowerUsbPdCapability* caps) {
    ZELI_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps->cap_number,
               caps->passive_mode_current / 1000.0);
    for(uint8_t i = 0; i < caps->cap_number && i < POWER_PD_CAPABILITIES_MAX; i++) {
        const PowerPdCapability& c = caps->cap[i];
        if(c.is_fixed) {
            ZELI_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", (unsigned)c.pdo_id, c.voltage_min / 1000.0,
                       c.current_max / 1000.0);
        } else {
            ZELI_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", (unsigned)c.pdo_id, c.voltage_min / 1000.0,
                       c.voltage_max / 1000.0, c.current_max / 1000.0);
        }
    }
}

void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    ZELI_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", voltage / 1000.0, current / 1000.0);
    PowerUsbPdCapability caps{};
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    power_dump_pd_capabilities(&caps);
    PowerPdInfo* pd = &power->pd_info;
    pd->voltage_set = voltage;
    pd->current_max = current;
    pd->cc_line = caps.cc_line;
    pd->cap_id = caps.cap_id_current;
    pd->passive_mode_current = caps.passive_mode_current;
    pd->cap_number = caps.cap_number;
    for(int i = 0; i < POWER_PD_CAPABILITIES_MAX; i++) {
        pd->cap[i] = caps.cap[i];
    }
    if(voltage == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, POWER_PD_HIGH_VOLTAGE, 0);
    }
    power->input_current_limit = current;
    power_charger_write(power, "input current limit",
                        [&] { return bq25798_set_input_current_limit(bus, current); });
}

void power_handle_shutdown(Power* power, bool full_shutdown) {
    // Without the charger nothing can switch the device off: the storage service must not stop for it.
    if(!power->state.charger_alive) {
        ZELI_LOG_E(TAG, "Charger is absent");
        return;
    }
    power_publish(power, PowerEventShutdown);
    power_charger_write(power, "power switch", [&] {
        return bq25798_power_switch(bus, full_shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
    });
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    // A restart of the co-processor alone leaves the system running: nobody is to prepare for an end.
    const bool coprocessor_only = mode == PowerRebootNormal917 || mode == PowerRebootDfu917;
    if(!coprocessor_only) {
        power_publish(power, PowerEventShutdown);
    }
    if(mode == PowerRebootHardware) {
        power_charger_write(power, "power switch",
                            [&] { return bq25798_power_switch(bus, Bq25798PowerReset); });
        zeli_delay_ms(100);
        zeli_crash("Should never happen");
    }
    if(mode == PowerRebootNormal || mode == PowerRebootNormal917) {
        zeli_hal_power_reset_917(false);
    } else if(mode == PowerRebootDfu917) {
        zeli_hal_power_reset_917(true);
    }
    if(mode == PowerRebootNormal || mode == PowerRebootNormalU5) {
        zeli_hal_power_reset();
    } else if(mode == PowerRebootDfuU5) {
        zeli_hal_deinit_early();
        zeli_hal_cortex_jump(ZeliHalCortexJumpDFU);
    }
}

void power_message_callback(void* object, void* context) {
    Power* power = static_cast<Power*>(context);
    zeli_check(object == power->message_queue);
    PowerMessage message;
    zeli_check(zeli_message_queue_get(power->message_queue, &message, 0) == ZeliStatusOk);
    zeli_check(message.type <= PowerMessageTypeUsbPdUpdate);
    switch(message.type) {
        case PowerMessageTypeOff:
            power_handle_shutdown(power, false);
            break;
        case PowerMessageTypeReboot:
            power_handle_reboot(power, (PowerRebootMode)message.reboot_mode);
            break;
        case PowerMessageTypeGetInfo:
            zeli_check(message.power_info);
            *static_cast<PowerInfo*>(message.power_info) = power->info;
            break;
        case PowerMessageTypeIsUsbConnected:
            zeli_check(message.param_bool);
            *message.param_bool = power->state.usb_connected;
            break;
        case PowerMessageTypeIsBatteryReady:
            zeli_check(message.param_bool);
            *message.param_bool = power->state.battery_ready;
            break;
        case PowerMessageTypeChargeEnable:
            zeli_check(message.param_bool);
            power_set_charger_enable(power, *message.param_bool);
            break;
        case PowerMessageTypeSetChargeLimit:
            // Accepted; the limit keeps its value.
            break;
        case PowerMessageTypeSetChargeCurrent: {
            zeli_check(message.param_int);
            const int32_t current = *message.param_int;
            zeli_check(current >= 0 && (uint32_t)current <= BQ25798_CHARGE_CURRENT_MAX_MA);
            power->charger_current_limit = (uint32_t)current;
            power_charger_write(power, "charge current limit",
                                [&] { return bq25798_set_charge_current_limit(bus, (uint32_t)current); });
            break;
        }
        case PowerMessageTypePdGetInfo:
            zeli_check(message.pd_info);
            *static_cast<PowerPdInfo*>(message.pd_info) = power->pd_info;
            break;
        case PowerMessageTypePdRequest:
            zeli_check(message.param_int);
            if(power->state.battery_ready && power->state.pd_initialized && *message.param_int > 0) {
                power_usb_pd_request_power(power->usb_pd, (uint32_t)*message.param_int, 0);
            }
            break;
        case PowerMessageTypeLoadBatCal: {
            zeli_check(message.param_str_owned);
            PowerBatCalibration* cal = power_load_bat_calibration(message.param_str_owned);
            if(cal) {
                power_free_bat_calibration(power->bat_cal);
                power->bat_cal = cal;
            }
            memmgr_free(message.param_str_owned);
            break;
        }
        case PowerMessageTypeUsbPdUpdate:
            power_handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
            break;
    }
    if(message.lock) {
        zeli_event_flag_set(message.lock, POWER_API_LOCK_DONE);
    }
}

Power* power_alloc(void) {
    Power* power = static_cast<Power*>(memmgr_malloc(sizeof(Power)));
    power->event_loop = zeli_event_loop_alloc();
    power->gpio_semaphore = zeli_semaphore_alloc(1, 0);
    power->message_queue = zeli_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->input_current_limit = POWER_INPUT_CURRENT_LIMIT_DEFAULT;
    power->charger_current_limit = POWER_CHARGE_CURRENT_LIMIT_DEFAULT;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->bat_cal = power_get_crude_calibration();
    power->charge_last = -1.0f;
    power->settings.charge_limit = 100;
    zeli_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, ZeliEventLoopEventIn,
                                            power_message_callback, power);
    power->usb_pd = power_usb_pd_alloc(&power->pd_queue);
    zeli_event_loop_subscribe_message_queue(power->event_loop, power->pd_queue, ZeliEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    zeli_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_tick_callback, power);
    power_load_bat_cal(power, POWER_BAT_CAL_PATH);
    power->event_pubsub = zeli_pubsub_alloc();
    return power;
}

[[noreturn]] void power_run(Power* power) {
    ZELI_LOG_I(TAG, "Configuring interrupt source");
    zeli_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, ZeliEventLoopEventIn,
                                        power_on_interrupt, power);
    zeli_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo);
    zeli_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power);

    ZELI_LOG_I(TAG, "Initializing charger");
    zeli_hal_i2c_acquire(bus);
    power->state.charger_alive = bq25798_init(bus);
    Bq25798ChargerStatus status{};
    bool ok = true;
    if(power->state.charger_alive) {
        ZELI_LOG_I(TAG, "Charger is ready");
        ok = bq25798_reset(bus) && bq25798_set_cfg(bus);
        ok = bq25798_get_charger_status(bus, &status) && ok;
    } else {
        ZELI_LOG_E(TAG, "Charger is absent");
    }
    power->state.usb_connected = status.vbus_present;
    if(status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        ZELI_LOG_I(TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        ZELI_LOG_I(TAG, "Battery is not present");
    }
    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;
    if(power->state.charger_alive) {
        ok = bq25798_set_charge_current_limit(bus, power->charger_current_limit) && ok;
        ok = bq25798_set_charge_voltage_limit(bus, POWER_CHARGE_VOLTAGE_LIMIT) && ok;
        if(!ok) {
            power_charger_failed(power, "configuration");
        }
    }
    zeli_hal_i2c_release(bus);

    zeli_record_create(RECORD_POWER, power);
    ZELI_LOG_I(TAG, "Running event loop");
    // The USB PD sink runs on this loop and must answer the source in time: a source waits 24 ms to 30 ms
    // for the Request after its capabilities, then sends a Hard Reset. A task of normal priority may hold
    // the CPU longer than that (the co-processor's update polls its UART for a whole packet), so the loop
    // runs above them.
    zeli_thread_set_current_priority(ZeliThreadPriorityHigh);
    zeli_event_loop_run(power->event_loop);
    zeli_crash("Power event loop ended");
}

} // namespace

const char* power_battery_state_to_string(PowerBatteryState state) {
    switch(state) {
        case PowerBatteryStateNormal:
            return "Normal";
        case PowerBatteryStateLow:
            return "Low";
        case PowerBatteryStateCritical:
            return "Critical";
        default:
            return "Unknown";
    }
}

int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_run(power);
}
