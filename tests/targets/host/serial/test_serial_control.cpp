// The serial control: exclusive ports, and the log moving off its port while somebody holds it.

#include "zeli_hal_serial.h"
#include "zeli_hal_serial_control.h"

#include "core/kernel.h"
#include "core/log.h"
#include "firmware_run.h"
#include "line_peer.h"

#include <gtest/gtest.h>

namespace {

LinePeer usart1;

FirmwareRun run_clean(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    return run;
}

} // namespace

TEST(SerialControl, AcquiringTheLogPortSilencesTheLogUntilReleased) {
    FirmwareRun run = run_clean([] {
        ZELI_LOG_I("Test", "before");
        ZeliHalSerialHandle* h = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart6);
        ASSERT_NE(h, nullptr);
        EXPECT_FALSE(zeli_hal_serial_is_initialized(h)) << "acquiring does not open the port";
        ZELI_LOG_I("Test", "while held");
        zeli_hal_serial_control_release(h);
        ZELI_LOG_I("Test", "after");
        zeli_delay_ms(10);
    });
    EXPECT_TRUE(run.console_has("[I][Test] \e[0mbefore\r\n")) << run.console;
    EXPECT_FALSE(run.console_has("while held")) << run.console;
    EXPECT_TRUE(run.console_has("[I][Test] \e[0mafter\r\n")) << run.console;
}

TEST(SerialControl, APortIsHandedOutOnce) {
    run_clean([] {
        ZeliHalSerialHandle* first = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->id, ZeliHalSerialIdUsart2);
        EXPECT_EQ(zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2), nullptr);
        zeli_hal_serial_init(first, 115200);
        zeli_hal_serial_control_release(first);
        EXPECT_FALSE(zeli_hal_serial_is_initialized(first)) << "release closes the port";
        ZeliHalSerialHandle* again = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
        EXPECT_EQ(again, first);
        zeli_hal_serial_control_release(again);
    });
}

TEST(SerialControl, LogMovedToAHeldPortWaitsForItsRelease) {
    FirmwareRun run = run_clean([] {
        usart1.connect(ZeliHalSerialIdUsart1);
        ZeliHalSerialHandle* h = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart1);
        ASSERT_NE(h, nullptr);
        zeli_hal_serial_control_set_logging_config(ZeliHalSerialIdUsart1, 115200);
        ZELI_LOG_I("Test", "nowhere");
        EXPECT_TRUE(usart1.sent_by_port.empty());
        zeli_hal_serial_control_release(h);
        ZELI_LOG_I("Test", "on usart1");
        zeli_delay_ms(20);
        EXPECT_NE(usart1.text().find("[I][Test] \e[0mon usart1\r\n"), std::string::npos) << usart1.text();
        EXPECT_EQ(usart1.text().find("nowhere"), std::string::npos);
        ASSERT_FALSE(usart1.sent_by_port.empty());
        EXPECT_EQ(usart1.sent_by_port[0].bit_ps, usart_model_bit_ps(115190))
            << "the log's rate, from the divider";
        zeli_hal_serial_control_set_logging_config(ZeliHalSerialIdUsart6, 230400);
        ZELI_LOG_I("Test", "home again");
        zeli_delay_ms(10);
    });
    EXPECT_FALSE(run.console_has("nowhere")) << run.console;
    EXPECT_FALSE(run.console_has("on usart1")) << run.console;
    EXPECT_TRUE(run.console_has("[I][Test] \e[0mhome again\r\n")) << run.console;
}
