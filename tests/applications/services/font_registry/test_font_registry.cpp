// The font registry over a simulated card: built-in paths without files, loads shared by path and counted,
// the default font for a file that does not load, the cache's eviction of the least recently used unused
// font, and the checks that stop the system. Each run starts the registry by its start-up hook.

#include "applications/services/storage/storage_test.h"
#include "font_conv_file.h"
#include "font_registry_i.h"
#include "lib/toolbox/device_run.h"
#include "lvgl_addons/fonts/builtin_fonts.h"
#include "lvgl_addons/fs/lv_fs.h"
#include "misuse.h"

#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string fonts_folder = "/ext/apps_assets/shared/fonts/";

// A small font in the converter's binary format, made once for the whole suite.
const std::vector<uint8_t>& font_file() {
    static const std::vector<uint8_t> bytes = font_conv_file(12);
    return bytes;
}

std::string font_path(int n) {
    return fonts_folder + "font_" + std::to_string(n) + ".font";
}

size_t cached(FontRegistry* registry) {
    return string_map_size(registry->loaded_fonts);
}

bool logged(const FirmwareRun& run, char level, const std::string& message) {
    return has_log_line(run.console, level, "FontRegistry", message);
}

class FontRegistryTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_FALSE(font_file().empty());
        make_card();
    }
    void put_fonts(int count) {
        for(int n = 0; n < count; n++) {
            put(font_path(n), font_file());
        }
    }
    // Runs `body` with the registry the start-up hook published, the graphics layer's files on the card and
    // the log at Trace level.
    static StorageRunOptions with_registry() {
        StorageRunOptions options;
        options.hooks = {{font_registry_startup_hook, FONT_REGISTRY_STARTUP_STACK_SIZE}};
        return options;
    }
    FirmwareRun run_registry(std::function<void(FontRegistry*, Storage*)> body) {
        return run(
            [&](Storage* storage) {
                lv_init();
                lv_storage_driver_init();
                zeli_log_set_level(ZeliLogLevelTrace);
                auto* registry = static_cast<FontRegistry*>(zeli_record_open(RECORD_FONT_REGISTRY));
                body(registry, storage);
                zeli_record_close(RECORD_FONT_REGISTRY);
            },
            with_registry());
    }
};

TEST_F(FontRegistryTest, BuiltInPathsGiveTheirFontsWithoutFileEntryOrAllocation) {
    // The card holds no font files at all.
    const FirmwareRun run = run_registry([](FontRegistry* registry, Storage*) {
        EXPECT_EQ(registry->storage, zeli_record_open(RECORD_STORAGE));
        zeli_record_close(RECORD_STORAGE);
        const size_t heap = xPortGetFreeHeapSize();
        EXPECT_EQ(font_registry_load_font(registry, FONT_REGISTRY_PATH_REGULAR_5), &lv_font_vesk_regular_5);
        EXPECT_EQ(font_registry_load_font(registry, FONT_REGISTRY_PATH_REGULAR_9), &lv_font_vesk_regular_9);
        for(int i = 0; i < 2; i++) {
            EXPECT_EQ(font_registry_load_font(registry, FONT_REGISTRY_PATH_REGULAR_7),
                      &lv_font_vesk_regular_7);
        }
        font_registry_unload_font(registry, &lv_font_vesk_regular_7);
        EXPECT_EQ(xPortGetFreeHeapSize(), heap);
        EXPECT_EQ(cached(registry), 0u);
        EXPECT_EQ(registry->access_counter, 0u);
    });
    EXPECT_TRUE(logged(run, 'T', "Font \"" FONT_REGISTRY_PATH_REGULAR_7 "\": baked"));
}

TEST_F(FontRegistryTest, AFileThatDoesNotLoadGivesTheDefaultFontAndIsTriedAgainNextTime) {
    put_fonts(1); // the folder exists, the file does not
    const std::string path = fonts_folder + "missing.font";
    const FirmwareRun run = run_registry([&](FontRegistry* registry, Storage* storage) {
        const lv_font_t* font = font_registry_load_font(registry, path.c_str());
        EXPECT_EQ(font, &lv_font_vesk_regular_5);
        EXPECT_EQ(cached(registry), 0u);
        font_registry_unload_font(registry, font); // harmless: the default font is built in
        // A file that is not a font is no better than none.
        ASSERT_TRUE(write_all(storage, path.c_str(), std::vector<uint8_t>(300, 0x5A)));
        EXPECT_EQ(font_registry_load_font(registry, path.c_str()), &lv_font_vesk_regular_5);
        ASSERT_TRUE(write_all(storage, path.c_str(), font_file()));
        font = font_registry_load_font(registry, path.c_str());
        EXPECT_NE(font, &lv_font_vesk_regular_5);
        EXPECT_EQ(cached(registry), 1u);
        EXPECT_GT(lv_font_get_glyph_width(font, 'W', 0), 0);
        font_registry_unload_font(registry, font);
    });
    EXPECT_TRUE(logged(run, 'W', "Font \"" + path + "\" failed to load, using default"));
}

TEST_F(FontRegistryTest, TheSameFileTwiceIsOneFontWithTwoReferencesThatStaysCachedWhenUnused) {
    put_fonts(1);
    const std::string path = font_path(0);
    const FirmwareRun run = run_registry([&](FontRegistry* registry, Storage*) {
        const lv_font_t* first = font_registry_load_font(registry, path.c_str());
        const lv_font_t* second = font_registry_load_font(registry, path.c_str());
        EXPECT_EQ(first, second);
        const FontRegistryLoadedFont* entry = font_registry_get_loaded_font(registry, path.c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->loaded_data, first);
        EXPECT_EQ(entry->references, 2u);
        EXPECT_EQ(entry->last_access, 2u);
        EXPECT_EQ(registry->access_counter, 2u);
        EXPECT_EQ(entry->estimated_memory_size, font_file().size());
        font_registry_unload_font(registry, first);
        font_registry_unload_font(registry, second);
        EXPECT_EQ(entry->references, 0u);
        EXPECT_EQ(cached(registry), 1u);
        // Still the same object, counted again.
        EXPECT_EQ(font_registry_load_font(registry, path.c_str()), first);
        EXPECT_EQ(entry->references, 1u);
    });
    EXPECT_TRUE(logged(run, 'T', "Font \"" + path + "\": references=1 (newly loaded)"));
    EXPECT_TRUE(logged(run, 'T', "Font \"" + path + "\": references=2 (+1)"));
    EXPECT_TRUE(logged(run, 'T', "Font \"" + path + "\": references=1 (-1)"));
    EXPECT_TRUE(logged(run, 'T', "Font \"" + path + "\": references=0 (-1)"));
    EXPECT_FALSE(run.console_has("evicting"));
}

// Seven fonts stay cached; the eighth load frees the unused one used longest ago, and only that one.
TEST_F(FontRegistryTest, ALoadBeyondSevenCachedFontsEvictsTheLeastRecentlyUsedUnusedFont) {
    put_fonts(8);
    const FirmwareRun run = run_registry([&](FontRegistry* registry, Storage*) {
        const lv_font_t* fonts[8];
        for(int n = 0; n < 7; n++) {
            fonts[n] = font_registry_load_font(registry, font_path(n).c_str());
        }
        // font_5 is given back first, font_2 later but it was loaded earlier: font_2 is the older.
        font_registry_unload_font(registry, fonts[5]);
        font_registry_unload_font(registry, fonts[2]);
        EXPECT_EQ(cached(registry), 7u);
        const size_t heap = xPortGetFreeHeapSize();
        fonts[7] = font_registry_load_font(registry, font_path(7).c_str());
        EXPECT_EQ(cached(registry), 7u);
        EXPECT_EQ(font_registry_get_loaded_font(registry, font_path(2).c_str()), nullptr);
        EXPECT_NE(font_registry_get_loaded_font(registry, font_path(5).c_str()), nullptr);
        // The new font took what the evicted one gave back.
        EXPECT_EQ(xPortGetFreeHeapSize(), heap);
        // A hit makes font_5 recent and used: with nothing unused, an eighth font stays.
        EXPECT_EQ(font_registry_load_font(registry, font_path(5).c_str()), fonts[5]);
        font_registry_load_font(registry, font_path(2).c_str());
        EXPECT_EQ(cached(registry), 8u);
    });
    EXPECT_TRUE(logged(run, 'T', "Font \"" + font_path(2) + "\": evicting from cache"));
    EXPECT_EQ(run.console.find("evicting"), run.console.rfind("evicting")) << "one eviction only";
}

// Eight cached fonts of which font_2 and font_5 are unused (set up in the record, as the registry's own
// operations never leave more than seven fonts with unused ones among them): giving back font_7 evicts one
// font, the least recently used of the three unused, which is not the one just given back.
TEST_F(FontRegistryTest, AnUnloadOverTheLimitEvictsOnlyTheLeastRecentlyUsedUnusedFont) {
    put_fonts(8);
    const FirmwareRun run = run_registry([&](FontRegistry* registry, Storage*) {
        const lv_font_t* fonts[8];
        for(int n = 0; n < 8; n++) {
            fonts[n] = font_registry_load_font(registry, font_path(n).c_str()); // last_access n + 1
        }
        ASSERT_EQ(cached(registry), 8u);
        auto entry = [&](int n) { return font_registry_get_loaded_font(registry, font_path(n).c_str()); };
        *entry(2) = {entry(2)->loaded_data, 0, 20, entry(2)->estimated_memory_size};
        *entry(5) = {entry(5)->loaded_data, 0, 1, entry(5)->estimated_memory_size};
        font_registry_unload_font(registry, fonts[7]);
        EXPECT_EQ(cached(registry), 7u);
        EXPECT_EQ(entry(5), nullptr);
        ASSERT_NE(entry(2), nullptr);
        ASSERT_NE(entry(7), nullptr);
        EXPECT_EQ(entry(7)->references, 0u);

        // Equal recency: the first in entry order goes. With font_2 and font_7 in use again, font_5 makes
        // eight; then font_1 and font_3 (entered in that order) are unused with the same last access.
        entry(2)->references = 1;
        entry(7)->references = 1;
        font_registry_load_font(registry, font_path(5).c_str());
        EXPECT_EQ(cached(registry), 8u);
        *entry(3) = {entry(3)->loaded_data, 0, 1, entry(3)->estimated_memory_size};
        *entry(1) = {entry(1)->loaded_data, 0, 1, entry(1)->estimated_memory_size};
        font_registry_unload_font(registry, fonts[6]);
        EXPECT_EQ(entry(1), nullptr);
        EXPECT_NE(entry(3), nullptr);
        EXPECT_EQ(cached(registry), 7u);
    });
    EXPECT_TRUE(logged(run, 'T', "Font \"" + font_path(5) + "\": evicting from cache"));
    EXPECT_TRUE(logged(run, 'T', "Font \"" + font_path(1) + "\": evicting from cache"));
    EXPECT_FALSE(run.console_has("Font \"" + font_path(7) + "\": evicting"));
}

// Two threads load and give back ten fonts over each other (each load of a file waits on the card, so the
// other thread runs in the middle of it): every load gets the path's one font, and in the end every
// reference is back and seven fonts stay cached.
TEST_F(FontRegistryTest, ThreadsLoadingAndUnloadingTogetherShareOneFontPerPath) {
    put_fonts(10);
    run_registry([&](FontRegistry* registry, Storage*) {
        std::function<void()> bodies[2];
        int mismatches[2] = {0, 0};
        for(int t = 0; t < 2; t++) {
            bodies[t] = [registry, t, &mismatches] {
                for(int i = 0; i < 60; i++) {
                    const std::string path = font_path(i % 10); // both the same paths at the same time
                    const lv_font_t* a = font_registry_load_font(registry, path.c_str());
                    const lv_font_t* b = font_registry_load_font(registry, path.c_str());
                    mismatches[t] += a != b || a == &lv_font_vesk_regular_5;
                    font_registry_unload_font(registry, b);
                    font_registry_unload_font(registry, a);
                }
            };
        }
        ZeliThread* threads[2] = {spawn("LoaderA", &bodies[0]), spawn("LoaderB", &bodies[1])};
        for(ZeliThread* thread : threads) {
            zeli_thread_join(thread);
            zeli_thread_free(thread);
        }
        EXPECT_EQ(mismatches[0] + mismatches[1], 0);
        EXPECT_EQ(cached(registry), 7u);
        for(StringMapEntry* e = string_map_first(registry->loaded_fonts); e; e = string_map_next(e)) {
            const auto* font = static_cast<const FontRegistryLoadedFont*>(string_map_entry_value(e));
            EXPECT_EQ(font->references, 0u) << string_map_entry_key(e);
            EXPECT_EQ(font->estimated_memory_size, font_file().size()) << string_map_entry_key(e);
        }
    });
}

TEST_F(FontRegistryTest, ABuiltInPathWithTheDriveLetterIsLoadedFromTheFile) {
    put(FONT_REGISTRY_PATH_REGULAR_7, font_file());
    const std::string path = "C:" FONT_REGISTRY_PATH_REGULAR_7;
    run_registry([&](FontRegistry* registry, Storage*) {
        const lv_font_t* font = font_registry_load_font(registry, path.c_str());
        EXPECT_NE(font, &lv_font_vesk_regular_7);
        EXPECT_NE(font, &lv_font_vesk_regular_5);
        const FontRegistryLoadedFont* entry = font_registry_get_loaded_font(registry, path.c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->loaded_data, font);
        // The storage knows no drive letters: the size could not be read.
        EXPECT_EQ(entry->estimated_memory_size, 0u);
        EXPECT_GT(lv_font_get_line_height(font), 0); // a usable font
        EXPECT_GT(lv_font_get_glyph_width(font, 'A', 0), 0);
        font_registry_unload_font(registry, font);
    });
}

TEST_F(FontRegistryTest, UnloadingAFontTheRegistryDidNotHandOutStopsTheSystem) {
    put_fonts(1);
    const FirmwareRun run = run_to_crash(
        [](Storage*) {
            lv_init();
            lv_storage_driver_init();
            auto* registry = static_cast<FontRegistry*>(zeli_record_open(RECORD_FONT_REGISTRY));
            font_registry_load_font(registry, font_path(0).c_str());
            static const lv_font_t stranger = lv_font_vesk_regular_9;
            font_registry_unload_font(registry, &stranger);
        },
        with_registry());
    expect_crash_report(run, "Test", "Font provided to `unload` is not loaded in this FontRegistry");
}

TEST_F(FontRegistryTest, UnloadingMoreOftenThanLoadingStopsTheSystem) {
    put_fonts(1);
    const FirmwareRun run = run_to_crash(
        [](Storage*) {
            lv_init();
            lv_storage_driver_init();
            auto* registry = static_cast<FontRegistry*>(zeli_record_open(RECORD_FONT_REGISTRY));
            const lv_font_t* font = font_registry_load_font(registry, font_path(0).c_str());
            font_registry_unload_font(registry, font);
            font_registry_unload_font(registry, font);
        },
        with_registry());
    expect_crash_report(run, "Test", "zeli_check failed");
}

// Null arguments: the checks come before anything is touched, so any registry pointer serves.
FontRegistry* some_registry() {
    static FontRegistry registry;
    return &registry;
}

class FontRegistryMisuse : public MisuseTest {};
TEST_P(FontRegistryMisuse, StopsTheSystem) {
    expect_stops_the_system();
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FontRegistryMisuse,
    testing::Values(MisuseCase{"LoadWithoutRegistry",
                               [] { font_registry_load_font(nullptr, FONT_REGISTRY_PATH_REGULAR_5); }},
                    MisuseCase{"LoadWithoutPath", [] { font_registry_load_font(some_registry(), nullptr); }},
                    MisuseCase{"UnloadWithoutRegistry",
                               [] { font_registry_unload_font(nullptr, &lv_font_vesk_regular_5); }},
                    MisuseCase{"UnloadWithoutFont",
                               [] { font_registry_unload_font(some_registry(), nullptr); }}),
    misuse_case_name);

} // namespace
