/*
 * Turns charger operations into register reads and writes on the I2C bus. Reads pass through
 * bq25798_read_mem, and writes through the 8-bit and 16-bit helpers, which fix the device address
 * and timeout. Fields are set through unions that overlay bit-fields on the raw register byte:
 * where the other fields must survive, the register is read, altered and written back; elsewhere
 * it is built from zero. Nothing is cached, so the getters reflect what the chip answers at that
 * moment.
 */
#include "bq25798.h"

#include "core/check.h"
#include "core/log.h"

#define TAG "bq25798"

namespace {

// Some entries name the first register of a block that is accessed in one run: five status bytes
// from 0x1B, two fault bytes from 0x20, and four flag and four mask bytes from 0x22 and 0x28.
enum : uint8_t {
    RegChargeVoltageLimit = 0x01,
    RegChargeCurrentLimit = 0x03,
    RegInputCurrentLimit = 0x06,
    RegTerminationControl = 0x09,
    RegChargerControl0 = 0x0F,
    RegChargerControl1 = 0x10,
    RegChargerControl2 = 0x11,
    RegChargerControl3 = 0x12,
    RegChargerControl5 = 0x14,
    RegNtcControl0 = 0x17,
    RegNtcControl1 = 0x18,
    RegChargerStatus0 = 0x1B,
    RegFaultStatus0 = 0x20,
    RegChargerFlag0 = 0x22,
    RegChargerMask0 = 0x28,
    RegAdcControl = 0x2E,
    RegAdcIbus = 0x31,
    RegAdcVbat = 0x3B,
    RegPartInformation = 0x48,
};

// The chip sends the high byte first: 0x01, 0xF4 gives 0x01F4, which is 500.
uint16_t be16(const uint8_t* p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

} // namespace

bool bq25798_read_mem(ZeliHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, uint16_t len) {
    zeli_check(handle);
    zeli_check(data);
    return zeli_hal_i2c_read_mem(handle, BQ25798_I2C_ADDRESS, mem_addr, data, len, BQ25798_I2C_TIMEOUT);
}

bool bq25798_read_reg_8(ZeliHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    return bq25798_read_mem(handle, reg, value, 1);
}

bool bq25798_write_reg_8(ZeliHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    zeli_check(handle);
    return zeli_hal_i2c_write_mem(handle, BQ25798_I2C_ADDRESS, reg, &value, 1, BQ25798_I2C_TIMEOUT);
}

bool bq25798_write_reg_16(ZeliHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    zeli_check(handle);
    const uint8_t data[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    return zeli_hal_i2c_write_mem(handle, BQ25798_I2C_ADDRESS, reg, data, sizeof(data), BQ25798_I2C_TIMEOUT);
}

bool bq25798_init(ZeliHalI2cBusHandle* handle) {
    Bq25798Reg48PartInformation info{};
    const bool ret = bq25798_read_reg_8(handle, RegPartInformation, &info.value);
    // Logged before the verdict, so a failed read and a wrong part number can be told apart. A
    // register value of 0x19, for example, splits into revision 1 and part number 3.
    ZELI_LOG_I(TAG, "ret: %u pn: %u rev: %u", (unsigned)ret, (unsigned)info.PN, (unsigned)info.DEV_REV);
    return ret && info.PN == BQ25798_PART_NUMBER;
}

bool bq25798_reset(ZeliHalI2cBusHandle* handle) {
    Bq25798Reg09TerminationControl reg{};
    // No read is needed first: the reset replaces the register's other fields anyway, so writing
    // them as zero does no harm.
    reg.REG_RST = 1;
    return bq25798_write_reg_8(handle, RegTerminationControl, reg.value);
}

bool bq25798_set_cfg(ZeliHalI2cBusHandle* handle) {
    // Throughout this function the write stands to the left of && ok, so it runs even after an
    // earlier failure. Written as ok && write, the first failure would skip all later steps.
    bool ok = true;

    Bq25798Reg10ChargerControl1 control1{};
    if(bq25798_read_reg_8(handle, RegChargerControl1, &control1.value)) {
        // Restarts the watchdog count and sets its period field to 0, which turns it off; the read
        // beforehand keeps the overvoltage and backup fields as they were.
        control1.WD_RST = 1;
        control1.WATCHDOG = 0;
        ok = bq25798_write_reg_8(handle, RegChargerControl1, control1.value) && ok;
    } else {
        ok = false;
    }

    // Only a change of VBUS presence raises the interrupt line.
    const uint8_t masks[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    // A set mask bit silences its source. The masks use the layout of the flag registers, so the
    // one clear bit, bit 0 of the first byte, matches Bq25798ChargerFlagVbusPresent.
    for(uint8_t i = 0; i < 4; i++) {
        ok = bq25798_write_reg_8(handle, (uint8_t)(RegChargerMask0 + i), masks[i]) && ok;
    }

    // 0x80 is the ADC_EN bit alone, the same byte that bq25798_adc_enable(true) writes.
    ok = bq25798_write_reg_8(handle, RegAdcControl, 0x80) && ok;
    // Zero also puts the ship-FET control field at Bq25798PowerIdle.
    ok = bq25798_write_reg_8(handle, RegChargerControl2, 0x00) && ok;

    Bq25798Reg12ChargerControl3 control3{};
    if(bq25798_read_reg_8(handle, RegChargerControl3, &control3.value)) {
        control3.PFM_FWD_DIS = 1;
        ok = bq25798_write_reg_8(handle, RegChargerControl3, control3.value) && ok;
    } else {
        ok = false;
    }

    Bq25798Reg14ChargerControl5 control5{};
    if(bq25798_read_reg_8(handle, RegChargerControl5, &control5.value)) {
        control5.EN_EXTILIM = 0;
        control5.EN_IBAT = 1;
        control5.SFET_PRESENT = 1;
        ok = bq25798_write_reg_8(handle, RegChargerControl5, control5.value) && ok;
    } else {
        ok = false;
    }

    // Built from zero, as every field is given here: 3 << 5 | 2 << 3 | 1 << 1 makes 0x72.
    Bq25798Reg17NtcControl0 ntc0{};
    ntc0.JEITA_VSET = 3;
    ntc0.JEITA_ISETH = 2;
    ntc0.JEITA_ISETC = 1;
    ok = bq25798_write_reg_8(handle, RegNtcControl0, ntc0.value) && ok;

    // With warm 3 in bits 4-5, hot 1 in bits 2-3 and the other fields 0, the byte is 0x34.
    Bq25798Reg18NtcControl1 ntc1{};
    ntc1.TS_COOL = TsCool_5;
    ntc1.TS_WARM = TsWarm_55;
    ntc1.BHOT = BHot_60;
    ntc1.BCOLD = BCold_n10;
    ntc1.TS_IGNORE = 0;
    ok = bq25798_write_reg_8(handle, RegNtcControl1, ntc1.value) && ok;

    ok = bq25798_set_input_current_limit(handle, 500) && ok;
    return ok;
}

bool bq25798_adc_enable(ZeliHalI2cBusHandle* handle, bool enabled) {
    Bq25798Reg2EADCControl reg{};
    reg.ADC_EN = enabled ? 1 : 0;
    return bq25798_write_reg_8(handle, RegAdcControl, reg.value);
}

// The bytes land directly in the caller's struct, so its bit-fields must keep the registers'
// order, lowest bit first, and its size must stay at five bytes.
bool bq25798_get_charger_status(ZeliHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    zeli_check(status);
    return bq25798_read_mem(handle, RegChargerStatus0, reinterpret_cast<uint8_t*>(status), sizeof(*status));
}

bool bq25798_get_charger_fault(ZeliHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    zeli_check(fault);
    return bq25798_read_mem(handle, RegFaultStatus0, reinterpret_cast<uint8_t*>(fault), sizeof(*fault));
}

// The output is written even when the read fails, so test the result before using it. The third
// register fills bits 16-23: its bit 0 appears as 0x10000, the top-off timer flag.
bool bq25798_get_charger_irq_flags(ZeliHalI2cBusHandle* handle, uint32_t* flags) {
    zeli_check(flags);
    uint8_t data[4] = {0};
    const bool ok = bq25798_read_mem(handle, RegChargerFlag0, data, sizeof(data));
    *flags = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 24;
    return ok;
}

// Two block reads skip the registers between VBUS and VBAT that are not needed. If the second
// fails, the two currents and usb_v have already been replaced while the other fields keep their
// old contents, so discard the struct on false.
bool bq25798_get_adc_values(ZeliHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    zeli_check(values);
    uint8_t first[6];
    if(!bq25798_read_mem(handle, RegAdcIbus, first, sizeof(first))) {
        return false;
    }
    values->usb_i = (int16_t)be16(&first[0]);
    values->bat_i = (int16_t)be16(&first[2]);
    values->usb_v = be16(&first[4]);
    uint8_t second[8];
    if(!bq25798_read_mem(handle, RegAdcVbat, second, sizeof(second))) {
        return false;
    }
    values->bat_v = be16(&second[0]);
    values->sys_v = be16(&second[2]);
    // One count is 100/1024 of a percent, so a reading of 512 gives about 50 %.
    values->temp_bat_pct = (float)be16(&second[4]) * 0.0976563f;
    // The die temperature is a two's-complement reading: below 0 degrees C it is negative.
    values->temp_charger = (float)(int16_t)be16(&second[6]) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(ZeliHalI2cBusHandle* handle, uint32_t value_ma) {
    // A value above the limit is a broken invariant, not clamped. 1999 mA is within it and is sent
    // as 199, meaning 1990 mA.
    zeli_check(value_ma <= BQ25798_INPUT_CURRENT_MAX_MA);
    return bq25798_write_reg_16(handle, RegInputCurrentLimit, (uint16_t)(value_ma / 10));
}

bool bq25798_set_charge_current_limit(ZeliHalI2cBusHandle* handle, uint32_t value_ma) {
    zeli_check(value_ma <= BQ25798_CHARGE_CURRENT_MAX_MA);
    // The mask loses nothing within the limit: 5000 mA becomes 500, and nine bits hold up to 511.
    return bq25798_write_reg_16(handle, RegChargeCurrentLimit, (uint16_t)((value_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(ZeliHalI2cBusHandle* handle, uint32_t value_mv) {
    zeli_check(value_mv <= BQ25798_CHARGE_VOLTAGE_MAX_MV);
    return bq25798_write_reg_16(handle, RegChargeVoltageLimit, (uint16_t)((value_mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(ZeliHalI2cBusHandle* handle, bool enabled) {
    Bq25798Reg0FChargerControl0 reg{};
    if(!bq25798_read_reg_8(handle, RegChargerControl0, &reg.value)) {
        // Stop here, because writing back the zero-filled byte would clear the other control
        // fields, such as EN_TERM and EN_ICO.
        return false;
    }
    reg.EN_CHG = enabled ? 1 : 0;
    return bq25798_write_reg_8(handle, RegChargerControl0, reg.value);
}

bool bq25798_read_charge_enabled(ZeliHalI2cBusHandle* handle, bool* enabled) {
    zeli_check(enabled);
    Bq25798Reg0FChargerControl0 reg{};
    const bool ok = bq25798_read_reg_8(handle, RegChargerControl0, &reg.value);
    *enabled = ok && reg.EN_CHG;
    return ok;
}

bool bq25798_is_charge_enabled(ZeliHalI2cBusHandle* handle) {
    bool enabled = false;
    // The result can be ignored because a failed read stores false; use
    // bq25798_read_charge_enabled to tell a failure from a disabled charger.
    bq25798_read_charge_enabled(handle, &enabled);
    return enabled;
}

bool bq25798_power_switch(ZeliHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // The control field is two bits wide, so a larger mode would be cut down to a different
    // command.
    zeli_check((uint32_t)mode <= Bq25798PowerReset);
    Bq25798Reg11ChargerControl2 reg{};
    if(!bq25798_read_reg_8(handle, RegChargerControl2, &reg.value)) {
        return false;
    }
    // Delay and command go out in the same write, so the setting already applies to this command.
    // Bq25798PowerReset, for instance, makes the low three bits 7.
    reg.SDRV_DLY = 1;
    reg.SDRV_CTRL = (uint8_t)mode;
    return bq25798_write_reg_8(handle, RegChargerControl2, reg.value);
}
