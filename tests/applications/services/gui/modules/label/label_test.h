#pragma once
// The label tests' boot: a simulated card with two font files, the font registry started by its hook,
// the graphics layer on a test clock with its drive on the card, and a 160 x 32 RGB888 panel.

#include "../module_test.h"
#include "font_conv_file.h"
#include "applications/services/storage/storage_test.h"
#include "font_registry_i.h"
#include "lvgl_addons/fs/lv_fs.h"
#include "temp_folder.h"

#include "core/mutex.h"
#include "core/record.h"

inline const std::string kFontA = "/ext/apps_assets/shared/fonts/label_a.font";
inline const std::string kFontB = "/ext/apps_assets/shared/fonts/label_b.font";

class LabelTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
        static const std::vector<uint8_t> a = font_conv_file(10);
        static const std::vector<uint8_t> b = font_conv_file(12);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        put(kFontA, a);
        put(kFontB, b);
    }
    // Runs `body` with the registry and a panel whose black screen is the modules' parent.
    void run_labels(std::function<void(FontRegistry*, TestPanel&, Widget*)> body) {
        StorageRunOptions options;
        options.hooks = {{font_registry_startup_hook, FONT_REGISTRY_STARTUP_STACK_SIZE}};
        run(
            [&](Storage*) {
                test_clock_ms = 0;
                lv_tick_set_cb(test_clock);
                lv_init();
                lv_storage_driver_init();
                auto* registry = static_cast<FontRegistry*>(zeli_record_open(RECORD_FONT_REGISTRY));
                {
                    TestPanel panel(LV_COLOR_FORMAT_RGB888, 160, 32);
                    body(registry, panel, module_test_screen(panel));
                }
                zeli_record_close(RECORD_FONT_REGISTRY);
            },
            options);
    }
};

// The references the registry counts for the font of `path` (0 when it holds no entry).
inline size_t font_references(FontRegistry* registry, const std::string& path) {
    zeli_mutex_acquire(registry->mutex, ZeliWaitForever);
    const FontRegistryLoadedFont* entry = font_registry_get_loaded_font(registry, path.c_str());
    const size_t references = entry ? entry->references : 0;
    zeli_mutex_release(registry->mutex);
    return references;
}
