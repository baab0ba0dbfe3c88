// Every picture of tools/image_assets, as the image carries it (descriptors) and as the card carries it
// (.image files), decoded by the graphics layer: each pixel is its pixel map's palette colour.

#include "host_drive.h"
#include "image_assets.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

void expect_decodes_to_its_map(const void* src, const ImageAsset& asset) {
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, src), LV_RESULT_OK) << asset.name;
    const uint32_t width = (uint32_t)asset.rows[0].size();
    ASSERT_EQ(dsc.header.w, width) << asset.name;
    ASSERT_EQ(dsc.header.h, asset.rows.size()) << asset.name;
    std::vector<lv_color32_t> row(width);
    for(uint32_t y = 0; y < asset.rows.size(); y++) {
        ASSERT_EQ(lv_image_decoder_read_row(&dsc, (int32_t)y, row.data()), LV_RESULT_OK);
        for(uint32_t x = 0; x < width; x++) {
            const uint32_t argb = asset.palette[image_asset_index(asset, x, y)];
            const lv_color32_t& p = row[x];
            EXPECT_EQ((uint32_t)p.alpha << 24 | (uint32_t)p.red << 16 | (uint32_t)p.green << 8 | p.blue, argb)
                << asset.name << " at " << x << "," << y;
        }
    }
    lv_image_decoder_close(&dsc);
}

} // namespace

TEST(BuiltinImages, EveryPictureDecodesToItsPixelMap) {
    FirmwareRun r = firmware_run_service([] {
        lv_fs_init();
        host_drive_register();
        const std::map<std::string, const lv_image_dsc_t*> built_in = {
            {"I_install_back_12x12", &I_install_back_12x12},
            {"I_error_back_11x11", &I_error_back_11x11},
            {"I_error_front_8x8", &I_error_front_8x8},
            {"I_load_error_9x9", &I_load_error_9x9},
        };
        int checked = 0;
        for(const ImageAsset& asset : image_assets()) {
            if(asset.built_in) {
                ASSERT_TRUE(built_in.count(asset.name)) << asset.name << " has no descriptor";
                expect_decodes_to_its_map(built_in.at(asset.name), asset);
            } else {
                const std::string path = std::string(CARD_IMAGES_DIR) + "/" + asset.name + ".image";
                expect_decodes_to_its_map(path.c_str(), asset);
            }
            checked++;
        }
        EXPECT_EQ(checked, 6); // four icons, two card files
    });
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console;
}
