/*
 * Carries register reads and writes to attached parts and charges their bus time to the virtual
 * clock. Both directions go through transfer(), which looks up the part by address, lets its
 * callback handle the data at once, then counts the outcome and spends the matching time. Parts
 * and counters are kept per bus, and a reset drops both.
 */
#include "i2c_model.h"

#include "device.h"
#include "host_kernel.h"

#include <map>

namespace {

// 1000000000 / 400000 = 2500 ns per clock, with no remainder.
constexpr uint64_t clock_ns = 1000000000ull / I2C_MODEL_CLOCK_HZ;

struct Attached {
    I2cModelPart part;
    void* context;
};

struct Bus {
    std::map<uint8_t, Attached> parts;
    I2cModelStats stats{};
};

Bus buses[I2C_MODEL_BUSES];

Bus& bus_of(int bus) {
    if(bus < 0 || bus >= I2C_MODEL_BUSES) {
        hostdev_fail("i2c model: no bus %d", bus);
    }
    return buses[bus];
}

// START, address and its acknowledge, STOP: what a transfer costs that nobody answers.
constexpr uint64_t nack_ns = (1 + 9 + 1) * clock_ns;

I2cModelResult transfer(int bus, uint8_t address, bool write, uint8_t reg, uint8_t* data, size_t size,
                        uint64_t timeout_ns) {
    Bus& b = bus_of(bus);
    b.stats.transfers++;
    auto it = b.parts.find(address);
    bool stall = false;
    bool acked = false;
    // An address with no part, or a part without a callback for this direction, leaves acked false
    // and ends as a Nack.
    if(it != b.parts.end()) {
        const Attached& a = it->second;
        acked = write ? (a.part.write && a.part.write(reg, data, size, &stall, a.context))
                      : (a.part.read && a.part.read(reg, data, size, &stall, a.context));
    }
    // Tested before the acknowledge, so a stall ends as a timeout whatever the callback returned.
    if(stall) {
        b.stats.failures++;
        b.stats.busy_ns += timeout_ns;
        kern_busy_ns(timeout_ns);
        return I2cModelResultTimeout;
    }
    if(!acked) {
        b.stats.failures++;
        b.stats.busy_ns += nack_ns;
        // 11 clocks of 2500 ns: 27500 ns, whatever the size.
        kern_busy_ns(nack_ns);
        return I2cModelResultNack;
    }
    const uint64_t ns = write ? i2c_model_write_ns(size) : i2c_model_read_ns(size);
    b.stats.busy_ns += ns;
    kern_busy_ns(ns);
    return I2cModelResultOk;
}

} // namespace

void i2c_model_reset_all(void) {
    for(Bus& b : buses) {
        b = Bus{};
    }
}

void i2c_model_attach(int bus, uint8_t address, const I2cModelPart* part, void* context) {
    if(!part) {
        hostdev_fail("i2c model: attach without a part");
    }
    // The callback table is copied, so the caller's struct may go away; the context is kept as a
    // bare pointer.
    bus_of(bus).parts[address] = Attached{*part, context};
}

void i2c_model_detach(int bus, uint8_t address) {
    bus_of(bus).parts.erase(address);
}

I2cModelResult i2c_model_write(int bus, uint8_t address, uint8_t reg, const uint8_t* data, size_t size,
                               uint64_t timeout_ns) {
    // The cast only lets both directions share transfer(); the write callback takes the data as
    // const again.
    return transfer(bus, address, true, reg, const_cast<uint8_t*>(data), size, timeout_ns);
}

I2cModelResult i2c_model_read(int bus, uint8_t address, uint8_t reg, uint8_t* data, size_t size,
                              uint64_t timeout_ns) {
    return transfer(bus, address, false, reg, data, size, timeout_ns);
}

uint64_t i2c_model_read_ns(size_t size) {
    // For 2 bytes: (4 + 2) * 9 + 3 = 57 clocks, or 142500 ns.
    return ((4 + size) * 9 + 3) * clock_ns;
}

uint64_t i2c_model_write_ns(size_t size) {
    return ((2 + size) * 9 + 2) * clock_ns;
}

void i2c_model_get_stats(int bus, I2cModelStats* stats) {
    if(stats) {
        *stats = bus_of(bus).stats;
    }
}
