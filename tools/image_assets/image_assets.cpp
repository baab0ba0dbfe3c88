/*
 * Holds small icons drawn as rows of text and converts them to packed, palette-indexed image
 * bytes. image_assets supplies the drawings; image_asset_data emits the palette and then the pixel
 * rows, while image_asset_header emits the matching header separately. Both take the row length
 * from image_asset_stride, so header and data agree on it. Malformed drawings raise exceptions
 * instead of producing bytes.
 */
#include "image_assets.h"

#include <stdexcept>

namespace {

// Colours are 0xAARRGGBB, as image_asset_data splits them.
constexpr uint32_t transparent = 0x00000000;
constexpr uint32_t white = 0xFFFFFFFF;

// In the rows '.' is palette entry 0, '#' is entry 1 and a digit is its own entry. Rows of one
// icon must have equal lengths, and each index must exist in the palette; this is checked at
// conversion, not here.
std::vector<ImageAsset> make_assets() {
    return {
        // A chip outline with two pins on every side.
        {"I_install_back_12x12",
         true,
         1,
         {transparent, white},
         {
             "....#..#....",
             "....#..#....",
             "..########..",
             "..#......#..",
             "###......###",
             "..#......#..",
             "..#......#..",
             "###......###",
             "..#......#..",
             "..########..",
             "....#..#....",
             "....#..#....",
         }},
        // A circle with an exclamation mark.
        {"I_error_back_11x11",
         true,
         1,
         {transparent, white},
         {
             "...#####...",
             ".##.....##.",
             ".#...#...#.",
             "#....#....#",
             "#....#....#",
             "#....#....#",
             "#....#....#",
             "#.........#",
             ".#...#...#.",
             ".##.....##.",
             "...#####...",
         }},
        // A red disc, darker at its rim, with a white exclamation mark.
        {"I_error_front_8x8",
         true,
         4,
         {transparent, 0xFF7F1D1D, 0xFFDC2626, white},
         {
             "..1111..",
             ".122221.",
             "12233221",
             "12233221",
             "12233221",
             "12222221",
             ".123321.",
             "..1111..",
         }},
        // A square with a diagonal cross, in place of a picture that cannot be loaded.
        {"I_load_error_9x9",
         true,
         1,
         {transparent, 0xFFFF00FF},
         {
             "#########",
             "##.....##",
             "#.#...#.#",
             "#..#.#..#",
             "#...#...#",
             "#..#.#..#",
             "#.#...#.#",
             "##.....##",
             "#########",
         }},
        // The success icons, files of the card's shared images.
        {"checkmark_front_8x8",
         false,
         1,
         {transparent, 0xFF16A34A},
         {
             "........",
             ".......#",
             "......##",
             "#....##.",
             "##..##..",
             ".####...",
             "..##....",
             "........",
         }},
        {"checkmark_back_11x11",
         false,
         1,
         {transparent, white},
         {
             "...........",
             "..........#",
             ".........##",
             "........##.",
             ".......##..",
             "#.....##...",
             "##...##....",
             ".##.##.....",
             "..###......",
             "...#.......",
             "...........",
         }},
    };
}

} // namespace

const std::vector<ImageAsset>& image_assets(void) {
    // Built on the first call and kept until the program exits, so callers may hold references to
    // the assets.
    static const std::vector<ImageAsset> assets = make_assets();
    return assets;
}

uint8_t image_asset_color_format(uint8_t bpp) {
    switch(bpp) {
        case 1:
            return 0x07;
        case 2:
            return 0x08;
        case 4:
            return 0x09;
        case 8:
            return 0x0A;
    }
    throw std::invalid_argument("indexed images have 1, 2, 4 or 8 bits per pixel");
}

// Bytes per row, rounded up to whole bytes: 12 pixels at 1 bit take 2 bytes, 8 pixels at 4 bits
// take 4. An asset without rows makes at() throw.
uint32_t image_asset_stride(const ImageAsset& asset) {
    return ((uint32_t)asset.rows.at(0).size() * asset.bpp + 7) / 8;
}

uint32_t image_asset_index(const ImageAsset& asset, uint32_t x, uint32_t y) {
    const char c = asset.rows.at(y).at(x);
    // A character below '0' wraps to a huge unsigned number, so the palette check below rejects it
    // as well: '-' gives 4294967293.
    const uint32_t index = c == '.' ? 0 : c == '#' ? 1 : (uint32_t)(c - '0');
    if(index >= asset.palette.size()) {
        throw std::invalid_argument(asset.name + ": a pixel names a colour the palette does not have");
    }
    return index;
}

// The size is 4 bytes for each of the 2^bpp palette entries plus stride times height:
// I_install_back_12x12 gives 2 * 4 + 2 * 12 = 32 bytes, I_error_front_8x8 gives 16 * 4 + 4 * 8 =
// 96.
std::vector<uint8_t> image_asset_data(const ImageAsset& asset) {
    std::vector<uint8_t> out;
    const uint32_t entries = 1u << asset.bpp;
    for(uint32_t i = 0; i < entries; i++) {
        // The palette is filled up with zero entries to its full 2^bpp size, because the pixel
        // rows start right after it. A 4-bit icon with four colours gets twelve of them.
        const uint32_t argb = i < asset.palette.size() ? asset.palette[i] : 0;
        out.push_back((uint8_t)argb);         // blue
        out.push_back((uint8_t)(argb >> 8));  // green
        out.push_back((uint8_t)(argb >> 16)); // red
        out.push_back((uint8_t)(argb >> 24)); // alpha
    }
    const uint32_t stride = image_asset_stride(asset);
    for(uint32_t y = 0; y < asset.rows.size(); y++) {
        // The row buffer is sized from the first row, so a longer row would be written past its
        // end; this test has to come before the pixels are packed.
        if(asset.rows[y].size() != asset.rows[0].size()) {
            throw std::invalid_argument(asset.name + ": rows of different lengths");
        }
        std::vector<uint8_t> row(stride, 0);
        for(uint32_t x = 0; x < asset.rows[y].size(); x++) {
            const uint32_t bit = x * asset.bpp;
            // The leftmost pixel takes the highest bits. At 1 bit, "....#..#...." sets shifts 3
            // and 0 of the first byte, giving 0x09 0x00; at 4 bits, "..1111.." gives 00 11 11 00.
            // The row starts at zero, so OR is enough to place each index.
            row[bit / 8] |= (uint8_t)(image_asset_index(asset, x, y) << (8 - asset.bpp - bit % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Produces 12 bytes: two single bytes and five 16-bit fields. Only the first row's length is
// looked at here; uneven rows are caught by image_asset_data.
std::vector<uint8_t> image_asset_header(const ImageAsset& asset) {
    // Low byte first, so a width of 12 becomes 0x0C 0x00; bits above the sixteenth are dropped.
    const auto u16 = [](std::vector<uint8_t>& out, uint32_t v) {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    };
    std::vector<uint8_t> out = {0x19, image_asset_color_format(asset.bpp)};
    u16(out, 0); // flags
    u16(out, (uint32_t)asset.rows.at(0).size());
    u16(out, (uint32_t)asset.rows.size());
    u16(out, image_asset_stride(asset));
    u16(out, 0); // reserved
    return out;
}
