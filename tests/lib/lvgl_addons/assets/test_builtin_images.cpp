// Every picture of tools/image_assets, as the image carries it (descriptors) and as the card carries it
// (.image files), decoded by the graphics layer: each pixel is its pixel map's palette colour.

#include "image_assets.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Drive 'H': files of the host, for the committed card files.
void* host_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) {
    return fopen(path, "rb");
}
lv_fs_res_t host_close(lv_fs_drv_t*, void* f) {
    fclose(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}
lv_fs_res_t host_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)fread(buf, 1, btr, static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}
lv_fs_res_t host_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    const int origin = whence == LV_FS_SEEK_SET ? SEEK_SET : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    const long offset = whence == LV_FS_SEEK_END ? -(long)pos : (long)pos;
    return fseek(static_cast<FILE*>(f), offset, origin) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}
lv_fs_res_t host_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = (uint32_t)ftell(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}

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
        lv_fs_drv_t host;
        lv_fs_drv_init(&host);
        host.letter = 'H';
        host.open_cb = host_open;
        host.close_cb = host_close;
        host.read_cb = host_read;
        host.seek_cb = host_seek;
        host.tell_cb = host_tell;
        lv_fs_drv_register(&host);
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
                const std::string path = std::string("H:") + CARD_IMAGES_DIR + "/" + asset.name + ".image";
                expect_decodes_to_its_map(path.c_str(), asset);
            }
            checked++;
        }
        EXPECT_EQ(checked, 6); // four icons, two card files
    });
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console;
}
