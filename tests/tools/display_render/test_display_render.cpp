// display-render end to end: a frame file goes through the service and the panel model into a PNG.

#include "png_image.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Path of the display-render binary under test. getenv returns null for an unset variable, and a
// std::string may not be built from null, so the current directory stands in.
std::string tool() {
    const char* dir = getenv("UPDATER_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/tools/display_render/display-render";
}

// Only composes a path and creates nothing. The caller's name goes last because mkdtemp needs its
// six X characters at the very end.
std::string temp(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("display-render-test-") + name)).string();
}

// The stream is a temporary that closes when the statement ends, so the bytes are in the file
// before a test starts the tool. Opening it truncates, which lets a test replace a frame with a
// shorter one.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (long)bytes.size());
}

} // namespace

TEST(DisplayRender, FrontFrameBecomesThePictureOfTheMatrix) {
    // Left half red, right half blue (bytes blue, green, red); scale 2.
    std::vector<uint8_t> frame;
    // Row by row, three bytes per pixel: 72 * 16 * 3 = 3456 bytes.
    for(int y = 0; y < 16; y++) {
        for(int x = 0; x < 72; x++) {
            frame.insert(frame.end(), {(uint8_t)(x < 36 ? 0 : 255), 0, (uint8_t)(x < 36 ? 255 : 0)});
        }
    }
    const std::string in = temp("front.bin"), out = temp("front.png");
    write(in, frame);
    ASSERT_EQ(system((tool() + " front " + in + " " + out + " --scale 2").c_str()), 0);
    PngImage img;
    ASSERT_TRUE(png_image_read_rgba(out, &img));
    // 72 columns and 16 rows, each doubled by the scale.
    EXPECT_EQ(img.width, 144u);
    EXPECT_EQ(img.height, 32u);
    // Four bytes per pixel, so row 10, column 5 starts at byte (10 * 144 + 5) * 4 = 5780. Column 5
    // shows frame column 2, and column 140 shows frame column 70, one in each half.
    const uint8_t* left = &img.data[(10 * 144 + 5) * 4];
    const uint8_t* right = &img.data[(10 * 144 + 140) * 4];
    // The frame stores blue first and the picture red first, so mixed-up channels would fail here.
    // The int vectors make a failure print numbers.
    EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{0, 0, 255}));
    EXPECT_NE(system((tool() + " front " + out + ".missing " + out).c_str()), 0);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}

TEST(DisplayRender, BackFrameBecomesThePictureOfThePanel) {
    // One byte per pixel here, 12800 in all, with the left half left at 0.
    std::vector<uint8_t> frame(160 * 80, 0);
    for(int x = 80; x < 160; x++) {
        for(int y = 0; y < 80; y++) {
            frame[(size_t)(y * 160 + x)] = 0xFF;
        }
    }
    const std::string in = temp("back.bin"), out = temp("back.png");
    write(in, frame);
    ASSERT_EQ(system((tool() + " back " + in + " " + out).c_str()), 0);
    PngImage img;
    ASSERT_TRUE(png_image_read_rgba(out, &img));
    // Asserted rather than expected, because the pixel offsets below hold only for this size.
    ASSERT_EQ(img.width, 160u);
    ASSERT_EQ(img.height, 80u);
    EXPECT_EQ(img.data[(40 * 160 + 10) * 4], 0);
    EXPECT_EQ(img.data[(40 * 160 + 150) * 4], 255);
    // A frame of the wrong size is refused.
    write(in, std::vector<uint8_t>(100, 0));
    // 100 bytes instead of 12800. The expected complaint is kept out of the test's own output.
    EXPECT_NE(system((tool() + " back " + in + " " + out + " 2>/dev/null").c_str()), 0);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}

TEST(DisplayRender, RefusesWhatItCannotUseAndSaysWhy) {
    // mkdtemp replaces the X characters in place, so after the call this string is the real folder
    // name.
    std::string folder = temp("XXXXXX");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string front = folder + "/front.bin", out = folder + "/out.png", small = folder + "/small.png";
    // A complete front frame, so the front cases that use it can fail only on their option or
    // output path.
    write(front, std::vector<uint8_t>(72 * 16 * 3, 0x40));
    PngImage img;
    img.width = 10;
    img.height = 5;
    img.channels = 4;
    img.data.assign(10 * 5 * 4, 0xFF);
    ASSERT_TRUE(png_image_write(small, img));
    // Status 64 marks a mistake on the command line, 1 a file that cannot be read as a frame or
    // written.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"back " + front + " " + out + " --brightness 20", 64,
         "display-render: --brightness is for the front display only (try 'display-render --help')\n"},
        {"front " + front + " " + out + " --brightness 120", 64,
         "display-render: --brightness takes a percentage from 0 to 100, not 120 (try 'display-render "
         "--help')\n"},
        {"front " + front + " /nonexist/y.png", 1,
         "display-render: cannot write /nonexist/y.png: no folder /nonexist\n"},
        {"front " + small + " " + out, 1,
         "display-render: " + small + " is 10 x 5 pixels, not the panel's 72 x 16\n"},
        {"back " + small + " " + out, 1,
         "display-render: " + small + " is 10 x 5 pixels, not the panel's 160 x 80\n"},
    };
    for(const auto& c : cases) {
        const std::string err = folder + "/err.txt";
        const int st = system((tool() + " " + c.args + " 2>" + err).c_str());
        // WEXITSTATUS means something only when the tool ended by itself and not by a signal.
        EXPECT_TRUE(WIFEXITED(st)) << c.args;
        EXPECT_EQ(WEXITSTATUS(st), c.status) << c.args;
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: more text may follow the message.
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.args << "\n" << text;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
    }
    std::filesystem::remove_all(folder);
}
