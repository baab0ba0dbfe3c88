// USB Power Delivery with a simulated source: contracts with fixed and programmable supplies, the current
// they give the charger, Hard Reset and detach, Soft_Reset, Get_Sink_Cap, and PD revision 2.0.

#include "power_test.h"

namespace {

// Waits until the source's contract is the one given (fixed or programmable, its voltage).
bool wait_contract(uint32_t mv, bool programmable, uint32_t ms = 10000) {
    return wait_until(
        [&] {
            const UsbPdSourceContract c = usb_pd_source_contract();
            // All three must hold in one snapshot. A 5 V contract comes first, so a wait for 9 V
            // has to look past it, and the voltage alone would not tell a fixed supply from a
            // programmable one.
            return c.explicit_contract && c.voltage_mv == mv && c.programmable == programmable;
        },
        ms);
}

// A source described by the string, with a battery at half charge.
PowerRunOptions pd_options(const char* usb) {
    PowerRunOptions options;
    options.scene.usb = usb;
    options.scene.battery = "50";
    return options;
}

TEST(UsbPd, FixedSupplies5Then9Volts) {
    FirmwareRun run = power_run(
        [](Power* power) {
            ASSERT_TRUE(wait_contract(9000, false));
            const UsbPdSourceContract c = usb_pd_source_contract();
            // Positions count from 1, while the array of capabilities counts from 0: position 2 is
            // the entry at index 1 further down.
            EXPECT_EQ(c.position, 2);
            EXPECT_EQ(c.current_ma, 2000u);
            // The sink's requests: 5 V at 3 A from position 1, then 9 V at 2 A from position 2.
            const std::vector<uint32_t> requests = usb_pd_source_requests();
            ASSERT_EQ(requests.size(), 2u);
            // In a request for a fixed supply the top bits hold the position and the two 10-bit
            // fields below hold currents in steps of 10 mA, so 300 is 3 A.
            EXPECT_EQ(requests[0] >> 28, 1u);
            EXPECT_EQ(requests[0] & 0x3FF, 300u);
            EXPECT_EQ((requests[0] >> 10) & 0x3FF, 300u);
            EXPECT_EQ(requests[1] >> 28, 2u);
            EXPECT_EQ(requests[1] & 0x3FF, 200u);
            // The charger gets its limit a little after the source reports the contract, so this
            // is a wait and not a plain check.
            ASSERT_TRUE(wait_until([] { return charger_input_limit_ma() == 2000; }, 1000));
            PowerPdInfo pd{};
            power_pd_get_info(power, &pd);
            EXPECT_EQ(pd.voltage_set, 9000u);
            EXPECT_EQ(pd.current_max, 2000u);
            EXPECT_EQ(pd.cap_number, 2);
            EXPECT_EQ(pd.cap_id, 2);
            EXPECT_EQ(pd.cc_line, 1);
            // The Type-C current is kept beside the contract. It is what the sink falls back to
            // when the contract is lost.
            EXPECT_EQ(pd.passive_mode_current, 1500u);
            EXPECT_TRUE(pd.cap[1].is_fixed);
            EXPECT_EQ(pd.cap[1].voltage_min, 9000u);
            PowerInfo info{};
            // The power readings are refreshed about once a second; a shorter wait could still
            // show those of the 5 V phase.
            zeli_delay_ms(1100);
            power_get_info(power, &info);
            EXPECT_EQ(info.charge_ilim_usb, 2000u);
            EXPECT_GT(info.voltage_usb, 8900.0f);
        },
        pd_options("pd:5V3A,9V2A"));
    // The 5 V contract has to be logged first. The remaining lines are each searched from that
    // point, so their order among themselves is left open.
    const size_t five = run.console.find(log_line('I', "Power", "USB PD Mode: 5.000V 3.000A"));
    ASSERT_NE(five, std::string::npos) << run.console;
    EXPECT_NE(run.console.find(log_line('I', "Power", "PD Capabilities: 2 (default 1.500A)"), five),
              std::string::npos);
    EXPECT_NE(run.console.find(log_line('I', "Power", "[1] fixed 5.000V 3.000A"), five), std::string::npos);
    EXPECT_NE(run.console.find(log_line('I', "Power", "[2] fixed 9.000V 2.000A"), five), std::string::npos);
    EXPECT_NE(run.console.find(log_line('I', "Power", "USB PD Mode: 9.000V 2.000A"), five),
              std::string::npos);
    EXPECT_TRUE(run.console_has(log_line('D', "UsbPD", "Request fixed cap 2")));
}

TEST(UsbPd, ProgrammableSupplyAndItsKeepAlive) {
    FirmwareRun run = power_run(
        [](Power*) {
            ASSERT_TRUE(wait_contract(9000, true));
            const UsbPdSourceContract c = usb_pd_source_contract();
            EXPECT_EQ(c.position, 2);
            EXPECT_EQ(c.current_ma, 3000u);
            const std::vector<uint32_t> requests = usb_pd_source_requests();
            ASSERT_GE(requests.size(), 2u);
            // A request for a programmable supply uses other fields than one for a fixed supply:
            // the voltage asked for starts at bit 9, and the current takes the lowest seven bits.
            EXPECT_EQ(requests[1] >> 28, 2u);
            EXPECT_EQ((requests[1] >> 9) & 0xFFF, 450u); // 9000 mV in 20 mV
            EXPECT_EQ(requests[1] & 0x7F, 60u);          // 3000 mA in 50 mA
            ASSERT_TRUE(wait_until([] { return charger_input_limit_ma() == 3000; }, 1000));
            // Re-requested every 10 s; the source would end the contract after 15 s without.
            zeli_delay_ms(35000);
            const std::vector<uint32_t> later = usb_pd_source_requests();
            // 35 s hold three full intervals of 10 s. A fourth request fits when the contract was
            // already more than 5 s old as the count was taken.
            EXPECT_GE(later.size(), requests.size() + 3);
            EXPECT_LE(later.size(), requests.size() + 4);
            for(size_t i = requests.size(); i < later.size(); i++) {
                // The keep-alive repeats the request bit for bit; a different voltage or current
                // would be a new negotiation.
                EXPECT_EQ(later[i], requests[1]) << i;
            }
            UsbPdSourceStats stats{};
            usb_pd_source_get_stats(&stats);
            EXPECT_EQ(stats.hard_resets_sent, 0u);
            EXPECT_TRUE(usb_pd_source_contract().explicit_contract);
        },
        pd_options("pd:5V3A,3.3-11V3A"));
    // The keep-alive contracts are not reported again.
    EXPECT_EQ(count_of(run.console, "USB PD Mode: 9.000V 3.000A"), 1u) << run.console;
    EXPECT_TRUE(run.console_has(log_line('I', "Power", "[2] PPS 3.300-11.000V 3.000A")));
    EXPECT_TRUE(run.console_has(log_line('D', "UsbPD", "Request PPS cap 2")));
}

TEST(UsbPd, SourcesWithoutNineVolts) {
    struct Case {
        const char* usb;
        size_t requests;
        uint32_t limit_ma;
    };
    // The number of requests shows how far the sink went: one when the 5 V contract stays, two
    // when 9 V follows. The limit is the current of the final contract. In the last case 9 V
    // stands behind a 20 V entry, so it has to be found by its voltage and not by its place.
    const Case cases[] = {
        {"pd:5V3A", 1, 3000},       // one capability: no 9 V request at all
        {"pd:5V3A,15V3A", 1, 3000}, // asked for, no match, nothing sent
        {"pd:5V5A,9V2A", 2, 2000},  // 5 A is taken as 3 A
        {"pd:5V2A,20V5A,9V3A", 2, 3000},
    };
    for(const Case& c : cases) {
        FirmwareRun run = power_run(
            [&](Power* power) {
                // Waits for the source to report its supply ready, which ends the first contract
                // at 5 V. A fixed voltage cannot be awaited here because the cases end at
                // different ones.
                ASSERT_TRUE(wait_until(
                    [] {
                        UsbPdSourceStats s{};
                        usb_pd_source_get_stats(&s);
                        return s.ps_rdy > 0;
                    },
                    10000));
                // Leaves time for a second request to follow. Without it the cases that expect one
                // request would pass before another could be sent.
                zeli_delay_ms(3000);
                EXPECT_EQ(usb_pd_source_requests().size(), c.requests) << c.usb;
                EXPECT_EQ(charger_input_limit_ma(), c.limit_ma) << c.usb;
                PowerPdInfo pd{};
                power_pd_get_info(power, &pd);
                for(int i = 0; i < pd.cap_number; i++) {
                    // The cap at 3 A applies to the capabilities as stored, so 5 A must not show
                    // up here either.
                    EXPECT_LE(pd.cap[i].current_max, 3000u) << c.usb;
                }
            },
            pd_options(c.usb));
        EXPECT_FALSE(run.crashed) << c.usb;
    }
}

// A task of the power service's priority that holds the CPU (polling a transfer, as the co-processor's
// update does) while the source advertises: the source still gets its Request within its response time,
// with the hold starting as the capabilities go out or shortly before.
TEST(UsbPd, RequestInTimeWhileATaskHoldsTheCpu) {
    struct Case {
        uint32_t lead_ms; // the hold starts this long before the capabilities go out
        uint32_t hold_ms;
    };
    // A lead of 20 ms with a hold of 60 ms blocks the CPU until 40 ms after the capabilities went
    // out; with no lead, the same hold lasts the full 60 ms after them.
    const Case cases[] = {{0, 30}, {0, 60}, {1, 30}, {5, 40}, {20, 60}};
    for(const Case& c : cases) {
        power_run(
            [&](Power*) {
                // The sink's start resets the source: VBUS goes and comes back, and the capabilities follow
                // 100 ms after it. Above every service the body sees VBUS come back within a tick.
                zeli_thread_set_current_priority(ZeliThreadPriorityHighest);
                ASSERT_TRUE(wait_until([] { return usb_pd_source_vbus_mv() == 0; }, 5000, 1));
                ASSERT_TRUE(wait_until([] { return usb_pd_source_vbus_mv() == 5000; }, 2000, 1));
                // Sleeps until the chosen moment: with a lead of 20 ms the hold starts 80 ms after
                // VBUS came back.
                zeli_delay_ms(100 - c.lead_ms);
                // The priority drops before the hold so that it competes with the power service as
                // an equal. Kept at the highest one, it would also shut out the more urgent tasks
                // that have to answer the source in time.
                zeli_thread_set_current_priority(ZeliThreadPriorityNormal);
                zeli_delay_us(c.hold_ms * 1000);
                ASSERT_TRUE(wait_contract(9000, false)) << c.lead_ms << " " << c.hold_ms;
                UsbPdSourceStats stats{};
                usb_pd_source_get_stats(&stats);
                // A source that gets no Request in time sends a Hard Reset, so none sent, together
                // with exactly two requests, shows that the first advertisement was answered.
                EXPECT_EQ(stats.hard_resets_sent, 0u) << c.lead_ms << " " << c.hold_ms << "\n"
                                                      << usb_pd_source_journal();
                EXPECT_EQ(usb_pd_source_requests().size(), 2u) << c.lead_ms << " " << c.hold_ms;
            },
            pd_options("pd:5V3A,9V2A"));
    }
}

TEST(UsbPd, HardResetAndDetachFallBackToTypeCCurrent) {
    FirmwareRun run = power_run(
        [](Power* power) {
            ASSERT_TRUE(wait_contract(9000, false));
            ASSERT_TRUE(wait_until([] { return charger_input_limit_ma() == 2000; }, 1000));
            // The number of limits written so far is the index of the first one written after the
            // reset.
            const size_t before = charger_input_limit_writes().size();
            usb_pd_source_send_hard_reset();
            // At once back to 5 V and the source's Type-C current, until the source advertises again.
            ASSERT_TRUE(wait_until([] { return charger_input_limit_ma() == 1500; }, 200, 1));
            PowerPdInfo pd{};
            power_pd_get_info(power, &pd);
            EXPECT_EQ(pd.voltage_set, 5000u);
            EXPECT_EQ(pd.current_max, 1500u);
            // The capabilities belong to the lost contract and are dropped with it, so that
            // nothing can be requested from an old list.
            EXPECT_EQ(pd.cap_number, 0);
            EXPECT_EQ(pd.cap_id, 0);
            const std::vector<uint32_t> writes = charger_input_limit_writes();
            ASSERT_GT(writes.size(), before);
            // The first write after the reset has to be the Type-C current itself, with no other
            // value on the way from 2000 mA.
            EXPECT_EQ(writes[before], 1500u);
            // The source comes back and the contract is made again.
            ASSERT_TRUE(wait_contract(9000, false));
            ASSERT_TRUE(wait_until([] { return charger_input_limit_ma() == 2000; }, 1000));

            PowerEvents events(power);
            usb_pd_source_detach();
            // With nothing attached there is no Type-C current to go by, and the limit returns to
            // the 500 mA it has at start-up.
            ASSERT_TRUE(wait_until([] { return charger_input_limit_ma() == 500; }, 2000));
            power_pd_get_info(power, &pd);
            // Zero stands for no line in use; 1 and 2 tell which way round the plug sits.
            EXPECT_EQ(pd.cc_line, 0);
            EXPECT_EQ(pd.current_max, 500u);
            EXPECT_TRUE(events.has(PowerEventUsbConnectionStateUpdate));
            EXPECT_FALSE(power_is_usb_connected(power));

            // Plugged in again: a new attach, a new contract.
            usb_pd_source_attach();
            ASSERT_TRUE(wait_contract(9000, false));
            EXPECT_TRUE(power_is_usb_connected(power));
        },
        pd_options("pd:5V3A,9V2A"));
    EXPECT_TRUE(run.console_has(log_line('W', "UsbPD", "HRST"))) << run.console;
    EXPECT_TRUE(run.console_has(log_line('I', "Power", "USB PD Mode: 5.000V 1.500A")));
    EXPECT_TRUE(run.console_has(log_line('I', "Power", "USB PD Mode: 5.000V 0.500A")));
    EXPECT_TRUE(run.console_has(log_line('D', "UsbPD", "CC change line:0 level:0")));
    EXPECT_TRUE(run.console_has(log_line('D', "UsbPD", "CC change line:1 level:2")));
}

TEST(UsbPd, ThirdHardResetMeansPassiveUntilReplugged) {
    FirmwareRun run = power_run(
        [](Power* power) {
            ASSERT_TRUE(wait_contract(9000, false));
            for(int i = 0; i < 3; i++) {
                usb_pd_source_send_hard_reset();
                // The source advertises 100 ms after VBUS has returned, so 50 ms leave no time for
                // a new contract between two resets.
                zeli_delay_ms(50);
            }
            ASSERT_TRUE(wait_until([] { return charger_input_limit_ma() == 1500; }, 1000));
            // Far longer than the sink needs for a contract, so a second attempt would show by
            // now.
            zeli_delay_ms(5000);
            // Passive: no new contract although the source advertises again.
            EXPECT_FALSE(usb_pd_source_contract().explicit_contract);
            EXPECT_EQ(charger_input_limit_ma(), 1500u);
            PowerInfo info{};
            power_get_info(power, &info);
            EXPECT_EQ(info.charge_ilim_usb, 1500u);
            // Unplugging ends the passive mode: the next attach has to negotiate from the start.
            usb_pd_source_detach();
            zeli_delay_ms(1000);
            usb_pd_source_attach();
            ASSERT_TRUE(wait_contract(9000, false));
        },
        pd_options("pd:5V3A,9V2A"));
    EXPECT_EQ(count_of(run.console, log_line('W', "UsbPD", "HRST")), 3u) << run.console;
    EXPECT_TRUE(run.console_has(log_line('W', "UsbPD", "Fallback to passive mode")));
}

TEST(UsbPd, SoftResetIsAcceptedAndTheContractMadeAgain) {
    FirmwareRun run = power_run(
        [](Power*) {
            ASSERT_TRUE(wait_contract(9000, false));
            const size_t requests = usb_pd_source_requests().size();
            usb_pd_source_send_soft_reset();
            // The old contract may still be reported at this point, so waiting for 9 V alone could
            // succeed at once. Two more requests, for 5 V and then 9 V, show that the negotiation
            // was really repeated.
            ASSERT_TRUE(wait_until([&] { return usb_pd_source_requests().size() >= requests + 2; }, 3000));
            ASSERT_TRUE(wait_contract(9000, false));
            UsbPdSourceStats stats{};
            usb_pd_source_get_stats(&stats);
            EXPECT_EQ(stats.soft_resets_sent, 1u);
            EXPECT_EQ(stats.hard_resets_sent, 0u);
            // Control message 13 is Soft_Reset. It must be accepted and not answered as
            // unsupported, and the source must have had no reason for a Hard Reset.
            EXPECT_EQ(stats.not_supported_received, 0u);
        },
        pd_options("pd:5V3A,9V2A"));
    EXPECT_FALSE(run.console_has("Unsupported control msg 13")) << run.console;
    EXPECT_TRUE(run.console_has(log_line('D', "UsbPD", "Soft reset")));
}

TEST(UsbPd, SinkCapabilitiesOnRequest) {
    power_run(
        [](Power*) {
            ASSERT_TRUE(wait_contract(9000, false));
            usb_pd_source_send_get_sink_cap();
            // The source's list stays empty until the sink has answered, so filling it marks the
            // reply.
            ASSERT_TRUE(wait_until([] { return !usb_pd_source_sink_capabilities().empty(); }, 1000));
            EXPECT_EQ(usb_pd_source_sink_capabilities(), (std::vector<uint32_t>{0x0401912Cu, 0x0402D12Cu}));
        },
        pd_options("pd:5V3A,9V2A"));
}

TEST(UsbPd, RevisionTwoSourceAndUnsupportedMessages) {
    struct Case {
        const char* usb;
        bool reject; // unsupported messages answered with Reject (2.0) instead of Not_Supported (3.0)
    };
    const Case cases[] = {{"pd2:5V3A,9V2A", true}, {"pd:5V3A,9V2A", false}};
    for(const Case& c : cases) {
        FirmwareRun run = power_run(
            [&](Power*) {
                ASSERT_TRUE(wait_contract(9000, false));
                // Get_Source_Info (control 23) from the source: not something this sink answers.
                const uint16_t h = (uint16_t)(23 | 1 << 5 | (c.reject ? 1 : 2) << 6 | 1 << 8 | 7 << 9);
                // The header goes out low byte first.
                const uint8_t message[2] = {(uint8_t)h, (uint8_t)(h >> 8)};
                usb_pd_source_send_raw(message, sizeof(message), false);
                zeli_delay_ms(100);
                UsbPdSourceStats stats{};
                usb_pd_source_get_stats(&stats);
                // Exactly one of the two answers is allowed per revision, so the other counter is
                // checked for zero as well.
                EXPECT_EQ(stats.rejects_received, c.reject ? 1u : 0u) << c.usb;
                EXPECT_EQ(stats.not_supported_received, c.reject ? 0u : 1u) << c.usb;
            },
            pd_options(c.usb));
        EXPECT_TRUE(run.console_has(log_line('W', "UsbPD", "Unsupported control msg 23"))) << run.console;
    }
}

TEST(UsbPd, RejectedRequestKeepsTheContract) {
    PowerRunOptions options = pd_options("pd:5V3A,9V2A");
    FirmwareRun run = power_run(
        [](Power* power) {
            ASSERT_TRUE(wait_contract(9000, false));
            // Set after the contract stands; earlier it would have refused the requests that lead
            // there.
            usb_pd_source_config()->reject_requests = true;
            power_pd_request(power, 5000);
            zeli_delay_ms(500);
            UsbPdSourceStats stats{};
            usb_pd_source_get_stats(&stats);
            // One refusal and no second attempt: the sink does not repeat a request that was
            // turned down.
            EXPECT_EQ(stats.rejects, 1u);
            EXPECT_EQ(usb_pd_source_contract().voltage_mv, 9000u);
            EXPECT_EQ(charger_input_limit_ma(), 2000u);
            PowerPdInfo pd{};
            power_pd_get_info(power, &pd);
            // What the sink reports has to stay with the contract still in force and not move to
            // the 5 V it asked for.
            EXPECT_EQ(pd.voltage_set, 9000u);
        },
        options);
    // Reject is control message 4. The sink logs it as unsupported and changes nothing, which is
    // how the earlier values survive.
    EXPECT_TRUE(run.console_has(log_line('W', "UsbPD", "Unsupported control msg 4"))) << run.console;
}

TEST(UsbPd, FlippedCable) {
    power_run(
        [](Power* power) {
            // The contract has to come about over the other line too, and not just be reported on
            // it.
            ASSERT_TRUE(wait_contract(9000, false));
            PowerPdInfo pd{};
            power_pd_get_info(power, &pd);
            EXPECT_EQ(pd.cc_line, 2);
        },
        pd_options("pd:flip,5V3A,9V2A"));
}

} // namespace
