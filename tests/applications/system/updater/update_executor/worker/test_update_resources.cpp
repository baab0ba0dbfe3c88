// The resources group against archives it must refuse: every entry the extraction would refuse, and every
// entry that names a file of the running package, is found by the check before the cleanup, so the old
// resources stay; the entry types the extraction passes over do not fail the update.

#include "update_run.h"

#include "lib/toolbox/tar/tar_builder.h"

#include <algorithm>

using namespace update_run;

namespace {

const char* const kOldManifest = "D:keep\nF:00112233445566778899aabbccddeeff:1:keep/k\n";

class UpdateResources : public UpdateRun {
  protected:
    // Stages a package whose resources are `entries`, over a card that holds old resources.
    void stage_archive(const std::vector<tar_builder::Entry>& entries) {
        write_bytes(dir / "in/res.tar", tar_builder::archive(entries));
        build.resources_dir.clear();
        build.resources_tar = (dir / "in/res.tar").string();
        fs::remove_all(device);
        fs::create_directories(device);
        std::string error;
        ASSERT_TRUE(card_make(card(), CardLayout{}, &error)) << error;
        stage();
        ASSERT_TRUE(
            card_write_files(card(), {{"/ext/Manifest", text(kOldManifest)}, {"/ext/keep/k", text("k")}}));
    }
    // What update-pack verify says of the staged package.
    PackageVerdict verify() {
        PackageVerify v;
        v.manifest_path = (dir / "pkg").string();
        return package_verify(v);
    }
};

} // namespace

TEST_F(UpdateResources, AnArchiveTheExtractionWouldRefuseRemovesNothing) {
    const std::string long_name = std::string(120, 'L') + ".txt";
    struct Case {
        const char* what;
        tar_builder::Entry entry;
    };
    const Case cases[] = {
        {"parent part", {.name = "../x", .data = "x"}},
        {"climbs out from a folder", {.name = "a/../../x", .data = "x"}},
        {"absolute name", {.name = "/x", .data = "x"}},
        {"dots and a space", {.name = ".. /x", .data = "x"}},
        {"absolute folder", {.name = "/abs/", .type = '5'}},
        {"PAX extended header",
         {.name = "PaxHeaders/x", .data = "132 path=" + long_name + "\n", .type = 'x'}},
        {"GNU long name", {.name = "././@LongLink", .data = long_name, .type = 'L', .gnu = true}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Harmless entries before and after: the refused one is in the middle of the archive.
        stage_archive({{.name = "first.txt", .data = "1"}, c.entry, {.name = "last.txt", .data = "2"}});
        const auto card_before = card_files(card());
        FirmwareRun r = run();
        EXPECT_EQ(r.exit, KernExitNone) << r.console;
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().status, "SD unpack error\n#[11-0]") << r.console;
        // Neither cleanup stage ran, and the card is as it was: the old resources are all there.
        const std::vector<int> entered = stages();
        EXPECT_EQ(
            std::count(entered.begin(), entered.end(), (int)UpdateExecutorTaskStageResourcesFileCleanup), 0);
        EXPECT_TRUE(card_files(card()) == card_before) << r.console;
        EXPECT_EQ(verify().text, "SD unpack error\n#[11-0]");
    }
}

TEST_F(UpdateResources, LinksDevicesAndFifosArePassedOverAndTheUpdateCompletes) {
    stage_archive({{.name = "Manifest", .data = "D:fonts\n"},
                   {.name = "fonts/", .type = '5'},
                   {.name = "fonts/a.font", .data = "fontA"},
                   {.name = "hard", .type = '1', .linkname = "fonts/a.font"},
                   {.name = "soft", .type = '2', .linkname = "../../outside"},
                   {.name = "chr", .type = '3'},
                   {.name = "blk", .type = '4'},
                   {.name = "fifo", .type = '6'},
                   {.name = "./", .type = '5'},
                   {.name = "./b.txt", .data = "bee"}});
    FirmwareRun r = run();
    EXPECT_EQ(r.exit, KernExitReset) << r.console;
    EXPECT_EQ(card_read_file(card(), "/ext/fonts/a.font"), text("fontA"));
    EXPECT_EQ(card_read_file(card(), "/ext/b.txt"), text("bee"));
    EXPECT_EQ(card_read_file(card(), "/ext/keep/k"), std::nullopt) << "the old resources went first";
    for(const char* name : {"/ext/hard", "/ext/soft", "/ext/chr", "/ext/blk", "/ext/fifo"}) {
        EXPECT_EQ(card_read_file(card(), name), std::nullopt) << name;
    }
    EXPECT_TRUE(verify().ok);
}

// An entry that names a file of the running package is refused before the cleanup: two of them are open
// while the archive is extracted (the archive itself, and the DFU file the firmware stages leave open), and
// writing either would have to wait for a close that never comes. Names are compared as the card's file
// system compares them.
TEST_F(UpdateResources, AnEntryNamingAFileOfTheRunningPackageIsRefusedBeforeTheCleanup) {
    with_firmware(9000);
    const char* const names[] = {
        "update/test/" PACKAGE_RESOURCES, "update/test/" PACKAGE_DFU,
        "UPDATE/Test/Firmware.DFU",       "./update/test/" PACKAGE_MANIFEST,
        "update/test/" PACKAGE_STAGE,     "update/test/" PACKAGE_RESOURCES "/below",
    };
    for(const char* name : names) {
        SCOPED_TRACE(name);
        stage_archive({{.name = "first.txt", .data = "1"}, {.name = name, .data = "overwrite"}});
        const auto card_before = card_files(card());
        // Bounded: the old extraction waited here until the run's time limit.
        FirmwareRun r = run(nullptr, false, 120000);
        EXPECT_EQ(r.exit, KernExitNone) << r.console;
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().status, "SD unpack error\n#[11-0]") << r.console;
        EXPECT_TRUE(card_files(card()) == card_before) << r.console;
    }
}
