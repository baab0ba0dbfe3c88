// The log on the simulated device: levels, the exact line format, output handlers, raw output, interrupt-time
// output, and the crash report with its reset or halt.

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"
#include "firmware_run.h"
#include "host_kernel.h"
#include "misuse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// No name is set for this interrupt in the tests that raise it, so the crash report gives it as
// "[ISR 40]". The last test builds its expected text from this number.
constexpr int kTestIrq = 40;

// Runs the body as the test service of a simulated boot and then checks from outside that the run
// ended well: the child succeeded, the kernel gave no exit reason and no crash was seen. Tests
// that expect a crash, or that search the console afterwards, call firmware_run_service
// themselves.
void expect_clean_run(std::function<void()> body, FirmwareRunOptions options = {}) {
    FirmwareRun run = firmware_run_service(std::move(body), std::move(options));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
}

// Appends by size and not up to a terminator, so a zero byte in the middle of the data is kept.
// The context must point to a string that lives as long as the handler is registered.
void capture(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

// Collects what the log delivers while it lives.
class Capture {
  public:
    // The log holds the address of `bytes` from here on, so the object has to stay where it is
    // until the destructor has run.
    Capture() {
        EXPECT_TRUE(zeli_log_add_handler(handler()));
    }
    // The destructor body runs before the members are destroyed, so the handler is gone before its
    // string is.
    ~Capture() {
        EXPECT_TRUE(zeli_log_remove_handler(handler()));
    }
    // Builds the same callback and context pair on each call. The log compares both, so removal
    // finds what the constructor added.
    ZeliLogHandler handler() {
        return ZeliLogHandler{capture, &bytes};
    }
    // The swap leaves `bytes` empty, so each call returns just what arrived since the last one.
    std::string take() {
        std::string out;
        out.swap(bytes);
        return out;
    }
    std::string bytes;
};

// Raises the test interrupt `ticks` from now, in the middle of the tick.
void schedule_isr(uint32_t ticks, KernEventHandler handler, void* context = nullptr) {
    // The cast comes before the multiplication, because a count of nanoseconds outgrows 32 bits
    // after about 4.3 seconds. With ticks = 3 at tick 100 the interrupt comes at 103.5 ticks,
    // clear of the tick boundaries on both sides.
    const uint64_t at = (uint64_t)(zeli_get_tick() + ticks) * KERN_TICK_NS + KERN_TICK_NS / 2;
    kern_event_schedule(at, kTestIrq, handler, context);
}

// Start-up logs on the "Init" thread while the test service begins; wait until it is done.
void wait_for_quiet_log() {
    zeli_delay_tick(50);
}

// The expected look of one level: the colour escape goes before the bracketed letter, and a reset
// after the tag keeps the message itself uncoloured.
struct LevelStyle {
    ZeliLogLevel level;
    const char* colour;
    const char* letter;
};

// Default and None have no letter of their own, so their lines start with "[ ]" after a plain
// reset escape.
const LevelStyle kStyles[] = {
    {ZeliLogLevelDefault, "\e[0m", " "},  {ZeliLogLevelNone, "\e[0m", " "},
    {ZeliLogLevelError, "\e[0;31m", "E"}, {ZeliLogLevelWarn, "\e[0;33m", "W"},
    {ZeliLogLevelInfo, "\e[0;32m", "I"},  {ZeliLogLevelDebug, "\e[0;34m", "D"},
    {ZeliLogLevelTrace, "\e[0;35m", "T"},
};

TEST(Log, LineIsTickColourLevelTagResetMessage) {
    expect_clean_run([] {
        wait_for_quiet_log();
        // Trace lets every row of the table through; at the Info default the Debug and Trace rows
        // would give no bytes to compare.
        zeli_log_set_level(ZeliLogLevelTrace);
        Capture out;
        for(const LevelStyle& s : kStyles) {
            // Read right before the print, since the expected line starts with this number. An
            // error line at tick 57 is "57 ", the red escape, "[E][Tag] ", the reset, the message
            // and "\r\n".
            const uint32_t tick = zeli_get_tick();
            zeli_log_print_format(s.level, "Tag", "value %d of %s", 42, "x");
            EXPECT_EQ(out.take(), std::to_string(tick) + " " + s.colour + "[" + s.letter +
                                      "][Tag] \e[0mvalue 42 of x\r\n")
                << "level " << s.level;
        }
        ZELI_LOG_W("Tag", "%s", "");
        EXPECT_NE(out.take().find("[W][Tag] \e[0m\r\n"), std::string::npos) << "an empty message";
    });
}

TEST(Log, LinesAboveTheLevelProduceNoBytes) {
    expect_clean_run([] {
        wait_for_quiet_log();
        Capture out;
        // Checked before the loop changes the level, so this is the value that start-up left.
        EXPECT_EQ(zeli_log_get_level(), ZeliLogLevelInfo) << "the default without the debug flag";
        for(ZeliLogLevel current : {ZeliLogLevelNone, ZeliLogLevelError, ZeliLogLevelWarn, ZeliLogLevelInfo,
                                    ZeliLogLevelDebug, ZeliLogLevelTrace}) {
            zeli_log_set_level(current);
            for(const LevelStyle& s : kStyles) {
                zeli_log_print_format(s.level, "Lvl", "m");
                const std::string bytes = out.take();
                // A line passes when its level is at most the current one, and equal counts: with
                // Warn current, a Warn line is delivered. Otherwise the handler must get nothing
                // at all, not even a line ending.
                if(s.level <= current) {
                    EXPECT_NE(bytes.find(std::string("[") + s.letter + "][Lvl] \e[0mm\r\n"),
                              std::string::npos)
                        << "level " << s.level << " at " << current;
                } else {
                    EXPECT_EQ(bytes, "") << "level " << s.level << " at " << current;
                }
            }
        }
        zeli_log_set_level(ZeliLogLevelDebug);
        // Default is not kept as a level of its own: setting it brings Info back, here from Debug.
        zeli_log_set_level(ZeliLogLevelDefault);
        EXPECT_EQ(zeli_log_get_level(), ZeliLogLevelInfo);
    });
}

TEST(Log, DebugFlagTurnsDebugLinesOn) {
    FirmwareRunOptions options;
    options.set_debug_flag = true;
    expect_clean_run(
        [] {
            EXPECT_EQ(zeli_log_get_level(), ZeliLogLevelDebug);
            wait_for_quiet_log();
            Capture out;
            ZELI_LOG_D("Dbg", "seen");
            ZELI_LOG_T("Dbg", "not seen");
            // Reads `bytes` directly and not through take(), because the next check searches the
            // same output again.
            EXPECT_NE(out.bytes.find("[D][Dbg] \e[0mseen\r\n"), std::string::npos) << out.bytes;
            EXPECT_EQ(out.bytes.find("not seen"), std::string::npos) << out.bytes;
        },
        options);
}

TEST(Log, HandlersAreAddedOnceAndDeliveredInOrder) {
    expect_clean_run([] {
        wait_for_quiet_log();
        std::string first, second;
        const ZeliLogHandler a{capture, &first};
        const ZeliLogHandler b{capture, &second}; // same callback, other context: another handler
        EXPECT_TRUE(zeli_log_add_handler(a));
        EXPECT_FALSE(zeli_log_add_handler(a));
        EXPECT_TRUE(zeli_log_add_handler(b));
        zeli_log_puts("x");
        // One "x" and not "xx" shows that the refused second add left no duplicate behind.
        EXPECT_EQ(first, "x");
        EXPECT_EQ(second, "x");
        EXPECT_TRUE(zeli_log_remove_handler(a));
        EXPECT_FALSE(zeli_log_remove_handler(a));
        zeli_log_puts("y");
        EXPECT_EQ(first, "x");
        // Removing the first handler leaves the one with the same callback but another context in
        // place.
        EXPECT_EQ(second, "xy");
        EXPECT_TRUE(zeli_log_remove_handler(b));
    });
}

TEST(Log, RawNumbersAndText) {
    expect_clean_run([] {
        wait_for_quiet_log();
        Capture out;
        struct Case {
            bool hex;
            uint32_t value;
            const char* text;
        };
        // Hex comes out in lower case with no prefix and no padding, so 31 gives "1f", and zero
        // still gives one digit. 4294967295 is the largest 32-bit value; read as signed it would
        // print as -1.
        for(Case c : {Case{true, 31, "1f"}, Case{true, 0, "0"}, Case{true, 0x10, "10"},
                      Case{true, 0xFFFFFFFF, "ffffffff"}, Case{true, 0xDEADBEEF, "deadbeef"},
                      Case{false, 0, "0"}, Case{false, 10, "10"}, Case{false, 4294967295u, "4294967295"}}) {
            if(c.hex) {
                zeli_log_puthex32(c.value);
            } else {
                zeli_log_putu32(c.value);
            }
            EXPECT_EQ(out.take(), c.text) << (c.hex ? "hex " : "dec ") << c.value;
        }
        zeli_log_puts("");
        EXPECT_EQ(out.take(), "");
        const uint8_t bytes[] = {'a', 0, 'b'};
        zeli_log_tx(bytes, sizeof(bytes));
        // The explicit length 3 is needed: built from the literal alone, the expected string would
        // end at the zero byte after "a".
        EXPECT_EQ(out.take(), std::string("a\0b", 3));
    });
}

// The console port needs about 13 ms for a 300-byte line: other threads and interrupts run meanwhile.
const std::string kLongText(300, '=');

// Sleeps long enough for the test thread to be in the middle of its long line, then asks for the
// log at a higher priority. Its own line has to wait all the same.
int32_t urgent_logger(void*) {
    zeli_delay_tick(3);
    ZELI_LOG_I("Urgent", "cut in");
    return 0;
}

TEST(Log, LinesStayWholeWhileOthersWait) {
    FirmwareRun run = firmware_run_service([] {
        wait_for_quiet_log();
        ZeliThread* urgent = zeli_thread_alloc_ex("Urgent", 2048, urgent_logger, nullptr);
        zeli_thread_set_priority(urgent, ZeliThreadPriorityHigh);
        zeli_thread_start(urgent);
        // Interrupt-time output is dropped while a thread holds the log, and delivered otherwise.
        schedule_isr(5, [](void*) { zeli_log_puts("<dropped>"); });
        const uint32_t start = zeli_get_tick();
        ZELI_LOG_I("Long", "%s", kLongText.c_str());
        // The urgent thread wakes at about tick 3 and the interrupt comes half a tick after tick
        // 5. Unless the long line lasts beyond that, neither would meet a held log and the checks
        // below would prove nothing.
        EXPECT_GT(zeli_get_tick() - start, 5u)
            << "the line outlasts the urgent thread's sleep and the interrupt";
        zeli_thread_join(urgent);
        zeli_thread_free(urgent);
        // Lets the log fall idle, because the second interrupt's text is delivered only if no
        // thread holds the log at that moment.
        zeli_delay_tick(30);
        schedule_isr(1, [](void*) { zeli_log_puts("<delivered>"); });
        // Keeps the service running until the interrupt has fired and its text has left through
        // the console port.
        zeli_delay_tick(30);
    });
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit);
    // Searches for the line in one piece, from its letter to the line ending, so any byte from
    // elsewhere in the middle makes the search fail.
    const size_t long_line = run.console.find("[I][Long] \e[0m" + kLongText + "\r\n");
    const size_t urgent_line = run.console.find("[I][Urgent] \e[0mcut in\r\n");
    ASSERT_NE(long_line, std::string::npos) << run.console;
    ASSERT_NE(urgent_line, std::string::npos) << run.console;
    EXPECT_GT(urgent_line, long_line);
    EXPECT_FALSE(run.console_has("<dropped>")) << run.console;
    EXPECT_TRUE(run.console_has("<delivered>")) << run.console;
}

// Misuse of the log is a check failure.

class LogMisuse : public MisuseTest {};

// Runs once for each case in the list below; the body of the case has to stop the system.
TEST_P(LogMisuse, IsACheckFailure) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(Cases, LogMisuse,
                         testing::Values(MisuseCase{"level_7", [] { zeli_log_set_level((ZeliLogLevel)7); }},
                                         MisuseCase{
                                             "handler_without_callback",
                                             [] {
                                                 zeli_log_add_handler(ZeliLogHandler{nullptr, nullptr});
                                             }},
                                         MisuseCase{"puts_null", [] { zeli_log_puts(nullptr); }}),
                         misuse_case_name);

// Crash reports.

TEST(CrashReport, InsideAnInterruptNamesTheInterruptAndHasNoStackLine) {
    struct Case {
        int irq;
        const char* name; // given to the line before the run, or null
        const char* origin;
    };
    // The origin comes out in three ways: 40 has no name and shows as a number, 41 gets the name
    // that the test sets, and 5 shows as BusFault without the test naming it.
    for(Case c : {Case{40, nullptr, "[ISR 40] "}, Case{41, "TIM2", "[ISR TIM2] "},
                  Case{5, nullptr, "[ISR BusFault] "}}) {
        // Static, so that the lambda can use it without a capture. It has to be filled in before
        // the run starts.
        static Case current;
        current = c;
        FirmwareRun run = firmware_run_service([] {
            if(current.name) {
                kern_irq_set_name(current.irq, current.name);
            }
            wait_for_quiet_log();
            // Not done through schedule_isr, which raises one fixed interrupt, while the number
            // differs from case to case here.
            kern_event_schedule(
                kern_time_ns() + KERN_TICK_NS / 2, current.irq, [](void*) { zeli_check(false); }, nullptr);
            zeli_delay_tick(5);
            ADD_FAILURE() << "the interrupt returned";
        });
        EXPECT_TRUE(run.child_ok) << run.failure;
        EXPECT_TRUE(run.crashed) << run.console;
        EXPECT_EQ(run.exit, KernExitReset) << kern_exit_name(run.exit);
        EXPECT_TRUE(
            run.console_has(std::string("\r\n\e[0;31m[CRASH]") + c.origin + "zeli_check failed\r\n\tr0 : 0"))
            << run.console;
        // The heap total follows the lr line directly, which leaves no room for a stack line
        // between them.
        EXPECT_TRUE(run.console_has("\r\n\tlr : 0\r\n\t     heap total: 2066920\r\n\t      heap free: "))
            << run.console;
        EXPECT_FALSE(run.console_has("stack watermark")) << run.console;
    }
}

// The check is false, so the system stops inside this thread and the return is not reached.
int32_t failing_gui(void*) {
    zeli_check(1 + 1 == 3);
    return 0;
}

TEST(CrashReport, ResetsUnlessTheDebugFlagOrADebuggerSaysHalt) {
    struct Case {
        bool debug_flag;
        bool debugger;
        KernExit exit;
        const char* ending;
    };
    // Either the debug flag or an attached debugger is enough to turn the reset into a halt, and
    // the last line on the console tells which of the two happened.
    for(Case c :
        {Case{false, false, KernExitReset, "\r\nRebooting system"},
         Case{true, false, KernExitHalt, "\r\nSystem halted. Connect debugger for more info\r\n\e[0m\r\n"},
         Case{false, true, KernExitHalt, "\r\nSystem halted. Connect debugger for more info\r\n\e[0m\r\n"}}) {
        FirmwareRunOptions options;
        options.set_debug_flag = c.debug_flag;
        options.debugger_attached = c.debugger;
        FirmwareRun run = firmware_run_service(
            [] {
                ZeliThread* gui = zeli_thread_alloc_ex("Gui", 2048, failing_gui, nullptr);
                zeli_thread_start(gui);
                zeli_thread_join(gui);
                ADD_FAILURE() << "the failing thread ended normally";
            },
            options);
        const std::string which = std::string("flag ") + (c.debug_flag ? "set" : "clear") + ", debugger " +
                                  (c.debugger ? "attached" : "absent");
        EXPECT_TRUE(run.child_ok) << run.failure;
        EXPECT_TRUE(run.crashed) << which;
        EXPECT_EQ(run.exit, c.exit) << which << ": " << kern_exit_name(run.exit);
        // The later searches start from this position, so text printed before the report cannot
        // satisfy them.
        const size_t report =
            run.console.find("\r\n\e[0;31m[CRASH][Gui] zeli_check failed\r\n\tr0 : 0\r\n\tr1 : 0");
        ASSERT_NE(report, std::string::npos) << which << "\n" << run.console;
        const size_t watermark = run.console.find("\r\n\tstack watermark: ", report);
        const size_t heap = run.console.find("\r\n\t     heap total: 2066920\r\n\t      heap free: ", report);
        const size_t low = run.console.find("\r\n\t heap watermark: ", report);
        const size_t ending = run.console.find(c.ending, report);
        EXPECT_NE(watermark, std::string::npos) << which;
        EXPECT_LT(watermark, heap) << which;
        EXPECT_LT(heap, low) << which;
        // npos is the largest value, so a missing heap line fails the order checks by itself. A
        // missing ending would pass the last of them, which is why it is checked on its own.
        EXPECT_NE(ending, std::string::npos) << which << "\n" << run.console;
        EXPECT_LT(low, ending) << which;
    }
}

} // namespace

// A crash while some thread is in the middle of a line must still show its report: the system stops, and
// the report is the one thing the engineer gets.
TEST(Log, CrashReportGoesOutWhileAThreadHoldsTheLog) {
    FirmwareRun run = firmware_run_service([] {
        wait_for_quiet_log();
        // The long line is still going out at 3.5 ticks, so the check fails while the thread holds
        // the log. Ordinary interrupt output would be dropped at that point.
        schedule_isr(3, [](void*) { zeli_check(false); });
        ZELI_LOG_I("Long", "%s", kLongText.c_str());
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_EQ(run.exit, KernExitReset);
    EXPECT_TRUE(run.console_has("[CRASH][ISR " + std::to_string(kTestIrq) + "] zeli_check failed"))
        << run.console;
    // This line belongs to the end of the report, so finding it shows that more than the first
    // line got out.
    EXPECT_TRUE(run.console_has("\r\n\t heap watermark: ")) << run.console;
}
