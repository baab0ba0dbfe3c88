// The co-processor updater against the stand-in bootloader: whole uploads of both images, the retry paths
// the update task takes through it, the menu and rate dialogue, the watchdog and the install wait.

#include "sl_updater_fixture.h"
#include "test_data.h"

#include "core/kernel.h"

namespace {

const std::vector<uint8_t> nwp_image = test_pattern(60000, 11);
// Differs from the other image in length, so an image stored in the other's place fails the
// comparison.
const std::vector<uint8_t> m4_image = test_pattern(30000, 12);

struct Progress {
    SlUpdaterProgressPhase phase;
    uint8_t percent;
    uint32_t tick;
};
// Filled by on_progress and shared by the whole file, so a test must clear it before its run and
// read it in the same body.
std::vector<Progress> progress;

// The context pointer is ignored because the reports go to the vector above. The tick is taken at
// the moment of the call, which lets a test measure the time between two reports.
void on_progress(SlUpdaterProgressPhase phase, uint8_t percent, void*) {
    progress.push_back(Progress{phase, percent, zeli_get_tick()});
}

// Joins the numeric status of each attempt into one string, one digit per attempt, so its length
// is also the number of attempts. "20" means that the first attempt failed (2) and the second
// succeeded (0); 1 is the status for a file that could not be opened.
std::string statuses_text(const std::vector<SlUpdaterStatus>& statuses) {
    std::string s;
    for(SlUpdaterStatus status : statuses) {
        s += std::to_string((int)status);
    }
    return s;
}

} // namespace

// One updater object serves both images in turn, so this also covers a second run after a finished
// one. Two sessions in the journal mean one bootloader start per image, with no hidden retry. The
// flag passed to update_image picks the destination: true gives image nwp in slot 0, false gives
// image m4 in slot 1.
TEST_F(SlUpdaterTest, BothImagesAreInstalledOnTheFirstAttempt) {
    put("/ext/nwp.rps", nwp_image);
    put("/ext/m4.rps", m4_image);
    FirmwareRun result = run([](Storage*) {
        SlUpdater* updater = sl_updater_alloc();
        EXPECT_EQ(statuses_text(update_image(updater, "/ext/nwp.rps", true)), "0");
        EXPECT_EQ(statuses_text(update_image(updater, "/ext/m4.rps", false)), "0");
        sl_updater_free(updater);
        const std::string journal = si917_standin_journal();
        EXPECT_EQ(si917_standin_sessions(), 2u) << journal;
        EXPECT_NE(journal.find("rate 921600"), std::string::npos) << journal;
        EXPECT_NE(journal.find("image nwp 0"), std::string::npos) << journal;
        EXPECT_NE(journal.find("image m4 1"), std::string::npos) << journal;
    });
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print tens of thousands of
    // binary bytes.
    EXPECT_TRUE(installed("nwp-0.rps") == as_string(nwp_image));
    EXPECT_TRUE(installed("m4-1.rps") == as_string(m4_image));
    // The dialogue in the log, in order.
    const char* const expected[] = {
        "[I][SlUpdater] \e[0mStarting",
        "[I][SlUpdater] \e[0mLeader sent: U",
        "[I][SlUpdater] \e[0mUART Baud Rate change request sent: b",
        "[I][SlUpdater] \e[0mUART Baud Rate speed request sent: 4",
        "[I][SlUpdater] \e[0mReference baud set 919540",
        "[I][SlUpdater] \e[0mBaud rate auto set 919540",
        "[I][SlUpdater] \e[0mNew Leader sent: U",
        "[I][SlUpdater] \e[0mBL baud rate set to 921600",
        "[I][SlUpdater] \e[0mImage type set to: B",
        "[I][SlUpdater] \e[0mImage slot set to: 0",
        "[W][SlUpdater] \e[0mKermit init",
        "[I][Kermit] \e[0mEstablished max len: 94, max ext len: 9024",
        "[I][Kermit] \e[0mBlock check type 3",
        "[I][Kermit] \e[0mEOF packet",
        "[I][Kermit] \e[0mFile transfer done",
        "[I][SlUpdater] \e[0mKermit upload complete",
        "[W][SlUpdater] \e[0mInstall success",
        "[I][SlUpdater] \e[0mStopping event loop, state: 10",
        "[I][SlUpdater] \e[0mImage type set to: 4",
        "[I][SlUpdater] \e[0mImage slot set to: 1",
        "[W][SlUpdater] \e[0mInstall success",
        "[I][SlUpdater] \e[0mStopped",
    };
    // Each search starts where the previous line was found, which checks the order and allows
    // other log lines in between. The second "Install success" follows the second image's type and
    // slot lines in the list, so the first image's success cannot satisfy it.
    size_t at = 0;
    for(const char* line : expected) {
        const size_t found = result.console.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << result.console;
        // A line that is not found leaves the position alone, so the remaining lines are still
        // checked from the last match.
        if(found != std::string::npos) {
            at = found;
        }
    }
}

// Each path through the update task's three attempts: what the bootloader does in each session, what
// the attempts return and at which rates they ran.
TEST_F(SlUpdaterTest, RetryPaths) {
    struct Case {
        const char* name;
        const char* faults;
        const char* statuses; // of the attempts, in order
        // Can hold fewer entries than there are attempts, because a session that goes silent
        // before the rate change adds none. In the third case session 1 is silent at boot, session
        // 2 fails its install at 460800 and session 3 succeeds at 230400: three statuses, "220",
        // but two rates.
        const char* rates;    // the rates the bootloader switched to, in order
        bool installed;
    };
    const std::vector<Case> cases = {
        {"first attempt", "", "0", "921600", true},
        {"second after silence", "coproc-silent=1,coproc-silent-at=kermit", "20", "921600 460800", true},
        {"third after Upgradation Failed", "coproc-silent=1,coproc-silent-at=boot,coproc-install-fail=2",
         "220", "460800 230400", true},
        {"failure after three", "coproc-install-fail=all", "222", "921600 460800 230400", false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are settings that outlive a run, so without this the previous case's plan would
        // still apply, most visibly to a case with an empty plan.
        si917_standin_config_reset();
        if(*c.faults) {
            faults(c.faults);
        }
        put("/ext/nwp.rps", nwp_image);
        // Removes the image that the previous case installed. Without this the last case, which
        // must install nothing, would find the third case's file and compare equal.
        remove_folder(folder + "/coproc");
        run([&c](Storage*) {
            SlUpdater* updater = sl_updater_alloc();
            EXPECT_EQ(statuses_text(update_image(updater, "/ext/nwp.rps", true)), c.statuses);
            sl_updater_free(updater);
            std::string rates;
            const std::string journal = si917_standin_journal();
            // Collects the text after each " rate " up to the end of its line. The marker is 6
            // characters long: in "1234 rate 921600" it is found at 4, so the value starts at 10
            // and runs for 6 characters to the newline at 16.
            for(size_t at = journal.find(" rate "); at != std::string::npos;
                at = journal.find(" rate ", at + 1)) {
                rates += (rates.empty() ? "" : " ") + journal.substr(at + 6, journal.find('\n', at) - at - 6);
            }
            EXPECT_EQ(rates, c.rates) << journal;
        });
        // For the failing case host_file returns "(missing)", which differs from the image and so
        // gives the expected false.
        EXPECT_EQ(installed("nwp-0.rps") == as_string(nwp_image), c.installed);
    }
}

// Status 1 is not a failure worth retrying, so update_image stops after one attempt. The empty
// journal shows that the file is opened before the reset and boot-select lines are touched: a
// mistaken path does not restart a working co-processor.
TEST_F(SlUpdaterTest, MissingImageLeavesTheCoprocessorAlone) {
    FirmwareRun result = run([](Storage*) {
        SlUpdater* updater = sl_updater_alloc();
        EXPECT_EQ(statuses_text(update_image(updater, "/ext/none.rps", true)), "1");
        sl_updater_free(updater);
        EXPECT_EQ(si917_standin_journal(), "");
    });
    EXPECT_TRUE(result.console_has("[E][SlUpdater] \e[0mFailed to open firmware file\r\n")) << result.console;
}

// The bootloader's text after the final acknowledgement arrives before the loop looks at the line again
// (the sender logs "File transfer done" meanwhile); with no install delay the outcome is in that chunk.
TEST_F(SlUpdaterTest, OutcomeArrivingWithTheFinalAcknowledgementIsSeen) {
    faults("coproc-install-delay=0");
    put("/ext/nwp.rps", nwp_image);
    FirmwareRun result = run([](Storage*) {
        SlUpdater* updater = sl_updater_alloc();
        // The measured time covers the reset, the dialogue, the upload and the install, so staying
        // under 3000 ms leaves no room for even one 3 s watchdog period.
        const uint32_t start = zeli_get_tick();
        EXPECT_EQ(sl_updater_run(updater, "/ext/nwp.rps", true, 30, 0), SlUpdaterStatusOk);
        EXPECT_LT(zeli_get_tick() - start, 3000u) << "no wait for a watchdog";
        sl_updater_free(updater);
    });
    EXPECT_TRUE(result.console_has("Install success")) << result.console;
    EXPECT_FALSE(result.console_has("Watchdog expired")) << result.console;
    EXPECT_TRUE(installed("nwp-0.rps") == as_string(nwp_image));
}

TEST_F(SlUpdaterTest, BootloaderVariations) {
    struct Case {
        const char* name;
        const char* faults;
        std::vector<uint8_t> image;
        // Type 3 is expected unless a case says otherwise; the cases whose bootloader knows only
        // type 1 must name it.
        int block_check = 3;
    };
    const std::vector<Case> cases = {
        {"prompts split across arrivals", "coproc-split=3,coproc-split-gap=1500", m4_image},
        {"block check type 1 only", "coproc-kermit-check1", m4_image, 1},
        {"type 1 only, standard Send-Init answer", "coproc-kermit-check1,coproc-kermit-ack=full", m4_image,
         1},
        {"type 1 only, short packets", "coproc-kermit-check1,coproc-kermit-maxl=20,coproc-kermit-maxlx=300",
         m4_image, 1},
        {"slow answers", "coproc-answer-delay=2500000", m4_image},
        {"standard Send-Init answer", "coproc-kermit-ack=full", m4_image},
        {"no long packets", "coproc-kermit-no-long", m4_image},
        {"strict largest extended length, all zeros", "coproc-kermit-maxlx=9024",
         std::vector<uint8_t>(40000, 0)},
        {"all 0xFF", "", std::vector<uint8_t>(40000, 0xFF)},
        {"short packets", "coproc-kermit-maxl=20,coproc-kermit-maxlx=300", m4_image},
        {"one byte", "", std::vector<uint8_t>(1, 0x42)},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        si917_standin_config_reset();
        if(*c.faults) {
            faults(c.faults);
        }
        put("/ext/m4.rps", c.image);
        remove_folder(folder + "/coproc");
        run([&c](Storage*) {
            SlUpdater* updater = sl_updater_alloc();
            EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusOk)
                << si917_standin_journal();
            sl_updater_free(updater);
            // Confirms which check was really negotiated. A correct image alone would not show
            // whether the updater had fallen back to type 1.
            EXPECT_EQ(si917_standin_last_transfer().block_check, c.block_check) << si917_standin_journal();
        });
        EXPECT_TRUE(installed("m4-1.rps") == as_string(c.image));
    }
}

// The stand-in agrees to repeat counts unless told not to. Padding-like runs then take a small part of the
// line; without them every NUL is two characters and every 0xFF one, as before. The image arrives the same.
TEST_F(SlUpdaterTest, RepeatCountsFollowTheBootloader) {
    struct Case {
        const char* name;
        const char* faults;
        uint8_t fill;
        // The two bounds are line characters divided by image bytes. For 100000 bytes, 1.0 / 20
        // allows at most 5000 characters, while zeros without repeat counts must take 200000 to
        // 210000. The margin above the exact 2.0 or 1.0 leaves room for what is sent besides the
        // data, and a lower bound of 0 checks nothing.
        double most_characters_per_byte;
        double fewest_characters_per_byte;
    };
    const std::vector<Case> cases = {
        {"zeros", "", 0x00, 1.0 / 20, 0},
        {"0xFF", "", 0xFF, 1.0 / 20, 0},
        {"zeros, no repeat counts", "coproc-kermit-no-repeat", 0x00, 2.1, 2.0},
        {"0xFF, no repeat counts", "coproc-kermit-no-repeat", 0xFF, 1.1, 1.0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        si917_standin_config_reset();
        if(*c.faults) {
            faults(c.faults);
        }
        std::vector<uint8_t> image(100000, c.fill);
        // The run must end before this byte and start again after it, so a wrong count on either
        // side would shift or change the installed image.
        image[5000] = 'x'; // a run broken in the middle of a chunk
        put("/ext/m4.rps", image);
        remove_folder(folder + "/coproc");
        run([&c, &image](Storage*) {
            SlUpdater* updater = sl_updater_alloc();
            EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusOk)
                << si917_standin_journal();
            sl_updater_free(updater);
            const Si917StandinTransfer t = si917_standin_last_transfer();
            const double per_byte = (double)t.line_to_standin / (double)image.size();
            EXPECT_LE(per_byte, c.most_characters_per_byte);
            EXPECT_GE(per_byte, c.fewest_characters_per_byte);
        });
        EXPECT_TRUE(installed("m4-1.rps") == as_string(image));
    }
}

TEST_F(SlUpdaterTest, ThrottleSelectsTheRate) {
    struct Case {
        uint8_t throttle;
        const char* key;
        const char* rate;
    };
    for(const Case& c : {Case{2, "2", "230400"}, Case{5, "0", "9600"}}) {
        // At 9600 baud one packet must go out within the 3 s of the watchdog: a small image.
        put("/ext/m4.rps", test_pattern(1000, 5));
        FirmwareRun result = run([&c](Storage*) {
            SlUpdater* updater = sl_updater_alloc();
            EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, c.throttle), SlUpdaterStatusOk);
            sl_updater_free(updater);
            EXPECT_NE(si917_standin_journal().find(std::string(" rate ") + c.rate), std::string::npos);
        });
        EXPECT_TRUE(result.console_has(std::string("UART Baud Rate speed request sent: ") + c.key + "\r\n"));
        EXPECT_TRUE(result.console_has(std::string("BL baud rate set to ") + c.rate + "\r\n"));
    }
    // Throttle 6 is past the last rate and must stop the system. This calls storage_run directly
    // because run() treats a crash as a test failure.
    FirmwareRun refused = storage_run([](Storage*) {
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_run(updater, "/ext/m4.rps", false, 15, 6);
    });
    EXPECT_TRUE(refused.crashed);
}

TEST_F(SlUpdaterTest, ProgressOfUploadAndInstallWait) {
    // Longer than the 3 s of silence that come before the install wait, so progress is reported
    // during it, and shorter than the 18 s after which the updater would give up.
    faults("coproc-install-delay=6000");
    put("/ext/m4.rps", test_pattern(1000, 6));
    run([](Storage*) {
        progress.clear();
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_set_progress_callback(updater, on_progress, nullptr);
        EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusOk);
        sl_updater_free(updater);
        // Stops the body here when there are too few reports, since the checks below index the
        // first three directly.
        ASSERT_GE(progress.size(), 3u);
        // The one data packet: 1000 * 100 / 1001.
        EXPECT_EQ(progress[0].phase, SlUpdaterProgressPhaseUploading);
        // Integer division drops the fraction of 99.9, so the upload ends at 99 and not at 100.
        EXPECT_EQ(progress[0].percent, 99);
        EXPECT_EQ(progress[1].phase, SlUpdaterProgressPhaseAwaitingInstall);
        EXPECT_EQ(progress[1].percent, 0);
        // Nothing for the first three seconds of silence, then a rise over the 15 s install timeout
        // until the outcome arrives after 6 s.
        const uint32_t upload_done = progress[1].tick;
        EXPECT_GE(progress[2].tick - upload_done, 3000u);
        // The percentage may stay the same between two reports but must not fall. The last value
        // is kept for the check after the loop.
        uint8_t last = 0;
        for(size_t i = 2; i < progress.size(); i++) {
            EXPECT_EQ(progress[i].phase, SlUpdaterProgressPhaseAwaitingInstall);
            EXPECT_GE(progress[i].percent, last);
            last = progress[i].percent;
        }
        // The outcome comes 6 s after the upload and the rise starts after 3 s, which gives 3000 *
        // 100 / 15000 = 20, with 18 to 22 accepted.
        EXPECT_NEAR(last, 3000 * 100 / 15000, 2); // 3 of the 15 s had passed when the outcome came
    });
}

TEST_F(SlUpdaterTest, SilenceAfterTheUploadWaitsForTheInstallTimeout) {
    faults("coproc-silent=all,coproc-silent-at=install");
    put("/ext/m4.rps", m4_image);
    FirmwareRun result = run([](Storage*) {
        SlUpdater* updater = sl_updater_alloc();
        // Calls sl_updater_run directly, because update_image would retry twice more and put
        // further timeouts in the log.
        EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusFailure);
        sl_updater_free(updater);
    });
    EXPECT_TRUE(result.console_has("[I][SlUpdater] \e[0mSetting install timeout to 15 seconds\r\n"))
        << result.console;
    EXPECT_TRUE(result.console_has("[W][SlUpdater] \e[0mWatchdog expired\r\n")) << result.console;
    // From the upload's end: 3 s, then the 15 s of the install timeout.
    auto tick_of = [&](const std::string& text) {
        // Finds the first line holding the text, goes back to the line break before it and reads
        // the tick that opens the line; std::stoul stops at the first character that is not a
        // digit. The text must be in the log.
        const size_t at = result.console.find(text);
        const size_t line = result.console.rfind("\r\n", at);
        return std::stoul(result.console.substr(line == std::string::npos ? 0 : line + 2));
    };
    const unsigned long complete = tick_of("Kermit upload complete");
    EXPECT_NEAR((double)(tick_of("Setting install timeout") - complete), 3000, 10);
    // 3000 ms of silence plus 15000 ms of install timeout, counted from the same line as the check
    // above.
    EXPECT_NEAR((double)(tick_of("Watchdog expired") - complete), 18000, 10);
}

// Reset into the bootloader: boot-select low, reset low for 20 ms, boot-select held low 150 ms more; at the
// end a plain reset into the application.
TEST_F(SlUpdaterTest, ResetLinesAroundAnAttempt) {
    // With the bootloader silent in every session no dialogue reaches the journal, which leaves
    // the line changes and the starts they cause.
    faults("coproc-silent=all");
    put("/ext/m4.rps", m4_image);
    run([](Storage*) {
        SlUpdater* updater = sl_updater_alloc();
        EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusFailure);
        sl_updater_free(updater);
        // "<ms> <event>" lines.
        std::vector<std::pair<unsigned long, std::string>> events;
        std::istringstream in(si917_standin_journal());
        std::string line;
        while(std::getline(in, line)) {
            const size_t space = line.find(' ');
            // Splits at the first space only, as event names contain spaces: "1234 boot-select
            // low" becomes 1234 and "boot-select low".
            events.emplace_back(std::stoul(line.substr(0, space)), line.substr(space + 1));
        }
        std::string order;
        for(const auto& e : events) {
            order += e.second + ";";
        }
        EXPECT_EQ(order,
                  "boot-select low;reset;bootloader session 1;silent;boot-select high;reset;application;")
            << si917_standin_journal();
        // The order check above does not end the body when it fails, so the size is tested before
        // fixed positions are read.
        if(events.size() == 7) {
            // Reset is journalled when the line goes low and the session when it is released, so
            // their distance is the 20 ms pulse. Boot-select goes high at position 4, 150 ms after
            // that release, and positions 5 and 6 are the closing pulse that starts the
            // application.
            EXPECT_NEAR((double)(events[2].first - events[1].first), 20, 1);
            EXPECT_NEAR((double)(events[4].first - events[2].first), 150, 1);
            EXPECT_NEAR((double)(events[6].first - events[5].first), 20, 1);
        }
    });
}
