#include "bq25798_model.h"

#include "battery_model.h"
#include "gpio_model.h"
#include "host_kernel.h"
#include "i2c_model.h"
#include "usb_pd_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Register addresses.
enum : uint8_t {
    RegVreg = 0x01,
    RegIchg = 0x03,
    RegIindpm = 0x06,
    RegPrecharge = 0x08,
    RegTermination = 0x09,
    RegRecharge = 0x0A,
    RegControl0 = 0x0F,
    RegControl1 = 0x10,
    RegControl2 = 0x11,
    RegNtc1 = 0x18,
    RegStatus0 = 0x1B,
    RegFault0 = 0x20,
    RegFlag0 = 0x22,
    RegMask0 = 0x28,
    RegAdcControl = 0x2E,
    RegIbus = 0x31,
    RegIbat = 0x33,
    RegVbus = 0x35,
    RegVac1 = 0x37,
    RegVbat = 0x3B,
    RegVsys = 0x3D,
    RegTs = 0x3F,
    RegTdie = 0x41,
    RegPartInfo = 0x48,
};

// Charge states as CHG_STAT reports them.
enum : uint8_t {
    ChgNot = 0,
    ChgTrickle = 1,
    ChgPre = 2,
    ChgFast = 3,
    ChgTaper = 4,
    ChgTermination = 7,
};

constexpr double efficiency = 0.9;
constexpr double vbus_present_mv = 3400;
constexpr double vsys_min_mv = 3500;
constexpr double vbat_short_mv = 2200;
constexpr double vbat_lowv_mv = 3000;
constexpr double trickle_ma = 100;
constexpr uint64_t ship_delay_ns = 10000000000ull;

Bq25798ModelConfig defaults() {
    return Bq25798ModelConfig{false, 0, 300.0, 0x19};
}

Bq25798ModelConfig config = defaults();

void power_on_values(uint8_t* r) {
    memset(r, 0, BQ25798_MODEL_REGS);
    r[0x00] = 0x0C; // VSYSMIN 3.5 V
    r[0x01] = 0x01; // VREG 4200 mV
    r[0x02] = 0xA4;
    r[0x03] = 0x00; // ICHG 1000 mA
    r[0x04] = 0x64;
    r[0x05] = 0x24; // VINDPM 3.6 V
    r[0x06] = 0x01; // IINDPM 3000 mA
    r[0x07] = 0x2C;
    r[0x08] = 0xC3; // IPRECHG 120 mA
    r[0x09] = 0x05; // ITERM 200 mA
    r[0x0A] = 0x23; // VRECHG 200 mV
    r[0x0B] = 0x00; // VOTG
    r[0x0C] = 0xDC;
    r[0x0D] = 0x4B;
    r[0x0E] = 0x3D;
    r[0x0F] = 0xA2; // EN_AUTO_IBATDIS, EN_CHG, EN_TERM
    r[0x10] = 0x85; // VBUS_BACKUP, watchdog 40 s
    r[0x11] = 0x40; // AUTO_INDET_EN
    r[0x12] = 0x00;
    r[0x13] = 0x00;
    r[0x14] = 0x16; // IBAT_REG, EN_IINDPM, EN_EXTILIM
    r[0x15] = 0x00;
    r[0x16] = 0xC0;
    r[0x17] = 0x7A;
    r[0x18] = 0x54;
    r[0x2E] = 0x30;
    r[RegPartInfo] = config.part_information;
}

struct Part {
    uint8_t regs[BQ25798_MODEL_REGS];
    uint64_t transfers = 0;
    uint64_t pulses = 0;
    bool terminated = false;
    double battery_ma = 0;
    double input_ma = 0;
    uint64_t status = 0; // 40 status bits as last evaluated
    bool evaluated = false;
    uint64_t ship_event = 0;
    uint8_t ship_mode = 0;
    bool line_low = false;
    std::vector<Bq25798ModelWrite> writes;
    std::vector<std::pair<uint8_t, uint16_t>> adc_overrides;
};

Part part;
Bq25798ModelWiring wiring{};

uint16_t get16(uint8_t reg) {
    return (uint16_t)(part.regs[reg] << 8 | part.regs[reg + 1]);
}

void put16(uint8_t reg, int32_t value) {
    const uint16_t v = (uint16_t)(int16_t)std::clamp(value, -32768, 32767);
    part.regs[reg] = (uint8_t)(v >> 8);
    part.regs[reg + 1] = (uint8_t)v;
}

void release_line(void*) {
    part.line_low = false;
    gpio_model_drive(wiring.interrupt.port, wiring.interrupt.pin, GpioModelDriveHigh);
}

void pulse() {
    if(part.line_low) {
        return; // a pulse is going on; the new flags are read with the others
    }
    part.pulses++;
    part.line_low = true;
    gpio_model_drive(wiring.interrupt.port, wiring.interrupt.pin, GpioModelDriveLow);
    kern_event_schedule(kern_time_ns() + BQ25798_MODEL_INT_PULSE_NS, 0, release_line, nullptr);
}

uint32_t mask_word() {
    return (uint32_t)part.regs[RegMask0] | (uint32_t)part.regs[RegMask0 + 1] << 8 |
           (uint32_t)part.regs[RegMask0 + 2] << 16 | (uint32_t)part.regs[RegMask0 + 3] << 24;
}

// Every event sets its flag and, unmasked, pulses the line, whether or not the flag was still set.
void set_flags(uint32_t flags) {
    for(int i = 0; i < 4; i++) {
        part.regs[RegFlag0 + i] |= (uint8_t)(flags >> (8 * i));
    }
    if(flags & ~mask_word()) {
        pulse();
    }
}

// Thermistor reading in percent of REGN for a 10 kOhm NTC (B 3435) with the data sheet's bias network
// (5.24 kOhm from REGN, 30.31 kOhm in parallel).
double ts_percent(double celsius) {
    const double t = celsius + 273.15;
    const double ntc = 10000.0 * std::exp(3435.0 * (1.0 / t - 1.0 / 298.15));
    const double low = 30310.0 * ntc / (30310.0 + ntc);
    return 100.0 * low / (5240.0 + low);
}

// The thermistor's zone from NTC control 1: bits 32 hot, 33 warm, 34 cool, 35 cold of the status word.
uint64_t ts_status(double celsius) {
    const uint8_t ntc = part.regs[RegNtc1];
    if(ntc & 0x01) {
        return 0; // TS_IGNORE
    }
    static const double cool[4] = {5, 10, 15, 20};
    static const double warm[4] = {40, 45, 50, 55};
    static const double hot[4] = {55, 60, 65, 1000};
    const double cold = (ntc & 0x02) ? -20 : -10;
    if(celsius >= hot[(ntc >> 2) & 3]) {
        return 1ull << 32;
    }
    if(celsius <= cold) {
        return 1ull << 35;
    }
    if(celsius >= warm[(ntc >> 4) & 3]) {
        return 1ull << 33;
    }
    if(celsius <= cool[(ntc >> 6) & 3]) {
        return 1ull << 34;
    }
    return 0;
}

// Brings the state up to now: power path, charge cycle, status, flags and (with the ADC on) results.
void evaluate() {
    const double vbus = usb_pd_source_vbus_mv();
    const bool hiz = part.regs[RegControl0] & 0x04;
    const bool vbus_present = vbus >= vbus_present_mv;
    const bool input = vbus_present && !hiz;
    const bool battery = battery_model_present();
    const bool en_chg = part.regs[RegControl0] & 0x20;
    const bool en_term = part.regs[RegControl0] & 0x02;
    const double vreg = (get16(RegVreg) & 0x7FF) * 10.0;
    const double ichg = (get16(RegIchg) & 0x1FF) * 10.0;
    const double iindpm = (get16(RegIindpm) & 0x1FF) * 10.0;
    const double iprechg = (part.regs[RegPrecharge] & 0x3F) * 40.0;
    const double iterm = (part.regs[RegTermination] & 0x1F) * 40.0;
    const double vrechg = ((part.regs[RegRecharge] & 0x0F) + 1) * 50.0;
    const double celsius = battery_model_temperature_c();
    const uint64_t ts = ts_status(celsius);
    const bool ts_stop = ts & ((1ull << 32) | (1ull << 35));

    const double ocv = battery_model_ocv_mv();
    const double r = battery_model_resistance_ohm();
    const double vsys_guess = battery ? std::max(ocv, vsys_min_mv) : vsys_min_mv;
    const double sys_mw = vsys_guess * config.system_load_ma / 1000.0;
    double battery_ma = 0;
    uint8_t chg = ChgNot;
    double input_ma = 0;
    if(!input) {
        battery_ma = battery && ocv > 0 ? -sys_mw * 1000.0 / ocv : 0;
        part.terminated = false;
    } else {
        const double limit_ma = std::min(iindpm, (double)usb_pd_source_current_limit_ma());
        const double in_mw = vbus * limit_ma / 1000.0 * efficiency;
        const double vbat_now = battery ? std::max(ocv, 1.0) : 1.0;
        const double spare_ma = (in_mw - sys_mw) * 1000.0 / vbat_now;
        if(battery) {
            if(part.terminated && ocv < vreg - vrechg) {
                part.terminated = false;
            }
            double target = 0;
            if(en_chg && !ts_stop && !part.terminated) {
                if(ocv < vbat_short_mv) {
                    chg = ChgTrickle;
                    target = trickle_ma;
                } else if(ocv < vbat_lowv_mv) {
                    chg = ChgPre;
                    target = iprechg;
                } else {
                    const double cv_ma = r > 0 ? std::max(0.0, (vreg - ocv) / r) : ichg;
                    chg = cv_ma < ichg ? ChgTaper : ChgFast;
                    target = std::min(ichg, cv_ma);
                    if(chg == ChgTaper && en_term && target < iterm) {
                        part.terminated = true;
                    }
                }
            }
            if(part.terminated) {
                chg = ChgTermination;
                target = 0;
            }
            battery_ma = std::min(target, spare_ma);
        }
        const double charge_mw = std::max(battery_ma, 0.0) * std::max(ocv, 1.0) / 1000.0;
        const double used_mw = std::min(sys_mw + charge_mw, in_mw);
        input_ma = vbus > 0 ? used_mw / efficiency * 1000.0 / vbus : 0;
    }
    battery_model_set_current_ma(battery ? battery_ma : 0);
    part.battery_ma = battery ? battery_ma : 0;
    part.input_ma = input_ma;

    const double vbat = battery ? ocv + part.battery_ma * r : 0;
    const double vsys = input ? std::max(vbat, vsys_min_mv) : vbat;
    const double die = celsius + 5.0 + 8.0 * (input ? vbus * input_ma / 1e6 * (1 - efficiency) : 0);

    uint64_t status = 0;
    if(vbus_present) {
        status |= 1ull << 0;  // VBUS_PRESENT
        status |= 1ull << 1;  // AC1_PRESENT (VAC1 is VBUS on this board)
        status |= 1ull << 3;  // PG
        status |= 11ull << 9; // VBUS_STAT: powered from VBUS
    }
    status |= (uint64_t)chg << 13;
    if(battery) {
        status |= 1ull << 16; // VBAT_PRESENT
    }
    status |= ts;
    for(int i = 0; i < 5; i++) {
        part.regs[RegStatus0 + i] = (uint8_t)(status >> (8 * i));
    }
    part.regs[RegFault0] = 0;
    part.regs[RegFault0 + 1] = 0;

    if(part.evaluated) {
        const uint64_t changed = status ^ part.status;
        uint32_t flags = 0;
        if(changed & (1ull << 0)) {
            flags |= 0x1;
        }
        if(changed & (1ull << 1)) {
            flags |= 0x2;
        }
        if(changed & (1ull << 3)) {
            flags |= 0x8;
        }
        if(changed & (0xFull << 9)) {
            flags |= 0x1000;
        }
        if(changed & (7ull << 13)) {
            flags |= 0x8000;
        }
        if(changed & (1ull << 16)) {
            flags |= 0x200;
        }
        flags |= (uint32_t)((changed & status) >> 32 & 0xF) << 24; // entering a thermistor zone
        if(flags) {
            set_flags(flags);
        }
    }
    part.status = status;
    part.evaluated = true;

    if(part.regs[RegAdcControl] & 0x80) {
        put16(RegIbus, (int32_t)std::lround(input_ma));
        put16(RegIbat, (int32_t)std::lround(part.battery_ma));
        put16(RegVbus, (int32_t)std::lround(vbus));
        put16(RegVac1, (int32_t)std::lround(vbus));
        put16(RegVbat, (int32_t)std::lround(vbat));
        put16(RegVsys, (int32_t)std::lround(vsys));
        put16(RegTs, (int32_t)std::lround(ts_percent(celsius) / 0.0976563));
        put16(RegTdie, (int32_t)std::lround(die / 0.5));
    }
    for(const auto& [reg, raw] : part.adc_overrides) {
        part.regs[reg] = (uint8_t)(raw >> 8);
        part.regs[reg + 1] = (uint8_t)raw;
    }
}

void act_power_switch(void*) {
    part.ship_event = 0;
    switch(part.ship_mode) {
        case 1:
        case 2:
            kern_end_run(KernExitPowerOff);
        case 3:
            kern_end_run(KernExitReset);
        default:
            break;
    }
}

// SDRV_CTRL written: schedules the switch, or cancels a delayed one that was set back to idle.
void power_switch_written() {
    const uint8_t control = part.regs[RegControl2];
    const uint8_t mode = (control >> 1) & 3;
    if(part.ship_event) {
        kern_event_cancel(part.ship_event);
        part.ship_event = 0;
    }
    part.ship_mode = mode;
    if(mode == 0) {
        return;
    }
    const uint64_t delay = (control & 0x01) ? 1000 : ship_delay_ns;
    part.ship_event = kern_event_schedule(kern_time_ns() + delay, 0, act_power_switch, nullptr);
}

bool answering(bool* stall) {
    *stall = false;
    part.transfers++;
    return !(config.stop_at_transfer && part.transfers >= config.stop_at_transfer);
}

bool on_write(uint8_t reg, const uint8_t* data, size_t size, bool* stall, void*) {
    if(!answering(stall)) {
        return false;
    }
    evaluate();
    part.writes.push_back(Bq25798ModelWrite{kern_time_ns(), reg, std::vector<uint8_t>(data, data + size)});
    bool switch_written = false;
    for(size_t i = 0; i < size; i++) {
        const size_t at = reg + i;
        if(at >= BQ25798_MODEL_REGS) {
            break;
        }
        // Read-only: status, faults, flags, ADC results, part information.
        if((at >= RegStatus0 && at < RegMask0) || (at >= RegIbus && at <= RegPartInfo)) {
            continue;
        }
        part.regs[at] = data[i];
        if(at == RegTermination && (data[i] & 0x40)) {
            const uint8_t flags[6] = {part.regs[RegFlag0],     part.regs[RegFlag0 + 1],
                                      part.regs[RegFlag0 + 2], part.regs[RegFlag0 + 3],
                                      part.regs[RegFlag0 + 4], part.regs[RegFlag0 + 5]};
            power_on_values(part.regs);
            memcpy(&part.regs[RegFlag0], flags, sizeof(flags));
            part.ship_mode = 0;
        }
        if(at == RegControl1) {
            part.regs[at] &= (uint8_t)~0x08; // WD_RST clears itself
        }
        if(at == RegControl2) {
            switch_written = true;
        }
    }
    if(switch_written) {
        power_switch_written();
    }
    evaluate();
    return true;
}

bool on_read(uint8_t reg, uint8_t* data, size_t size, bool* stall, void*) {
    if(!answering(stall)) {
        return false;
    }
    evaluate();
    for(size_t i = 0; i < size; i++) {
        const size_t at = reg + i;
        data[i] = at < BQ25798_MODEL_REGS ? part.regs[at] : 0;
    }
    for(size_t i = 0; i < size; i++) {
        const size_t at = reg + i;
        if(at >= RegFlag0 && at < RegFlag0 + 6) {
            part.regs[at] = 0;
        }
    }
    return true;
}

const I2cModelPart bus_part = {on_write, on_read};

void on_input_change(void*) {
    bq25798_model_refresh();
}

} // namespace

Bq25798ModelConfig* bq25798_model_config(void) {
    return &config;
}

void bq25798_model_config_reset(void) {
    config = defaults();
}

void bq25798_model_power_on(const Bq25798ModelWiring* board) {
    wiring = *board;
    part = Part{};
    power_on_values(part.regs);
    // The board's pull-up holds the line high; the part pulls it low for a pulse.
    gpio_model_drive(wiring.interrupt.port, wiring.interrupt.pin, GpioModelDriveHigh);
    usb_pd_source_set_vbus_listener(on_input_change, nullptr);
    battery_model_set_change_listener(on_input_change, nullptr);
    if(config.absent) {
        i2c_model_detach(wiring.bus, BQ25798_MODEL_ADDRESS);
        return;
    }
    i2c_model_attach(wiring.bus, BQ25798_MODEL_ADDRESS, &bus_part, nullptr);
    evaluate();
}

void bq25798_model_refresh(void) {
    if(!config.absent) {
        evaluate();
    }
}

uint8_t bq25798_model_reg(uint8_t reg) {
    return reg < BQ25798_MODEL_REGS ? part.regs[reg] : 0;
}

uint16_t bq25798_model_reg16(uint8_t reg) {
    return reg + 1 < BQ25798_MODEL_REGS ? get16(reg) : 0;
}

void bq25798_model_raise_flags(uint32_t flags) {
    set_flags(flags);
}

void bq25798_model_set_adc_override(uint8_t reg, uint16_t raw) {
    if(reg < RegIbus || reg > 0x45) {
        return;
    }
    part.adc_overrides.emplace_back(reg, raw);
    part.regs[reg] = (uint8_t)(raw >> 8);
    part.regs[reg + 1] = (uint8_t)raw;
}

const std::vector<Bq25798ModelWrite>& bq25798_model_writes(void) {
    return part.writes;
}

uint64_t bq25798_model_transfers(void) {
    return part.transfers;
}

uint64_t bq25798_model_interrupt_pulses(void) {
    return part.pulses;
}

double bq25798_model_battery_current_ma(void) {
    return part.battery_ma;
}

double bq25798_model_input_current_ma(void) {
    return part.input_ma;
}
