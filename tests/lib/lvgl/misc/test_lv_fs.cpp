#include "lvgl.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A drive of one file in memory that counts what reaches it.
struct MemoryDrive {
    std::string opened;
    std::vector<uint8_t> data;
    uint32_t position = 0;
    int reads = 0;
};
MemoryDrive* drive = nullptr;

void* mem_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) {
    drive->opened = path;
    drive->position = 0;
    return path[0] == '!' ? nullptr : drive;
}
lv_fs_res_t mem_close(lv_fs_drv_t*, void*) {
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_read(lv_fs_drv_t*, void*, void* buf, uint32_t btr, uint32_t* br) {
    drive->reads++;
    const uint32_t n = std::min<uint32_t>(btr, (uint32_t)drive->data.size() - drive->position);
    memcpy(buf, drive->data.data() + drive->position, n);
    drive->position += n;
    *br = n;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_seek(lv_fs_drv_t*, void*, uint32_t pos, lv_fs_whence_t whence) {
    const uint32_t size = (uint32_t)drive->data.size();
    drive->position = whence == LV_FS_SEEK_SET   ? pos
                      : whence == LV_FS_SEEK_CUR ? drive->position + pos
                                                 : (pos <= size ? size - pos : 0);
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_tell(lv_fs_drv_t*, void*, uint32_t* pos) {
    *pos = drive->position;
    return LV_FS_RES_OK;
}

void register_drive(lv_fs_drv_t* drv, char letter, uint32_t cache_size) {
    lv_fs_drv_init(drv);
    drv->letter = letter;
    drv->cache_size = cache_size;
    drv->open_cb = mem_open;
    drv->close_cb = mem_close;
    drv->read_cb = mem_read;
    drv->seek_cb = mem_seek;
    drv->tell_cb = mem_tell;
    lv_fs_drv_register(drv);
}

void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service(std::move(body));
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console; // a crash ends the body early without failing an assertion
}

} // namespace

TEST(LvFs, PathsGoToTheirDriveAndPathsWithoutALetterToTheDefaultOne) {
    run([] {
        MemoryDrive mem;
        mem.data.assign(100, 7);
        drive = &mem;
        lv_fs_init();
        lv_fs_drv_t c, s;
        register_drive(&c, 'C', 0);
        register_drive(&s, 'S', 0);
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/apps_assets/shared/images/checkmark_front_8x8.image", LV_FS_MODE_RD),
                  LV_FS_RES_OK);
        EXPECT_EQ(f.drv, &c);
        EXPECT_EQ(mem.opened, "/ext/apps_assets/shared/images/checkmark_front_8x8.image");
        lv_fs_close(&f);
        ASSERT_EQ(lv_fs_open(&f, "S:fonts/a.font", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(f.drv, &s);
        EXPECT_EQ(mem.opened, "fonts/a.font");
        lv_fs_close(&f);
        EXPECT_EQ(lv_fs_open(&f, "Q:x", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
        EXPECT_EQ(lv_fs_open(&f, "!refused", LV_FS_MODE_RD), LV_FS_RES_UNKNOWN);
        EXPECT_EQ(f.drv, nullptr);
    });
}

TEST(LvFs, TheReadCacheGivesTheBytesOfEveryPositionWithFewerDriverReads) {
    run([] {
        MemoryDrive mem;
        for(int i = 0; i < 1000; i++) {
            mem.data.push_back((uint8_t)(i * 7 + 3));
        }
        drive = &mem;
        lv_fs_init();
        lv_fs_drv_t c;
        register_drive(&c, 'C', 64);
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/a", LV_FS_MODE_RD), LV_FS_RES_OK);
        // Small reads, a seek back into the window, one from the end, and a read larger than the cache.
        struct Step {
            lv_fs_whence_t whence;
            uint32_t pos;
            uint32_t length;
            uint32_t expect_position;
        };
        const Step steps[] = {
            {LV_FS_SEEK_SET, 0, 10, 0},    {LV_FS_SEEK_CUR, 0, 10, 10},     {LV_FS_SEEK_SET, 5, 3, 5},
            {LV_FS_SEEK_END, 10, 20, 990}, {LV_FS_SEEK_SET, 100, 300, 100}, {LV_FS_SEEK_SET, 60, 10, 60},
        };
        for(const Step& step : steps) {
            ASSERT_EQ(lv_fs_seek(&f, step.pos, step.whence), LV_FS_RES_OK);
            uint32_t position = 0;
            lv_fs_tell(&f, &position);
            EXPECT_EQ(position, step.expect_position);
            std::vector<uint8_t> got(step.length);
            uint32_t br = 0;
            ASSERT_EQ(lv_fs_read(&f, got.data(), step.length, &br), LV_FS_RES_OK);
            const uint32_t expect = std::min<uint32_t>(step.length, 1000 - step.expect_position);
            ASSERT_EQ(br, expect) << step.expect_position;
            for(uint32_t i = 0; i < br; i++) {
                ASSERT_EQ(got[i], mem.data[step.expect_position + i]) << step.expect_position + i;
            }
        }
        // 0..64 once, 990.. once, 100..400 straight, 60..70 crosses the first window: at most six reads.
        EXPECT_LE(mem.reads, 6);
        lv_fs_close(&f);
    });
}
