// The sdcard command line: the layout it makes, copies both ways, and its answers to mistakes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// What one run of the tool left behind. The status is its exit code, or -1 when it did not exit
// normally, for example when a signal ended it.
struct Result {
    int status;
    std::string out; // standard output
    std::string err; // standard error
};

// Gives each test a fresh folder and a path for a card image in it. The image itself does not
// exist until the test runs mkimage.
class SdcardCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "sdcard-cli-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir = tmpl;
        image = dir + "/card.img";
    }
    void TearDown() override {
        fs::remove_all(dir);
    }
    // Runs the tool through the shell. The arguments are pasted in as they are, so a caller quotes
    // its own paths. popen hands back a single stream, hence standard error goes to a file that is
    // read afterwards.
    Result run(const std::string& args) {
        std::string err_file = dir + "/stderr.txt";
        std::string cmd = std::string("'") + SDCARD_EXE + "' " + args + " 2>'" + err_file + "'";
        FILE* p = popen(cmd.c_str(), "r");
        Result r;
        char buf[4096];
        size_t n;
        // Appending by length keeps null bytes, which the output of cat may contain.
        while((n = fread(buf, 1, sizeof(buf), p)) > 0) {
            r.out.append(buf, n);
        }
        // Waits for the tool to end, so the error file is complete when it is read below.
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = slurp(err_file);
        return r;
    }
    // Returns an empty string both for an empty file and for one that cannot be opened. A test
    // that cares about the difference has to check that the file exists.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Writes a file below the test folder, makes the folders leading to it and replaces earlier
    // contents.
    void put(const std::string& rel, const std::string& data) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        std::ofstream(dir + "/" + rel, std::ios::binary) << data;
    }
    std::string dir, image;
};

TEST_F(SdcardCli, MakesTheDeviceLayoutAsASparseFile) {
    Result r = run("mkimage '" + image + "' --size 300M");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(300u << 20, fs::file_size(image));
    r = run("info '" + image + "'");
    ASSERT_EQ(0, r.status) << r.err;
    // Neither a backup size nor a format is given, so these are the defaults: 524288 sectors of
    // 512 bytes are 256 MiB, which leaves the rest of the 300 MiB for /ext.
    EXPECT_NE(std::string::npos, r.out.find("partition 1: start 2048, 524288 sectors (256 MiB), type 0x07"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("/bkp: exFAT")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("/ext: exFAT")) << r.out;
    struct stat st;
    ASSERT_EQ(0, stat(image.c_str(), &st));
    // st_blocks counts units of 512 bytes really allocated, whatever the file size says. Under 4
    // MiB may be in use for an image of 300 MiB.
    EXPECT_LT((uint64_t)st.st_blocks * 512, 4u << 20); // holes stay holes
    r = run("ls '" + image + "' /");
    EXPECT_EQ(0, r.status);
    // The space before and the line end after pin the whole name, so a longer name that merely
    // contains it would not match.
    EXPECT_NE(std::string::npos, r.out.find(" bkp\n"));
    EXPECT_NE(std::string::npos, r.out.find(" ext\n"));
}

TEST_F(SdcardCli, CopiesInAndOutWithFoldersAndOverwrites) {
    ASSERT_EQ(0, run("mkimage '" + image + "' --size 24M --backup 8M --fat").status);
    put("in/top.txt", "top");
    // The space in the name tests paths that need quoting. 70000 bytes are 136 full sectors and
    // 368 bytes more, so the last sector is partly filled.
    put("in/sub/inner file.bin", std::string(70000, 'q'));
    put("in/sub/deeper/empty", "");
    // A folder with nothing in it has to survive the trip in both directions, as checked further
    // down.
    fs::create_directories(dir + "/in/void");
    // The target is an existing folder, so the source arrives under its own name, as /ext/in.
    Result r = run("cp '" + dir + "/in' '" + image + ":/ext/'");
    ASSERT_EQ(0, r.status) << r.err;
    r = run("ls '" + image + "' /ext/in");
    // The size column shows the 3 bytes of "top". Folders have a dash there, as the check for the
    // "d" line expects.
    EXPECT_NE(std::string::npos, r.out.find("-            3 "));
    EXPECT_NE(std::string::npos, r.out.find(" top.txt\n"));
    EXPECT_NE(std::string::npos, r.out.find("d            - "));
    r = run("ls '" + image + "' /ext/in/top.txt"); // a file lists itself
    EXPECT_NE(std::string::npos, r.out.find(" top.txt\n"));
    put("other.txt", "replaced");
    // The target is an existing file this time, so its contents are replaced: 3 bytes become 8.
    ASSERT_EQ(0, run("cp '" + dir + "/other.txt' '" + image + ":/ext/in/top.txt'").status);
    EXPECT_EQ("replaced", run("cat '" + image + "' /ext/in/top.txt").out);
    // The host folder "out" does not exist yet, so the copy becomes that folder and its files lie
    // in out/ directly, not in out/in/.
    ASSERT_EQ(0, run("cp '" + image + ":/ext/in' '" + dir + "/out'").status);
    EXPECT_EQ("replaced", slurp(dir + "/out/top.txt"));
    EXPECT_EQ(std::string(70000, 'q'), slurp(dir + "/out/sub/inner file.bin"));
    // Checked by type, because slurp would return the same empty string for a missing file.
    EXPECT_TRUE(fs::is_regular_file(dir + "/out/sub/deeper/empty"));
    EXPECT_TRUE(fs::is_directory(dir + "/out/void"));
    // several sources into a folder, and a copy between the two partitions of one image
    ASSERT_EQ(0, run("mkdir -p '" + image + "' /bkp/a/b").status);
    // One source comes from the host and one from the image's other volume, in a single command.
    ASSERT_EQ(
        0, run("cp '" + dir + "/other.txt' '" + image + ":/ext/in/top.txt' '" + image + ":/bkp/a/b'").status);
    r = run("ls '" + image + "' /bkp/a/b");
    EXPECT_NE(std::string::npos, r.out.find(" other.txt\n"));
    EXPECT_NE(std::string::npos, r.out.find(" top.txt\n"));
    // removal
    r = run("rm '" + image + "' /ext/in");
    // Without -r a folder is refused, and the recursive removal after it shows that the folder was
    // still there.
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("is a folder (use -r)")) << r.err;
    ASSERT_EQ(0, run("rm -r '" + image + "' /ext/in").status);
    // Listing an empty volume prints nothing at all.
    EXPECT_EQ("", run("ls '" + image + "' /ext").out);
}

TEST_F(SdcardCli, MistakesGiveAMessageAndAnExitStatus) {
    ASSERT_EQ(0, run("mkimage '" + image + "' --size 24M --backup 8M").status);
    put("a.txt", "a");
    put("in/c.txt", "c");
    // Gives the cases below an existing file of one byte, to be named wrongly as a folder and to
    // be copied out.
    ASSERT_EQ(0, run("cp '" + dir + "/a.txt' '" + image + ":/ext/b.txt'").status);
    const std::string image_side = "/ext/missingdir/";
    // Status 64 stands for a command line that makes no sense, 1 for a sensible request that
    // failed. The path /extra is listed because it begins with the letters of /ext and must still
    // be refused: the first part of a path has to match as a whole.
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"", 64, "sdcard: no command (try 'sdcard --help')\n"},
        {"frobnicate x", 64, "unknown command frobnicate"},
        {"mkimage x.img", 64, "--size"},
        {"mkimage '" + dir + "/s.img' --size 10M", 1, "leaves no room for /ext"},
        {"ls '" + dir + "/none.img' /ext", 1, "cannot open image"},
        {"ls '" + image + "' /data", 64, "image paths start with /bkp or /ext"},
        {"ls '" + image + "' /extra", 64, "image paths start with /bkp or /ext"},
        {"cat '" + image + "' /ext/missing.txt", 1, "no such file or folder (FR_NO_FILE)"},
        {"ls '" + image + "' /ext/missing/deeper", 1, "FR_NO_PATH"},
        {"cp '" + dir + "/x' '" + dir + "/y'", 64, "IMAGE:/bkp/... or IMAGE:/ext/..."},
        {"cp '" + dir + "/nothing' '" + image + ":/ext/'", 1, "no such file or folder"},
        // A trailing slash names a folder that must be there, on either side.
        {"cp '" + dir + "/a.txt' '" + image + ":/ext/missingdir/'", 1, image_side + ": no such folder"},
        {"cp '" + dir + "/a.txt' '" + image + ":/ext/b.txt/'", 1, "/ext/b.txt/: not a folder"},
        {"cp '" + dir + "/in' '" + image + ":/ext/missingdir/'", 1, image_side + ": no such folder"},
        {"cp '" + image + ":/ext/b.txt' '" + dir + "/missingdir/'", 1, dir + "/missingdir/: no such folder"},
        {"mkdir '" + image + "' /ext/a/b", 1, "FR_NO_PATH"},
        {"mkdir '" + image + "' '/ext/bad*name'", 1, "invalid name"},
        {"label '" + image + "' /ext 'much too long label'", 1, "FR_INVALID_NAME"},
    };
    for(const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.err;
        // The message may stand anywhere in the error output, so a case needs to give only the
        // telling part.
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << "\n" << r.err;
    }
    EXPECT_EQ(0, run("--help").status);
    // The refused copies made nothing.
    EXPECT_EQ(1, run("ls '" + image + "' /ext/missingdir").status);
    // Still one byte long: the copy onto "b.txt/" did not touch the file.
    EXPECT_NE(std::string::npos, run("ls '" + image + "' /ext/b.txt").out.find("-            1 "));
    EXPECT_FALSE(fs::exists(dir + "/missingdir"));
}

// The sectors `where` names, read straight from the image, hold the file's bytes in order, on both kinds of
// volume; the numbers count from the image's first sector (past /bkp), as the card model numbers blocks.
TEST_F(SdcardCli, WhereNamesTheImageSectorsThatHoldAFile) {
    // The second pass finds the image full of the first pass's files, and mkimage would refuse to
    // replace it without --force.
    for(const char* format : {"--exfat", "--fat"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(0, run("mkimage '" + image + "' --size 24M --backup 8M --force " + format).status);
        std::string data;
        // Multiples of 7919 joined by commas, "0,7919,15838,...". The text keeps changing, so
        // sectors read in the wrong order would not compare equal.
        for(int i = 0; data.size() < 70001; i++) {
            data += std::to_string(i * 7919) + ",";
        }
        // Cut to one byte more than 70000, so the file does not end on a sector boundary.
        data.resize(70001);
        put("big.bin", data);
        put("empty.bin", "");
        ASSERT_EQ(0, run("cp '" + dir + "/big.bin' '" + dir + "/empty.bin' '" + image + ":/ext/'").status);
        Result r = run("where '" + image + "' /ext/big.bin");
        ASSERT_EQ(0, r.status) << r.err;
        std::ifstream card(image, std::ios::binary);
        std::string read_back;
        uint64_t sectors = 0;
        std::istringstream lines(r.out);
        // Each line is either one sector number or a range "first-last" with both ends included.
        for(std::string line; std::getline(lines, line);) {
            const size_t dash = line.find('-');
            const uint64_t first = std::stoull(line.substr(0, dash));
            // Without a dash the line names a single sector, and substr above has then taken the
            // whole line. "100" gives 100 to 100, "100-102" gives 100 to 102.
            const uint64_t last = dash == std::string::npos ? first : std::stoull(line.substr(dash + 1));
            ASSERT_LE(first, last) << line;
            // 8 MiB are 16384 sectors, so a number counted from the start of the volume instead of
            // the image could fall below this.
            EXPECT_GE(first, (8u << 20) / 512) << "a sector of /ext lies past /bkp: " << line;
            // The last sector belongs to the range, hence the 1: "100-102" is 3 sectors, 1536
            // bytes.
            std::string chunk((last - first + 1) * 512, '\0');
            card.seekg((std::streamoff)(first * 512));
            card.read(chunk.data(), (std::streamsize)chunk.size());
            // A read that runs past the end of the image sets the fail state, so this proves the
            // whole chunk was there.
            ASSERT_TRUE(card) << line;
            read_back += chunk;
            sectors += last - first + 1;
        }
        // Rounded up to whole sectors: (70001 + 511) / 512 = 137. Only sectors that hold data are
        // named, not the unused rest of the last cluster.
        EXPECT_EQ(sectors, (data.size() + 511) / 512) << r.out;
        // 137 sectors are 70144 bytes, so the last 143 lie beyond the end of the file and are left
        // out.
        EXPECT_EQ(read_back.substr(0, data.size()), data);
        r = run("where '" + image + "' /ext/empty.bin");
        EXPECT_EQ(0, r.status) << r.err;
        // An empty file occupies no sector, so success with no output is the right answer.
        EXPECT_EQ("", r.out);
        r = run("where '" + image + "' /ext");
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find("/ext is a folder")) << r.err;
    }
}

TEST_F(SdcardCli, MkimageKeepsAnImageThatHoldsSomething) {
    const std::string mk = "mkimage '" + image + "' --size 24M --backup 8M";
    ASSERT_EQ(0, run(mk).status);
    ASSERT_EQ(0, run(mk).status) << "an image with both volumes empty is replaced";
    put("a.txt", "kept");
    // A file on either volume alone must be enough to protect the image. The --force at the end of
    // each pass empties both, so the second pass tests /ext by itself.
    for(const char* volume : {"/bkp", "/ext"}) {
        ASSERT_EQ(0, run("cp '" + dir + "/a.txt' '" + image + ":" + volume + "/'").status);
        // Asks for another size, so that an image replaced against the rule would show in the size
        // check below.
        Result r = run(mk + " --size 48M");
        EXPECT_EQ(1, r.status) << volume;
        EXPECT_NE(std::string::npos,
                  r.err.find(image + " holds files (" + volume + " is not empty); --force"))
            << r.err;
        EXPECT_EQ(24u << 20, fs::file_size(image)) << volume;
        EXPECT_EQ("kept", run("cat '" + image + "' " + volume + "/a.txt").out) << volume;
        // The same command goes through with --force, and the volume is empty afterwards.
        ASSERT_EQ(0, run(mk + " --force").status) << volume;
        EXPECT_EQ("", run("ls '" + image + "' " + volume).out) << volume;
    }
    // A file that is no card image is kept; one without data (truncate -s) is taken.
    put("notes.txt", "not a card");
    Result r = run("mkimage '" + dir + "/notes.txt' --size 24M --backup 8M");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("holds data that is not an empty card image")) << r.err;
    EXPECT_EQ("not a card", slurp(dir + "/notes.txt"));
    // Shrinking to 0 first drops the text. Growing the file again then fills it with zeros only,
    // which is what "without data" means here. The 30 MiB need not match the size asked for.
    fs::resize_file(dir + "/notes.txt", 0);
    fs::resize_file(dir + "/notes.txt", 30u << 20);
    EXPECT_EQ(0, run("mkimage '" + dir + "/notes.txt' --size 24M --backup 8M").status);
}

TEST_F(SdcardCli, FullVolumeIsReported) {
    // Of 12 MiB, 8 go to /bkp, so less than 4 MiB are left for the 6 MiB file.
    ASSERT_EQ(0, run("mkimage '" + image + "' --size 12M --backup 8M").status);
    put("big.bin", std::string(6 << 20, 'b'));
    Result r = run("cp '" + dir + "/big.bin' '" + image + ":/ext/'");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("the volume is full")) << r.err;
}

} // namespace
