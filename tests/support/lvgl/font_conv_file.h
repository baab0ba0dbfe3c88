#pragma once
// A font file in the graphics layer's binary format, written by the font converter (scripts/setup installs
// it into the project's node_modules) from DejaVu Sans, printable ASCII at `size` pixels, 1 bit per pixel.
// Made in a temporary folder that is removed again; empty (with a failed expectation) when the converter
// fails.

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> font_conv_file(int size) {
    const char* source = std::getenv("UPDATER_SOURCE_DIR");
    const std::string converter = std::string(source ? source : ".") + "/node_modules/.bin/lv_font_conv";
    const std::string folder = make_temp_folder("font-conv");
    const std::string out = folder + "/a.font";
    const std::string command =
        "'" + converter + "' --font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -r 0x20-0x7E --size " +
        std::to_string(size) + " --bpp 1 --format bin -o '" + out + "' >/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove_folder(folder);
    EXPECT_EQ(status, 0) << command << " (scripts/setup installs the converter)";
    return data;
}
