// Faults and bad input around the power service: an absent or failing charger, restarts and the storage
// service, a storm of charger interrupts, malformed PD messages, a transmission the port discards, and a
// source that never acknowledges.

#include "power_test.h"

#include "storage_run.h"
#include "ucpd_model.h"

#include <fstream>
#include <sstream>

namespace {

bool storage_answers() {
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    FileInfo info{};
    // Without a card the answer is "not ready": what matters is that there is an answer.
    const FS_Error error = storage_common_stat(storage, "/ext/anything", &info);
    zeli_record_close(RECORD_STORAGE);
    return error == FSE_NOT_READY || error == FSE_NOT_EXIST || error == FSE_OK;
}

TEST(PowerFaults, AbsentChargerKeepsTheSystemRunning) {
    PowerRunOptions options;
    options.scene.faults = "charger-absent";
    FirmwareRun run = power_run(
        [](Power* power) {
            PowerEvents events(power);
            zeli_delay_ms(10000); // ten periodic updates
            PowerInfo info{};
            power_get_info(power, &info);
            EXPECT_EQ(info.charge, 0);
            EXPECT_FALSE(power_is_battery_ready(power));
            // Switching off needs the charger: without it nothing is announced, and the storage goes on.
            power_off(power);
            EXPECT_FALSE(events.has(PowerEventShutdown));
            EXPECT_TRUE(storage_answers());
            power_enable_charging(power, false);
            power_set_charge_current(power, 1000);
            power_get_info(power, &info);
        },
        options);
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitNone);
    EXPECT_TRUE(run.console_has(log_line('I', "bq25798", "ret: 0 pn: 0 rev: 0")));
    EXPECT_EQ(count_of(run.console, log_line('E', "Power", "Charger is absent")), 2u) << run.console;
    EXPECT_TRUE(run.console_has(log_line('I', "Power", "Battery is not present")));
    EXPECT_FALSE(run.console_has("does not answer"));
}

TEST(PowerFaults, ChargerThatStopsAnsweringIsRetried) {
    PowerRunOptions options;
    // Start-up takes some 30 transfers; the part falls silent a few updates later.
    options.scene.faults = "charger-stops=60";
    FirmwareRun run = power_run(
        [](Power* power) {
            PowerInfo before{};
            ASSERT_TRUE(wait_until(
                [&] {
                    power_get_info(power, &before);
                    return before.charge != 0;
                },
                5000));
            zeli_delay_ms(10000);
            PowerInfo after{};
            power_get_info(power, &after);
            // What the service knew stays.
            EXPECT_EQ(after.charge, before.charge);
            EXPECT_TRUE(power_is_battery_ready(power));
            EXPECT_TRUE(storage_answers());
            // The part answers again: the next update reads it.
            bq25798_model_config()->stop_at_transfer = 0;
            zeli_delay_ms(2000);
            power_get_info(power, &after);
            EXPECT_GT(after.voltage_battery, 3000.0f);
        },
        options);
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(count_of(run.console, log_line('E', "Power", "Charger does not answer (status)")), 1u)
        << run.console;
    EXPECT_TRUE(run.console_has(log_line('I', "Power", "Charger answers again")));
}

// Records the power events of a run in a host file, so that they survive a run that ends in a reset.
struct EventFile {
    std::string path;
    static void on_event(const void* message, void* context) {
        std::ofstream out(static_cast<EventFile*>(context)->path, std::ios::app);
        out << (int)static_cast<const PowerEvent*>(message)->type << "\n";
    }
    std::string read() const {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST(PowerFaults, RestartsAndTheShutdownEvent) {
    struct Case {
        const char* name;
        std::function<void(Power*)> command;
        KernExit exit;
        bool shutdown_event;
    };
    const Case cases[] = {
        {"co-processor", [](Power* p) { power_reboot(p, PowerRebootNormal917); }, KernExitNone, false},
        {"co-processor bootloader", [](Power* p) { power_reboot(p, PowerRebootDfu917); }, KernExitNone,
         false},
        {"microcontroller", [](Power* p) { power_reboot(p, PowerRebootNormalU5); }, KernExitReset, true},
        {"both", [](Power* p) { power_reboot(p, PowerRebootNormal); }, KernExitReset, true},
        {"hardware", [](Power* p) { power_reboot(p, PowerRebootHardware); }, KernExitReset, true},
        {"dfu", [](Power* p) { power_reboot(p, PowerRebootDfuU5); }, KernExitBootloader, true},
        {"off", [](Power* p) { power_off(p); }, KernExitPowerOff, true},
    };
    for(const Case& c : cases) {
        EventFile events{make_temp_folder("power-events") + "/events"};
        FirmwareRun run = power_run([&](Power* power) {
            zeli_pubsub_subscribe(power_get_pubsub(power), EventFile::on_event, &events);
            c.command(power);
            // Only the co-processor restarts come back; the system and its storage run on.
            EXPECT_TRUE(storage_answers()) << c.name;
            EXPECT_TRUE(power_is_battery_ready(power));
        });
        EXPECT_EQ(run.exit, c.exit) << c.name << run.console;
        EXPECT_FALSE(run.crashed) << c.name << run.console;
        EXPECT_EQ(events.read().find(std::to_string(PowerEventShutdown) + "\n") != std::string::npos,
                  c.shutdown_event)
            << c.name;
        remove_folder(events.path.substr(0, events.path.rfind('/')));
    }
}

TEST(PowerFaults, StormOfChargerInterrupts) {
    PowerRunOptions options;
    options.scene.usb = "3A";
    FirmwareRun run = power_run(
        [](Power* power) {
            PowerEvents events(power);
            zeli_delay_ms(1500);
            const uint64_t pulses_before = bq25798_model_interrupt_pulses();
            // 2000 flag raises 300 us apart: VBUS presence flags with VBUS unchanged.
            struct Storm {
                int left = 2000;
                static void step(void* context) {
                    Storm* s = static_cast<Storm*>(context);
                    bq25798_model_raise_flags(Bq25798ChargerFlagVbusPresent);
                    if(--s->left > 0) {
                        kern_event_schedule(kern_time_ns() + 300000, 0, step, s);
                    }
                }
            };
            static Storm storm;
            kern_event_schedule(kern_time_ns(), 0, Storm::step, &storm);
            zeli_delay_ms(1000);
            EXPECT_EQ(bq25798_model_interrupt_pulses() - pulses_before, 2000u);
            PowerInfo info{};
            power_get_info(power, &info);
            EXPECT_TRUE(power_is_usb_connected(power));
            EXPECT_FALSE(events.has(PowerEventUsbConnectionStateUpdate));
            EXPECT_EQ(charger_input_limit_ma(), 3000u);
            zeli_delay_ms(2000);
            power_get_info(power, &info);
            EXPECT_TRUE(info.is_charging);
        },
        options);
    EXPECT_FALSE(run.crashed);
    const size_t handled = count_of(run.console, "Charger Interrupt flags: ");
    EXPECT_GT(handled, 0u);
    EXPECT_LE(handled, 2001u);
    EXPECT_FALSE(run.console_has("does not answer"));
}

TEST(PowerFaults, MalformedPdMessages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool corrupt;
        const char* line; // expected warning, null: silently ignored
    };
    auto header = [](uint16_t type, uint16_t objects, bool source = true, bool extended = false) {
        const uint16_t h = (uint16_t)(type | (source ? 1u << 5 | 1u << 8 : 0u) | 2u << 6 | 5u << 9 |
                                      objects << 12 | (extended ? 1u << 15 : 0u));
        return std::vector<uint8_t>{(uint8_t)h, (uint8_t)(h >> 8)};
    };
    std::vector<Case> cases = {
        {"from a sink", header(24, 0, false), false, "Ignored msg from a non-source: 0A98"},
        {"unknown control", header(27, 0), false, "Unsupported control msg 27"},
        {"unknown data",
         [&] {
             std::vector<uint8_t> b = header(14, 1);
             b.resize(6, 0x11);
             return b;
         }(),
         false, "Unsupported data msg 14"},
        {"extended",
         [&] {
             std::vector<uint8_t> b = header(2, 1, true, true);
             b.resize(6, 0);
             return b;
         }(),
         false, "Unsupported ext msg 2"},
        {"more objects than bytes", header(1, 7), false, "Malformed msg: 2 bytes for 7 objects"},
        {"one byte", {0x61}, false, "Malformed msg: 1 bytes"},
        {"bad CRC", header(6, 0), true, "Rx error"},
        {"longer than the buffer", std::vector<uint8_t>(40, 0xA1), false, "Rx error"},
        {"capabilities of unknown objects",
         [&] {
             std::vector<uint8_t> b = header(1, 2);
             const uint8_t battery[4] = {0x2C, 0x91, 0x01, 0x40}; // a battery supply
             const uint8_t epr[4] = {0x2C, 0x91, 0x01, 0xD0};     // augmented, not SPR PPS
             b.insert(b.end(), battery, battery + 4);
             b.insert(b.end(), epr, epr + 4);
             return b;
         }(),
         false, nullptr},
    };
    FirmwareRun run = power_run(
        [&](Power* power) {
            ASSERT_TRUE(wait_until([] { return usb_pd_source_contract().voltage_mv == 9000; }, 10000));
            for(const Case& c : cases) {
                usb_pd_source_send_raw(c.bytes.data(), c.bytes.size(), c.corrupt);
                zeli_delay_ms(50);
            }
            // The service runs on with what it had, and a new contract can still be made.
            PowerPdInfo pd{};
            power_pd_get_info(power, &pd);
            EXPECT_EQ(pd.voltage_set, 9000u);
            usb_pd_source_send_hard_reset();
            ASSERT_TRUE(wait_until([] { return !usb_pd_source_contract().explicit_contract; }, 1000, 1));
            ASSERT_TRUE(wait_until([] { return usb_pd_source_contract().voltage_mv == 9000; }, 5000));
        },
        [] {
            PowerRunOptions o;
            o.scene.usb = "pd:5V3A,9V2A";
            o.scene.battery = "50";
            return o;
        }());
    for(const Case& c : cases) {
        if(c.line) {
            EXPECT_TRUE(run.console_has(log_line('W', "UsbPD", c.line))) << c.name << run.console;
        }
    }
    EXPECT_FALSE(run.crashed);
    // The capabilities without a usable object leave nothing to ask for: 9 V stays the contract.
    EXPECT_EQ(count_of(run.console, "Unsupported control msg 24"), 0u);
}

TEST(PowerFaults, DiscardedTransmissionFreesTheTransmitter) {
    FirmwareRun run = power_run(
        [](Power* power) {
            ASSERT_TRUE(wait_until([] { return usb_pd_source_contract().voltage_mv == 9000; }, 10000));
            UcpdModelStats before{};
            ucpd_model_get_stats(&before);
            const size_t requests = usb_pd_source_requests().size();
            // The request for 5 V is discarded by the port (as if the source had started talking).
            ucpd_model_discard_next_transmits(1);
            power_pd_request(power, 5000);
            zeli_delay_ms(100);
            UcpdModelStats after{};
            ucpd_model_get_stats(&after);
            EXPECT_EQ(after.tx_discarded, before.tx_discarded + 1);
            EXPECT_EQ(usb_pd_source_requests().size(), requests);
            EXPECT_EQ(usb_pd_source_contract().voltage_mv, 9000u);
            // The next request goes out: the transmitter was given back.
            power_pd_request(power, 5000);
            ASSERT_TRUE(wait_until([&] { return usb_pd_source_requests().size() > requests; }, 2000));
            EXPECT_EQ(usb_pd_source_requests()[requests] >> 28, 1u);
            PowerInfo info{};
            power_get_info(power, &info);
        },
        [] {
            PowerRunOptions o;
            o.scene.usb = "pd:5V3A,9V2A";
            o.scene.battery = "50";
            o.time_limit_ms = 60000;
            return o;
        }());
    EXPECT_EQ(run.exit, KernExitNone) << run.console;
}

TEST(PowerFaults, SourceWithholdingGoodCrcEndsInPassiveMode) {
    PowerRunOptions options;
    options.scene.usb = "pd:5V3A,9V2A";
    options.scene.battery = "50";
    options.scene.faults = "pd-no-goodcrc";
    FirmwareRun run = power_run(
        [](Power* power) {
            ASSERT_TRUE(wait_until(
                [] {
                    UsbPdSourceStats s{};
                    usb_pd_source_get_stats(&s);
                    return s.hard_resets_sent >= 3;
                },
                20000));
            zeli_delay_ms(2000);
            EXPECT_FALSE(usb_pd_source_contract().explicit_contract);
            EXPECT_EQ(charger_input_limit_ma(), 1500u);
            PowerInfo info{};
            power_get_info(power, &info);
            EXPECT_TRUE(info.is_charging);
        },
        options);
    EXPECT_TRUE(run.console_has(log_line('W', "UsbPD", "Fallback to passive mode"))) << run.console;
    EXPECT_FALSE(run.crashed);
}

} // namespace
