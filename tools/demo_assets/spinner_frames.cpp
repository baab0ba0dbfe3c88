// demo-spinner-frames: draws the frames of a spinner (demo_spinner.h) as PNG files for anim-encode.
//
//   demo-spinner-frames --size N --frames N --rgb RRGGBB [--opaque] OUT_DIR
//
// writes OUT_DIR/frame_00.png, frame_01.png, ... (RGBA, one file per frame).

#include "demo_spinner.h"
#include "png_image.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
    fprintf(stderr, "usage: demo-spinner-frames --size N --frames N --rgb RRGGBB [--opaque] OUT_DIR\n");
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    DemoSpinner spinner;
    std::string out_dir;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if(arg == "--size" && has_value) {
            spinner.size = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else if(arg == "--frames" && has_value) {
            spinner.frames = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else if(arg == "--rgb" && has_value) {
            spinner.rgb = (uint32_t)strtoul(argv[++i], nullptr, 16);
        } else if(arg == "--opaque") {
            spinner.opaque = true;
        } else if(arg[0] != '-' && out_dir.empty()) {
            out_dir = arg;
        } else {
            return usage();
        }
    }
    if(out_dir.empty() || spinner.size < 4 || spinner.size > 255 || spinner.frames < 4 ||
       spinner.frames > 99) {
        return usage();
    }
    for(uint32_t f = 0; f < spinner.frames; f++) {
        const std::vector<uint32_t> pixels = demo_spinner_frame(spinner, f);
        PngImage png;
        png.width = png.height = spinner.size;
        png.channels = 4;
        for(uint32_t p : pixels) {
            png.data.insert(png.data.end(),
                            {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p, (uint8_t)(p >> 24)});
        }
        char name[32];
        snprintf(name, sizeof(name), "/frame_%02u.png", f);
        std::string error;
        if(!png_image_write(out_dir + name, png, &error)) {
            fprintf(stderr, "demo-spinner-frames: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
