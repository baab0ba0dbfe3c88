// An animation on the SD card, decoded through the storage service.

#include "anim_encoder.h"
#include "anim_file/anim_file_storage.h"
#include "card_image.h"
#include "storage_run.h"

#include <gtest/gtest.h>

// The card image is prepared on the host before the run, since the device body can only open what
// is already in its folder. The body then decodes the file through storage and afterwards asks for
// a path that was never written, where a null handle is the required answer.
TEST(AnimFileStorage, DecodesFromTheCardAndRefusesMissingFiles) {
    const std::string folder = make_temp_folder("anim-storage");
    ASSERT_TRUE(card_make(card_path(folder), CardLayout{}));
    std::vector<AnimEncodeFrame> frames;
    for(uint32_t i = 0; i < 4; i++) {
        std::vector<AnimPixel> p(16 * 8, 0xFF000000u);
        // Marks another pixel in each frame and puts the frame number in its low bits: frame 2 has
        // 0xFF00FF02 at index 18, so a repeated or skipped frame shows up.
        p[i * 9] = 0xFF00FF00u | i;
        frames.push_back({p});
    }
    ASSERT_TRUE(card_write_file(card_path(folder), "/ext/spin.anim",
                                anim_encode({16, 8, AnimFileColorFormatBgr888, 20}, frames)));
    StorageRunOptions options;
    options.device_folder = folder;
    FirmwareRun run = storage_run(
        [&](Storage* storage) {
            AnimFile* anim = anim_file_alloc(storage, "/ext/spin.anim", AnimFileOptionNone);
            ASSERT_NE(anim, nullptr);
            EXPECT_EQ(anim_file_info(anim).frames, 4u);
            std::vector<AnimPixel> out(16 * 8);
            // Set once; each anim_file_frame call below decodes the next frame into this same
            // buffer.
            anim_file_set_out_buf(anim, 16, 8, out.data());
            for(uint32_t i = 0; i < 4; i++) {
                EXPECT_EQ(anim_file_frame(anim).flags & AnimFileFrameFlagError, 0u);
                EXPECT_EQ(out[i * 9], 0xFF00FF00u | i);
            }
            anim_file_free(anim);
            EXPECT_EQ(anim_file_alloc(storage, "/ext/none.anim", AnimFileOptionNone), nullptr);
        },
        options);
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_TRUE(run.console_has("[E][AnimFile] \e[0mError! Enable ANIM_FILE_DETAILED_ERRORS for detail\r\n"))
        << run.console;
    remove_folder(folder);
}
