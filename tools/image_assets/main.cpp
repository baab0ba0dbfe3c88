// image-assets [--descriptors FILE.cpp] [--files DIR] [--previews DIR [--scale N]]
//
// Writes the built-in icons as graphics-layer image descriptors (one C++ file), the card's images as
// ".image" files, and every picture as a PNG preview (each pixel as an N x N block, over dark grey) for
// looking at.

#include "image_assets.h"
#include "png_image.h"
#include "tool_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)out;
}

std::string descriptors(void) {
    std::string out =
        "// The built-in icons. Written by tools/image_assets (image-assets --descriptors); edit the pixel\n"
        "// maps there, not this file.\n\n#include \"builtin_images.h\"\n";
    for(const ImageAsset& asset : image_assets()) {
        if(!asset.built_in) {
            continue;
        }
        const std::vector<uint8_t> data = image_asset_data(asset);
        out += "\nstatic const uint8_t " + asset.name + "_data[" + std::to_string(data.size()) + "] = {";
        for(size_t i = 0; i < data.size(); i++) {
            out += (i % 16 == 0 ? "\n    " : " ");
            char hex[8];
            snprintf(hex, sizeof(hex), "0x%02X,", data[i]);
            out += hex;
        }
        out += "\n};\n";
        out += "const lv_image_dsc_t " + asset.name + " = {\n";
        out += "    .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I" +
               std::to_string(asset.bpp) + ", .flags = 0, .w = " + std::to_string(asset.rows[0].size()) +
               ", .h = " + std::to_string(asset.rows.size()) +
               ", .stride = " + std::to_string(image_asset_stride(asset)) + "},\n";
        out += "    .data_size = sizeof(" + asset.name + "_data),\n";
        out += "    .data = " + asset.name + "_data,\n};\n";
    }
    return out;
}

PngImage preview(const ImageAsset& asset, uint32_t scale) {
    PngImage png;
    png.width = (uint32_t)asset.rows[0].size() * scale;
    png.height = (uint32_t)asset.rows.size() * scale;
    png.channels = 4;
    png.data.resize((size_t)png.width * png.height * 4);
    for(uint32_t y = 0; y < png.height; y++) {
        for(uint32_t x = 0; x < png.width; x++) {
            const uint32_t argb = asset.palette[image_asset_index(asset, x / scale, y / scale)];
            // Over the dark grey of a preview, so that white on transparent shows.
            const uint32_t a = argb >> 24;
            uint8_t* p = &png.data[((size_t)y * png.width + x) * 4];
            for(int c = 0; c < 3; c++) {
                const uint32_t fg = (argb >> (16 - 8 * c)) & 0xFF;
                p[c] = (uint8_t)((fg * a + 0x30 * (255 - a) + 127) / 255);
            }
            p[3] = 0xFF;
        }
    }
    return png;
}

const char kUsage[] =
    "usage: image-assets [--descriptors FILE.cpp] [--files DIR] [--previews DIR [--scale N]]\n"
    "\n"
    "Draws the image's built-in icons and the card's images from their pixel maps.\n"
    "  --descriptors FILE.cpp  the built-in icons as graphics-layer image descriptors\n"
    "  --files DIR             the card's images as .image files\n"
    "  --previews DIR          every picture as a PNG, each pixel an N x N block over dark grey\n"
    "  --scale N               the previews' N, 1 to 64 (default 8)\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be written, 64 bad usage.\n";

int usage(const std::string& reason) {
    return tool_cli_usage_error("image-assets", reason);
}

} // namespace

int main(int argc, char** argv) {
    std::string descriptors_path, files_dir, previews_dir;
    uint32_t scale = 8;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if(tool_cli_is_help(arg)) {
            fputs(kUsage, stdout);
            return 0;
        }
        const bool takes_value =
            arg == "--descriptors" || arg == "--files" || arg == "--previews" || arg == "--scale";
        if(takes_value && !has_value) {
            return usage(arg + " needs a value");
        }
        if(arg == "--descriptors") {
            descriptors_path = argv[++i];
        } else if(arg == "--files") {
            files_dir = argv[++i];
        } else if(arg == "--previews") {
            previews_dir = argv[++i];
        } else if(arg == "--scale") {
            const char* text = argv[++i];
            char* end = nullptr;
            const long n = strtol(text, &end, 10);
            if(end == text || *end != '\0' || n < 1 || n > 64) {
                return usage(std::string("--scale takes a whole number from 1 to 64, not ") + text);
            }
            scale = (uint32_t)n;
        } else {
            return usage("unknown option " + arg);
        }
    }
    if(descriptors_path.empty() && files_dir.empty() && previews_dir.empty()) {
        return usage("nothing to write: give --descriptors, --files or --previews");
    }
    if(!descriptors_path.empty()) {
        const std::string text = descriptors();
        if(!write_bytes(descriptors_path, std::vector<uint8_t>(text.begin(), text.end()))) {
            fprintf(stderr, "image-assets: cannot write %s\n", descriptors_path.c_str());
            return 1;
        }
    }
    for(const ImageAsset& asset : image_assets()) {
        if(!files_dir.empty() && !asset.built_in) {
            std::vector<uint8_t> file = image_asset_header(asset);
            const std::vector<uint8_t> data = image_asset_data(asset);
            file.insert(file.end(), data.begin(), data.end());
            if(!write_bytes(files_dir + "/" + asset.name + ".image", file)) {
                fprintf(stderr, "image-assets: cannot write into %s\n", files_dir.c_str());
                return 1;
            }
        }
        if(!previews_dir.empty()) {
            std::string error;
            if(!png_image_write(previews_dir + "/" + asset.name + ".png", preview(asset, scale), &error)) {
                fprintf(stderr, "image-assets: %s\n", error.c_str());
                return 1;
            }
        }
    }
    return 0;
}
