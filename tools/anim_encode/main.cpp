// anim-encode: makes a `.anim` file from PNG frames, or describes one.
//
//   anim-encode [--format bgra8888|bgr888|gray4] [--fps N] [--section NAME:FIRST:LAST]... -o OUT FRAME.png...
//   anim-encode --info FILE.anim

#include "anim_encoder.h"
#include "png_image.h"
#include "tool_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: anim-encode [--format bgra8888|bgr888|gray4] [--fps N] [--section NAME:FIRST:LAST]...\n"
    "                   -o OUT.anim FRAME.png...\n"
    "       anim-encode --info FILE.anim\n"
    "\n"
    "Makes an animation file from PNG frames, one picture per frame, all of the first one's size (1 to\n"
    "255 pixels each way); each frame is stored as the pixels that change from the one before.\n"
    "  --format F    the stored colours: bgra8888 (default; with alpha), bgr888 (alpha dropped), gray4\n"
    "                (16 grey levels, from the luma of each pixel)\n"
    "  --fps N       frames per second, 1 to 255 (default 30)\n"
    "  --section S   a named range of frames NAME:FIRST:LAST (from 0, LAST included) to play alone; the\n"
    "                \"default\" section of every frame comes first by itself\n"
    "  -o OUT.anim   the file to write\n"
    "  --info FILE   describe an animation file: its header, sections and frames\n"
    "\n"
    "Exit status: 0 success, 1 a frame or the output could not be used, 64 bad usage.\n";

int usage(const std::string& reason) {
    return tool_cli_usage_error("anim-encode", reason);
}

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for(int i = bytes - 1; i >= 0; i--) {
        v = (v << 8) | b[at + (size_t)i];
    }
    return v;
}

int info(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(b.size() < ANIM_FILE_HEADER_SIZE || memcmp(b.data(), ANIM_FILE_SIGNATURE, 8) != 0) {
        fprintf(stderr, "anim-encode: %s is not an animation\n", path);
        return 1;
    }
    const uint32_t sections = le(b, 18, 4), frames_len = le(b, 22, 4), count = le(b, 30, 4);
    printf(
        "%ux%u format %u fps %u, %u frames, %u sections; max mask %u bits, max pixels %u bytes; %zu bytes\n",
        b[9], b[10], b[11], b[16], count, le(b, 26, 4), le(b, 12, 2), le(b, 14, 2), b.size());
    size_t pos = ANIM_FILE_HEADER_SIZE;
    const size_t end = ANIM_FILE_HEADER_SIZE + (size_t)sections;
    while(end <= b.size() && pos + 13 <= end) {
        const char* name = reinterpret_cast<const char*>(&b[pos + 12]);
        printf("section \"%s\": frames %u to %u at offset %u\n", name, le(b, pos, 4), le(b, pos + 4, 4),
               le(b, pos + 8, 4));
        pos += 12 + strnlen(name, end - pos - 12) + 1;
    }
    pos = end;
    for(uint32_t f = 0; f < count && pos + 5 <= b.size() && pos < end + frames_len; f++) {
        const uint32_t mask = le(b, pos + 1, 2), pixels = le(b, pos + 3, 2);
        printf("frame %u at %zu: mask encoding %u (%u bits), pixel encoding %u (%u bytes)\n", f, pos,
               b[pos] >> 4, mask, b[pos] & 15, pixels);
        pos += 5 + (mask + 7) / 8 + pixels;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    AnimEncodeOptions options;
    std::vector<AnimEncodeSection> sections;
    std::vector<std::string> inputs;
    std::string out;
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if(tool_cli_is_help(a)) {
            fputs(kUsage, stdout);
            return 0;
        }
        const bool takes_value =
            a == "--info" || a == "--format" || a == "--fps" || a == "--section" || a == "-o";
        if(takes_value && i + 1 >= argc) {
            return usage(a + " needs a value");
        }
        if(a == "--info") {
            return info(next());
        } else if(a == "--format") {
            const char* f = next();
            const std::string s = f;
            if(s == "bgra8888") {
                options.color_format = AnimFileColorFormatBgra8888;
            } else if(s == "bgr888") {
                options.color_format = AnimFileColorFormatBgr888;
            } else if(s == "gray4") {
                options.color_format = AnimFileColorFormatGray4;
            } else {
                return usage("--format is bgra8888, bgr888 or gray4, not " + s);
            }
        } else if(a == "--fps") {
            const char* f = next();
            char* end = nullptr;
            const long fps = strtol(f, &end, 10);
            if(end == f || *end != '\0' || fps < 1 || fps > 255) {
                return usage(std::string("--fps takes a whole number from 1 to 255, not ") + f);
            }
            options.fps = (uint8_t)fps;
        } else if(a == "--section") {
            const char* s = next();
            char name[256];
            unsigned first = 0, last = 0;
            char rest = 0;
            if(sscanf(s, "%255[^:]:%u:%u%c", name, &first, &last, &rest) != 3) {
                return usage(std::string("--section takes NAME:FIRST:LAST, not ") + s);
            }
            sections.push_back({name, first, last});
        } else if(a == "-o") {
            out = next();
        } else if(!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            inputs.push_back(a);
        }
    }
    if(out.empty()) {
        return usage("needs -o OUT.anim");
    }
    if(inputs.empty()) {
        return usage("needs at least one FRAME.png");
    }
    std::vector<AnimEncodeFrame> frames;
    for(const std::string& path : inputs) {
        PngImage img;
        std::string error;
        if(!png_image_read_rgba(path, &img, &error)) {
            fprintf(stderr, "anim-encode: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        if(frames.empty()) {
            options.width = img.width;
            options.height = img.height;
        } else if(img.width != options.width || img.height != options.height) {
            fprintf(stderr, "anim-encode: %s is not %ux%u like the first frame\n", path.c_str(),
                    options.width, options.height);
            return 1;
        }
        AnimEncodeFrame frame;
        for(size_t i = 0; i < (size_t)img.width * img.height; i++) {
            const uint8_t* p = &img.data[i * 4];
            frame.pixels.push_back(((uint32_t)p[3] << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) |
                                   p[2]);
        }
        frames.push_back(std::move(frame));
    }
    try {
        const std::vector<uint8_t> file = anim_encode(options, frames, sections);
        std::ofstream o(out, std::ios::binary);
        o.write(reinterpret_cast<const char*>(file.data()), (std::streamsize)file.size());
        if(!o) {
            fprintf(stderr, "anim-encode: cannot write %s\n", out.c_str());
            return 1;
        }
    } catch(const AnimEncodeError& e) {
        fprintf(stderr, "anim-encode: %s\n", e.what());
        return 1;
    }
    return 0;
}
