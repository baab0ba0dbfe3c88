// updater-sweep's co-processor kinds and lists of plans on a small device: power cuts in the uploads by
// packet and by time, line faults over seeds, a list of plans with a plan that cannot run; the verdict on
// how a case's runs ended; the case lists built from a complete run's figures.

#include "sweep_judge.h"
#include "sweep_list.h"
#include "sweep_tool.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using UpdaterSweepFaultsTest = SweepToolTest;

// Puts each reason on its own line, so a test can search the joined text for a phrase or print it
// whole. An empty list gives "", which the verdict test compares against directly.
std::string reasons_of(const std::vector<std::string>& failures) {
    std::string text;
    for(const std::string& f : failures) {
        text += f + "\n";
    }
    return text;
}

TEST_F(UpdaterSweepFaultsTest, CoprocCutsByPacketAndByTimeConvergeAndLandInTheUploads) {
    const std::string work = "work";
    // This run has to come first and succeed: it leaves the run.err that is read next, and every
    // window and bound below is worked out from those figures.
    ASSERT_EQ(sweep("--kind coproc-power-cut --case 1").status, 0); // the reference run
    const std::string figures = slurp(*root + "/" + work + "/reference/run.err");
    // The uploads' windows as updater-sim's figures give them, read here on their own.
    SimRun reference;
    // Only the standard error text is filled in, because the stage times are read out of it.
    reference.err = figures;
    // Starts and durations are in seconds, so an upload ends at its start plus its duration. The
    // sweep's points by time are whole milliseconds, hence the factors of 1000 below.
    double radio_start = 0, radio_s = 0, fw_start = 0, fw_s = 0;
    ASSERT_TRUE(reference.stage_time("Writing 917 Radio FW", &radio_start, &radio_s)) << figures;
    ASSERT_TRUE(reference.stage_time("Writing 917 FW", &fw_start, &fw_s)) << figures;
    // The find is asserted before sscanf uses it as an offset, since npos added to c_str() would
    // point outside the text. All three numbers must match, though only the packet count is used
    // afterwards.
    unsigned long long flash = 0, card = 0, packets = 0;
    ASSERT_NE(figures.find("updater-sim: models: "), std::string::npos) << figures;
    ASSERT_EQ(
        sscanf(figures.c_str() + figures.find("updater-sim: models: "),
               "updater-sim: models: %llu flash operations, %llu card blocks written, %llu co-processor "
               "packets",
               &flash, &card, &packets),
        3)
        << figures;
    // Send-Init, file header, data, end of file and break: at least five packets in each upload.
    ASSERT_GE(packets, 10u);
    // A moment 50 ms into the radio stack's upload: a start of 4.5 s gives 4550. It only serves as
    // a cut inside the upload as long as the upload lasts longer than that.
    const uint64_t radio_ms = (uint64_t)(radio_start * 1000) + 50;
    struct Case {
        const char* by;
        // The status tells the two ways of cutting apart: a cut at a packet ends the run with 5, a
        // stop at a moment with 7. The verdict test further down holds the judge to the same pair.
        int cut_status;
        const char* prefix;
        // Both ends are inclusive, and the unit follows the way of cutting: packet numbers counted
        // from 1, or milliseconds of simulated time.
        uint64_t first, last; // where the points may lie
        uint64_t in_radio;    // a point inside the radio stack's upload
    };
    // Packet 3 lies in the radio stack's upload because that upload comes first and has at least
    // five packets. The range by time runs from the start of the first upload to the end of the
    // second, so it also spans the install between them; the loop rules that gap out separately.
    const Case cases[] = {
        {"packets", 5, "coproc-power-cut=", 1, packets, 3},
        {"time", 7, "coproc-power-cut@", (uint64_t)(radio_start * 1000), (uint64_t)((fw_start + fw_s) * 1000),
         radio_ms},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.by);
        // Each way of cutting gets its own results file, so the count of three below covers only
        // the cases sampled in this pass.
        const std::string json = *root + "/coproc-" + c.by + ".jsonl";
        const ToolRun run = sweep(std::string("--kind coproc-power-cut --by ") + c.by +
                                  " --sample 3 --seed 4 --json '" + json + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<SweepResult> results = results_of(json);
        ASSERT_EQ(results.size(), 3u);
        for(const SweepResult& r : results) {
            EXPECT_EQ(r.kind, SweepKindCoprocPowerCut);
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the name begins with the prefix.
            EXPECT_EQ(r.name.rfind(c.prefix, 0), 0u) << r.name;
            EXPECT_EQ(r.cut_status, c.cut_status) << r.name;
            EXPECT_EQ(r.completion_status, 0) << r.name;
            EXPECT_TRUE(r.failures.empty()) << r.name << ": " << reasons_of(r.failures);
            EXPECT_GE(r.point, c.first);
            EXPECT_LE(r.point, c.last);
            // No point between the uploads, where the radio stack is installed.
            EXPECT_FALSE(std::string(c.by) == "time" &&
                         r.point >= (uint64_t)((radio_start + radio_s) * 1000) &&
                         r.point < (uint64_t)(fw_start * 1000))
                << r.point;
        }
        // A cut inside the radio stack's upload without the power-on after it: the upload never finished.
        const std::string at = std::to_string(c.in_radio);
        // The case is named by its point, in the unit of --by, and the same number tells
        // --skip-completion which case goes without its power-on.
        const ToolRun cut = sweep(std::string("--kind coproc-power-cut --by ") + c.by + " --case " + at +
                                  " --skip-completion " + at);
        // Failure is the wanted outcome here. It shows that the judge notices a half-finished
        // update, so the passes above depend on the power-on really completing it.
        ASSERT_EQ(cut.status, 1) << cut.err;
        SweepResult r;
        ASSERT_TRUE(sweep_result_parse(lines_of(cut.out).at(0), &r)) << cut.out;
        EXPECT_EQ(r.cut_status, c.cut_status);
        const std::string reasons = reasons_of(r.failures);
        EXPECT_NE(reasons.find("coproc/nwp-0.rps is missing"), std::string::npos) << reasons;
        // Together these two checks bracket the cut: the co-processor update had been announced,
        // and the later stage had not been reached.
        EXPECT_NE(slurp(r.logs + "/cut.out").find("Starting 917 NWP update"), std::string::npos);
        EXPECT_EQ(slurp(r.logs + "/cut.out").find("Stage 6,"), std::string::npos) << "cut after the upload";
    }
}

TEST_F(UpdaterSweepFaultsTest, LineFaultsCompleteOrFailOnTheUpdatesOwnErrorThenConverge) {
    struct Case {
        const char* rate;
        bool fails; // every seed ends the first run on the update's own error
    };
    // At the lower rate the stand-in's Kermit receiver asks again for what the line damaged; at the
    // higher one the radio stack's upload fails all three attempts.
    for(const Case& c : {Case{"0.0001", false}, Case{"0.001", true}}) {
        SCOPED_TRACE(c.rate);
        const std::string json = *root + "/line-" + c.rate + ".jsonl";
        const ToolRun run =
            sweep(std::string("--kind line-faults --rate ") + c.rate + " --seeds 3 --json '" + json + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<SweepResult> results = results_of(json);
        ASSERT_EQ(results.size(), 3u);
        // Seeds count from 1 and results from 0, so the file must hold the cases in seed order.
        // The size check above keeps the index in range.
        for(uint64_t seed = 1; seed <= 3; seed++) {
            const SweepResult& r = results[seed - 1];
            EXPECT_EQ(r.kind, SweepKindLineFaults);
            EXPECT_EQ(r.point, seed);
            // One rate is used for all three faults and the seed comes last, for example
            // coproc-drop=0.001,coproc-corrupt=0.001,coproc-dup=0.001,coproc-seed=2.
            EXPECT_EQ(r.name, std::string("coproc-drop=") + c.rate + ",coproc-corrupt=" + c.rate +
                                  ",coproc-dup=" + c.rate + ",coproc-seed=" + std::to_string(seed));
            EXPECT_TRUE(r.failures.empty()) << reasons_of(r.failures);
            // A first run that ends on the update's error has status 1 and is followed by a
            // power-on that must finish with 0. A first run that completes needs no power-on,
            // which is recorded as -1.
            EXPECT_EQ(r.cut_status, c.fails ? 1 : 0);
            EXPECT_EQ(r.completion_status, c.fails ? 0 : -1);
            // At the lower rate the prefix is "", which matches any text, so this line proves
            // nothing there; the emptiness check after it does that work.
            EXPECT_EQ(r.error.rfind(c.fails ? "NWP write error\n#[5-" : "", 0), 0u) << r.error;
            EXPECT_EQ(r.error.empty(), !c.fails) << r.error;
        }
        // A case that ended on the update's own error still counts as passed, provided it
        // converged afterwards, so both rates report three passes and differ only in the last
        // count.
        EXPECT_NE(run.err.find(c.fails ? "3 passed, 0 failed; 3 ended on the update's own error"
                                       : "3 passed, 0 failed; 0 ended on the update's own error"),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(UpdaterSweepFaultsTest, EachLineOfAListOfPlansIsACase) {
    const std::string plans = *root + "/plans.txt", json = *root + "/plans.jsonl";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the sweep reads it. Of the six lines, the comment and the blank one give no case,
    // which leaves four.
    std::ofstream(plans) << "# power cuts and a co-processor that falls silent\n"
                            "\n"
                            "flash-power-cut=2   # the first burst\n"
                            "coproc-silent=all,coproc-silent-at=kermit\n"
                            "   coproc-silent=1 coproc-silent-at=kermit\n"
                            "no-such-fault=1\n";
    const ToolRun run = sweep("--plans '" + plans + "' --json '" + json + "'");
    // One failing case makes the whole sweep end with 1, but it does not stop the list: all four
    // results are still written.
    ASSERT_EQ(run.status, 1) << run.err;
    const std::vector<SweepResult> results = results_of(json);
    ASSERT_EQ(results.size(), 4u);
    struct Expected {
        const char* name;
        int cut_status, completion_status;
        bool passes;
    };
    const Expected expected[] = {
        {"flash-power-cut=2", 5, 0, true},
        // Three attempts, then the radio stack's error; the power-on after it completes the update.
        {"coproc-silent=all,coproc-silent-at=kermit", 1, 0, true},
        // Two plans on one line: the first session falls silent, the retry completes.
        {"coproc-silent=1 coproc-silent-at=kermit", 0, -1, true},
        {"no-such-fault=1", 64, 0, false},
    };
    for(size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(expected[i].name);
        const SweepResult& r = results[i];
        EXPECT_EQ(r.kind, SweepKindPlans);
        // The point counts plans, not lines of the file: flash-power-cut=2 stands on the third
        // line and is case 1. The names likewise come without the indent and the trailing comment.
        EXPECT_EQ(r.point, i + 1);
        EXPECT_EQ(r.name, expected[i].name);
        EXPECT_EQ(r.cut_status, expected[i].cut_status);
        EXPECT_EQ(r.completion_status, expected[i].completion_status);
        EXPECT_EQ(r.failures.empty(), expected[i].passes) << reasons_of(r.failures);
    }
    EXPECT_EQ(results[1].error.rfind("NWP write error\n#[5-", 0), 0u) << results[1].error;
    EXPECT_NE(reasons_of(results[3].failures).find("the run with the plan ended with status 64"),
              std::string::npos)
        << reasons_of(results[3].failures);
    EXPECT_NE(run.err.find("no-such-fault=1 FAILED"), std::string::npos) << run.err;

    // The reproduce command runs the plan of its line alone.
    const ToolRun alone = shell(results[1].reproduce);
    // The list as a whole ended with 1 because of its last plan, so a 0 here also shows that the
    // other plans were left out.
    ASSERT_EQ(alone.status, 0) << alone.err;
    SweepResult again;
    ASSERT_TRUE(sweep_result_parse(lines_of(alone.out).at(0), &again)) << alone.out;
    EXPECT_EQ(again.name, results[1].name);
    EXPECT_EQ(again.error, results[1].error);

    // A plan changed in place is a new case; the others were judged.
    std::ofstream(plans) << "flash-power-cut=2\ncoproc-silent=all,coproc-silent-at=kermit\n"
                            "coproc-silent=1 coproc-silent-at=kermit\ncard-power-cut=1\n";
    const ToolRun edited = sweep("--plans '" + plans + "' --json '" + json + "'");
    ASSERT_EQ(edited.status, 0) << edited.err;
    // The first three plans keep their numbers and text although the comment and blank line above
    // them are gone, so their verdicts are reused. Case 4 keeps its number but has a different
    // plan, so it runs, and its old failure no longer counts.
    EXPECT_NE(edited.err.find("4 cases (3 judged earlier), 4 passed, 0 failed"), std::string::npos)
        << edited.err;
    EXPECT_EQ(results_of(json).at(3).name, "card-power-cut=1");
    EXPECT_EQ(results_of(json).at(3).cut_status, 5);
}

// Needs no simulator: the judge is handed made-up statuses and error texts, so outcomes that are
// hard to provoke, such as a crash or a stall, can be checked too.
TEST(UpdaterSweepVerdict, HowTheRunsOfACaseEnded) {
    SweepCase packet, moment, line, plan;
    packet.kind = SweepKindCoprocPowerCut;
    moment.kind = SweepKindCoprocPowerCut;
    moment.by_time = true;
    line.kind = SweepKindLineFaults;
    plan.kind = SweepKindPlans;
    struct Case {
        const char* name;
        // A reference to one of the four cases above, which must therefore outlive the table; a
        // temporary would leave it dangling.
        const SweepCase& c;
        int fault_status;
        const char* error;
        int completion_status;
        const char* expected; // "" passes
    };
    // What counts as a good ending depends on the kind. A cut must end with exactly its own
    // status, line faults may end with 0 or with 1 plus a co-processor error, and a plan may also
    // cut the power or fail in another stage. A completion status of -1 means that no power-on
    // followed.
    const Case cases[] = {
        {"a packet cut", packet, 5, "", 0, ""},
        {"a packet cut that never came", packet, 0, "", -1, "the interrupted run ended with status 0, not 5"},
        {"a moment cut", moment, 7, "", 0, ""},
        {"a moment cut that powered off", moment, 5, "", 0, "ended with status 5, not 7"},
        {"a cut the power-on does not complete", packet, 5, "", 1,
         "the power-on after it ended with status 1"},
        {"line faults, completed", line, 0, "", -1, ""},
        {"line faults, the update's error", line, 1, "917 FW write error\n#[7-40]", 0, ""},
        {"line faults, an error outside the co-processor", line, 1, "DFU file layout error\n#[2-10]", 0,
         "failed outside the co-processor's stages: DFU file layout error"},
        {"line faults, a crash", line, 2, "", 0, "the run under line faults ended with status 2"},
        {"line faults, a stall", line, 8, "", 0, "ended with status 8"},
        {"line faults, not converging", line, 1, "NWP write error\n#[5-0]", 1,
         "the power-on after it ended with status 1"},
        {"status 1 without the error line", line, 1, "", 0, "the run failed without the update's error"},
        {"a plan that cuts the power", plan, 5, "", 0, ""},
        {"a plan that fails the update", plan, 1, "Flash write error\n#[3-10]", 0, ""},
        {"a plan that crashes", plan, 3, "", 0, "the run with the plan ended with status 3"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SweepRuns runs;
        runs.fault_status = c.fault_status;
        // Any text will do for the last lines, since none of the expected reasons quotes them.
        runs.fault_last = "the last line";
        runs.error = c.error;
        runs.completion_status = c.completion_status;
        runs.completion_last = "the last line";
        const std::string reasons = reasons_of(sweep_judge_runs(c.c, runs));
        // The empty case needs its own branch: searching for "" succeeds in any text, so a case
        // meant to pass would be accepted whatever reasons the judge gave.
        if(*c.expected == 0) {
            EXPECT_EQ(reasons, "");
        } else {
            EXPECT_NE(reasons.find(c.expected), std::string::npos) << reasons;
        }
    }
    // The error the run ended on, as updater-sim reports it last.
    EXPECT_EQ(sweep_update_error("peak heap use: ...\nupdater-sim: models: 1 flash operations\n"
                                 "updater-sim: the run ended: the update failed: NWP write error\n#[5-0]\n"),
              "NWP write error\n#[5-0]");
    // A run that ended by losing power has no update error, so the result is empty even though the
    // line starts the same way.
    EXPECT_EQ(sweep_update_error("updater-sim: the run ended: powered off\n"), "");
}

TEST(UpdaterSweepList, CasesOfEachKindFromARunsFigures) {
    // The end of a complete run's standard error; the installs and the figures' own columns do not count.
    const std::string err =
        "stage                        starts at   simulated\n"
        "Writing flash                0.678 s     3.072 s     3.004 s\n"
        "Writing 917 Radio FW         3.867 s     0.010 s     0.008 s\n"
        "Installing 917 Radio FW      3.877 s     2.031 s     2.000 s\n"
        "Writing 917 FW               5.908 s     0.004 s     0.003 s\n"
        "Installing 917 FW            5.912 s     2.136 s     2.009 s\n"
        "simulation speed: 8.5 s simulated in 0.1 s of wall time\n"
        "updater-sim: models: 321 flash operations, 99 card blocks written, 12 co-processor "
        "packets\n";
    SweepTotals totals;
    ASSERT_TRUE(sweep_totals_parse(err, &totals));
    EXPECT_EQ(totals.flash_operations, 321u);
    EXPECT_EQ(totals.card_blocks_written, 99u);
    EXPECT_EQ(totals.coproc_packets, 12u);
    EXPECT_DOUBLE_EQ(totals.simulated_s, 8.5);
    // A text without the counts line is refused as a whole. The same totals were passed to this
    // failing call, so they are parsed afresh before any list is built on them.
    EXPECT_FALSE(sweep_totals_parse("simulation speed: 8.5 s simulated\n", &totals)) << "no counts";

    SweepListOptions options;
    options.kind = SweepKindCoprocPowerCut;
    options.by_time = true;
    // 10 ms of the radio stack's upload, then 4 of the firmware's, one case each.
    ASSERT_TRUE(sweep_totals_parse(err, &totals));
    // One case per millisecond: 0.010 s and 0.004 s of upload give 10 + 4 = 14.
    ASSERT_EQ(sweep_list_size(options, totals), 14u);
    // The indexes count from 1 and sit at both edges of each upload. Index 10 is 3867 + 9 = 3876,
    // the last millisecond of the first; index 11 jumps over the install to 5908; index 14 is 5908
    // + 3 = 5911.
    const uint64_t index[] = {1, 10, 11, 14};
    const uint64_t ms[] = {3867, 3876, 5908, 5911};
    for(size_t i = 0; i < 4; i++) {
        EXPECT_EQ(sweep_list_point(options, totals, index[i]), ms[i]) << index[i];
    }
    struct Case {
        SweepKind kind;
        bool by_time;
        // The point is what identifies a case, not its index in the list: the cut by time at 5908
        // is the eleventh of its 14.
        uint64_t size, point;
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {SweepKindFlashPowerCut, false, 321, 17, "flash-power-cut=17", {"--fault", "flash-power-cut=17"}},
        {SweepKindCardPowerCut, false, 99, 99, "card-power-cut=99", {"--fault", "card-power-cut=99"}},
        {SweepKindCoprocPowerCut, false, 12, 3, "coproc-power-cut=3", {"--fault", "coproc-power-cut=3"}},
        {SweepKindCoprocPowerCut, true, 14, 5908, "coproc-power-cut@5.908s", {"--until", "5.908"}},
        {SweepKindLineFaults,
         false,
         7,
         7,
         "coproc-drop=0.001,coproc-corrupt=0.001,coproc-dup=0.001,coproc-seed=7",
         {"--fault", "coproc-drop=0.001,coproc-corrupt=0.001,coproc-dup=0.001,coproc-seed=7"}},
        {SweepKindPlans,
         false,
         2,
         2,
         "card-power-cut=5 coproc-drop=0.1",
         {"--fault", "card-power-cut=5", "--fault", "coproc-drop=0.1"}},
    };
    // Options for every kind are set at once, and the kind decides which of them count: 7 seeds
    // for line faults, 2 plans for the list of plans, and the run's totals for the power cuts.
    options.rate = "0.001";
    options.seeds = 7;
    options.plans = {{"flash-power-cut=1"}, {"card-power-cut=5", "coproc-drop=0.1"}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.kind = c.kind;
        options.by_time = c.by_time;
        EXPECT_EQ(sweep_list_size(options, totals), c.size);
        SweepCase got;
        std::string error;
        // The totals are not passed here, so the case is built from the options and the point
        // alone: 5908 ms becomes "5.908" for --until. A line with two plans gives one --fault for
        // each, while the name joins them with a space.
        ASSERT_TRUE(sweep_list_case(options, c.point, &got, &error)) << error;
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.point, c.point);
        EXPECT_EQ(got.by_time, c.by_time);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.args, c.args);
    }
    options.kind = SweepKindPlans;
    SweepCase none;
    std::string error;
    // Two plans are still set, so 3 is the first number past the end. It has to be refused with a
    // message rather than read beyond the list.
    EXPECT_FALSE(sweep_list_case(options, 3, &none, &error));
    EXPECT_EQ(error, "the list holds 2 plans, not 3");
}

TEST(UpdaterSweepList, PlansFileLinesCommentsAndBlanks) {
    const std::string dir = make_temp_folder("sweep-plans");
    const std::string path = dir + "/plans.txt";
    // Covers spaces around a plan, a tab between two plans, a comment after them, a commented-out
    // plan and a last line without a newline.
    std::ofstream(path)
        << "# header\n\n  flash-power-cut=3  \ncard-power-cut=1\tcoproc-drop=0.5 # two\n#x=1\n"
           "coproc-seed=2";
    std::vector<std::vector<std::string>> plans;
    std::string error;
    ASSERT_TRUE(sweep_plans_read(path, &plans, &error)) << error;
    EXPECT_EQ(plans, (std::vector<std::vector<std::string>>{
                         {"flash-power-cut=3"}, {"card-power-cut=1", "coproc-drop=0.5"}, {"coproc-seed=2"}}));
    // Opening the file again truncates it, so none of the earlier plans remain.
    std::ofstream(path) << "# nothing but comments\n\n";
    // A file without plans is an error rather than an empty list, so a sweep cannot pass by having
    // run nothing.
    EXPECT_FALSE(sweep_plans_read(path, &plans, &error));
    EXPECT_NE(error.find("hold no plan"), std::string::npos) << error;
    EXPECT_FALSE(sweep_plans_read(dir + "/missing.txt", &plans, &error));
    remove_folder(dir);
}

} // namespace
