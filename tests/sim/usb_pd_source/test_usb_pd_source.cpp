// The simulated USB PD source, driven by a bare sink written here at the port's level: the capabilities it
// sends, which Requests it accepts or rejects, the supply it then gives, and repeated message IDs.

#include "firmware_run.h"
#include "power_scene.h"
#include "ucpd_model.h"
#include "usb_pd_source.h"

#include "core/kernel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A sink at the port's level, polling the flags (no interrupt handler).
struct BareSink {
    uint8_t buffer[32] = {};
    uint8_t id = 0;

    // Sends a message and waits until it has left the port.
    void send(const uint8_t* bytes, size_t size) {
        ucpd_model_transmit(UCPD_MODEL_ORDSET_SOP, bytes, size);
        while(!(ucpd_model_status() & (UCPD_MODEL_TXMSGSENT | UCPD_MODEL_TXMSGDISC))) {
            zeli_delay_us(10);
        }
        EXPECT_FALSE(ucpd_model_status() & UCPD_MODEL_TXMSGDISC);
        ucpd_model_clear(UCPD_MODEL_TXMSGSENT | UCPD_MODEL_TXMSGDISC);
    }
    void start() {
        ucpd_model_enable(true);
        ucpd_model_select_cc(1);
        ucpd_model_rx_enable(true);
        ucpd_model_rx_dma_arm(buffer, sizeof(buffer));
    }
    // Waits for a message of the source that is not a GoodCRC; acknowledges it. Returns its header, 0 when
    // none came within `ms`.
    uint16_t receive(uint32_t ms) {
        for(uint32_t t = 0; t < ms * 10; t++) {
            if(ucpd_model_status() & UCPD_MODEL_RXMSGEND) {
                const uint16_t h = (uint16_t)(buffer[0] | buffer[1] << 8);
                ucpd_model_clear(UCPD_MODEL_RXMSGEND | UCPD_MODEL_RXORDDET | UCPD_MODEL_RXERR);
                ucpd_model_rx_dma_arm(buffer, sizeof(buffer));
                if((h & 0x1F) == 1 && (h >> 12 & 7) == 0) {
                    id = (uint8_t)((id + 1) & 7); // our message was acknowledged
                    continue;
                }
                const uint16_t ack = (uint16_t)(1 | 2 << 6 | (h >> 9 & 7) << 9);
                const uint8_t bytes[2] = {(uint8_t)ack, (uint8_t)(ack >> 8)};
                send(bytes, 2);
                return h;
            }
            zeli_delay_us(100);
        }
        return 0;
    }
    void request(uint32_t rdo, int repeat_id = -1) {
        const uint16_t h = (uint16_t)(2 | 2 << 6 | (repeat_id >= 0 ? repeat_id : id) << 9 | 1 << 12);
        uint8_t bytes[6] = {(uint8_t)h, (uint8_t)(h >> 8)};
        memcpy(bytes + 2, &rdo, 4);
        send(bytes, sizeof(bytes));
    }
};

uint32_t fixed_rdo(uint32_t position, uint32_t ma) {
    return position << 28 | (ma / 10) << 10 | (ma / 10);
}

uint32_t pps_rdo(uint32_t position, uint32_t mv, uint32_t ma) {
    return position << 28 | (mv / 20) << 9 | (ma / 50);
}

TEST(UsbPdSource, AcceptsWhatFitsItsObjectsAndRejectsTheRest) {
    power_scene_reset();
    std::string error;
    ASSERT_TRUE(power_scene_set_usb("pd:5V3A,9V2A,3.3-11V3A", &error)) << error;
    FirmwareRun run = firmware_run_service([] {
        BareSink sink;
        sink.start();
        uint16_t h = sink.receive(500);
        ASSERT_EQ(h & 0x1F, 1); // Source_Capabilities
        ASSERT_EQ(h >> 12 & 7, 3);
        EXPECT_EQ(h >> 6 & 3, 2); // revision 3.0
        uint32_t objects[3];
        memcpy(objects, sink.buffer + 2, sizeof(objects));
        EXPECT_EQ(objects[0] & 0x000FFFFF, (100u << 10) | 300u);
        EXPECT_EQ(objects[1], (180u << 10) | 200u);
        EXPECT_EQ(objects[2], 3u << 30 | 110u << 17 | 33u << 8 | 60u);

        struct Case {
            const char* name;
            uint32_t rdo;
        };
        const Case rejected[] = {
            {"position 0", fixed_rdo(0, 1000)},
            {"position beyond the list", fixed_rdo(4, 1000)},
            {"more current than offered", fixed_rdo(2, 2500)},
            {"voltage above the range", pps_rdo(3, 11020, 1000)},
            {"voltage below the range", pps_rdo(3, 3200, 1000)},
            {"more current than the range's", pps_rdo(3, 9000, 3050)},
        };
        for(const Case& c : rejected) {
            sink.request(c.rdo);
            h = sink.receive(50);
            EXPECT_EQ(h & 0x1F, 4) << c.name; // Reject
            EXPECT_EQ(h >> 12 & 7, 0) << c.name;
        }
        EXPECT_FALSE(usb_pd_source_contract().explicit_contract);

        sink.request(pps_rdo(3, 9000, 3000));
        EXPECT_EQ(sink.receive(50) & 0x1F, 3);  // Accept
        EXPECT_EQ(sink.receive(100) & 0x1F, 6); // PS_RDY, once the supply has moved
        EXPECT_EQ(usb_pd_source_vbus_mv(), 9000u);
        const UsbPdSourceContract c = usb_pd_source_contract();
        EXPECT_TRUE(c.explicit_contract);
        EXPECT_TRUE(c.programmable);
        EXPECT_EQ(c.position, 3);
        EXPECT_EQ(c.current_ma, 3000u);
        EXPECT_EQ(usb_pd_source_current_limit_ma(), 3000u);

        // The same message ID again is a retry: acknowledged, not acted on.
        UsbPdSourceStats before{};
        usb_pd_source_get_stats(&before);
        sink.request(fixed_rdo(1, 1000), (sink.id + 7) & 7);
        EXPECT_EQ(sink.receive(50), 0);
        UsbPdSourceStats after{};
        usb_pd_source_get_stats(&after);
        EXPECT_EQ(after.requests, before.requests);
        EXPECT_EQ(after.goodcrc_sent, before.goodcrc_sent + 1);
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
}

TEST(UsbPdSource, UnansweredCapabilitiesAreRepeatedThenGivenUp) {
    power_scene_reset();
    std::string error;
    ASSERT_TRUE(power_scene_set_usb("pd:5V3A", &error)) << error;
    FirmwareRun run = firmware_run_service([] {
        // Nobody listens: each attempt goes out three times, every 150 ms, 50 attempts in all.
        zeli_delay_ms(10000);
        UsbPdSourceStats stats{};
        usb_pd_source_get_stats(&stats);
        EXPECT_EQ(stats.caps_sent, 50u);
        EXPECT_EQ(stats.retries, 100u);
        EXPECT_EQ(usb_pd_source_vbus_mv(), 5000u);
        EXPECT_EQ(usb_pd_source_current_limit_ma(), 1500u);
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
}

} // namespace
