// The flash board operations on the simulated controller: geometry, page programming by bursts and
// quad-words, banks, controller faults that come back as failures, the critical section, and the option
// bit of the start-up.

#include "device_files.h"

#include "core/thread.h"
#include "flash_model.h"
#include "zeli_hal_flash.h"

#include <atomic>

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) {
        bytes[i] = (uint8_t)(seed ^ (i * 13 + (i >> 8)));
    }
    return bytes;
}

FlashModelStats stats() {
    FlashModelStats s;
    flash_model_get_stats(&s);
    return s;
}

class HalFlash : public DeviceRunTest {
  protected:
    FirmwareRun run_with(std::function<void()> body, std::function<void()> before = nullptr) {
        FirmwareRunOptions options;
        options.before_scheduler = std::move(before);
        return run_service(std::move(body), options);
    }
};

} // namespace

TEST_F(HalFlash, GeometryFollowsTheFlashSizeRegister) {
    struct Case {
        uint16_t kib;
        size_t size;
        uint16_t pages;
        uint16_t per_bank;
    };
    for(const Case& c :
        {Case{4096, 4u << 20, 512, 256}, Case{2048, 2u << 20, 256, 128}, Case{0xFFFF, 4u << 20, 512, 256},
         Case{0, 4u << 20, 512, 256}, Case{1000, 62u * 16384u, 124, 62}}) {
        FirmwareRun run = run_with(
            [c] {
                EXPECT_EQ(zeli_hal_flash_get_base(), 0x08000000u);
                EXPECT_EQ(zeli_hal_flash_get_page_size(), 8192u);
                EXPECT_EQ(zeli_hal_flash_get_size(), c.size) << c.kib;
                EXPECT_EQ(zeli_hal_flash_get_free_end_address(), 0x08000000u + c.size) << c.kib;
                EXPECT_EQ(zeli_hal_flash_get_page_count(), c.pages) << c.kib;
                EXPECT_EQ(zeli_hal_flash_get_pages_per_bank(), c.per_bank) << c.kib;
                EXPECT_EQ(zeli_hal_flash_get_page_number(0x08000000u + 8191), 0);
                EXPECT_EQ(zeli_hal_flash_get_page_number(0x08000000u + 8192), 1);
                EXPECT_EQ(zeli_hal_flash_get_page_number(0x08000000u - 1), -1);
                EXPECT_EQ(zeli_hal_flash_get_page_number(0x08000000u + c.size - 1), c.pages - 1) << c.kib;
                EXPECT_EQ(zeli_hal_flash_get_page_number(0x08000000u + c.size), -1) << c.kib;
            },
            [c] { flash_model_set_size_register(c.kib); });
        EXPECT_TRUE(run.child_ok);
    }
}

TEST_F(HalFlash, PageIsProgrammedInBurstsThenPaddedQuadWords) {
    struct Case {
        uint16_t length;
        uint64_t bursts;
        uint64_t quad_words;
    };
    for(const Case& c : {Case{100, 0, 7}, Case{8192, 64, 0}, Case{300, 2, 3}, Case{1, 0, 1}}) {
        const std::vector<uint8_t> data = pattern(c.length, (uint8_t)c.length);
        FirmwareRun run = run_with([c, data] {
            const uint8_t page = 5;
            const uint64_t t0 = kern_time_ns();
            ASSERT_TRUE(zeli_hal_flash_program_page(page, data.data(), c.length));
            const uint64_t spent = kern_time_ns() - t0;
            const FlashModelStats s = stats();
            EXPECT_EQ(s.erases, 1u) << c.length;
            EXPECT_EQ(s.bursts, c.bursts) << c.length;
            EXPECT_EQ(s.quad_words, c.quad_words) << c.length;
            const uint64_t floor = FLASH_MODEL_PAGE_ERASE_NS + c.bursts * FLASH_MODEL_BURST_NS +
                                   c.quad_words * FLASH_MODEL_QUAD_WORD_NS;
            EXPECT_GE(spent, floor) << c.length;
            EXPECT_LT(spent, floor + 200000) << c.length; // polling overhead below 0.2 ms
            EXPECT_FALSE(flash_model_icache_is_stale());
            EXPECT_TRUE(flash_model_read_nscr() & FLASH_NSCR_LOCK);
            EXPECT_EQ(flash_model_read_nssr() & (FLASH_NSSR_ERRORS | FLASH_NSSR_BSY), 0u);
            const uint8_t* p = zeli_hal_flash_get_memory(0x08000000u + page * 8192u, 8192);
            EXPECT_EQ(memcmp(p, data.data(), c.length), 0) << c.length;
            EXPECT_EQ(std::count(p + c.length, p + 8192, 0xFF), 8192 - c.length) << c.length;
        });
        EXPECT_TRUE(run.child_ok);
    }
}

TEST_F(HalFlash, SecondBankPagesAreErasedThere) {
    const std::vector<uint8_t> old_data = pattern(8192, 1);
    const std::vector<uint8_t> data = pattern(4000, 2);
    run_with(
        [&] {
            ASSERT_TRUE(zeli_hal_flash_program_page(130, old_data.data(), 8192));
            ASSERT_TRUE(zeli_hal_flash_program_page(130, data.data(), 4000));
            ASSERT_TRUE(zeli_hal_flash_program_page(2, data.data(), 16));
        },
        [] { flash_model_set_size_register(2048); });
    const std::vector<uint8_t> file = read_bytes(FLASH_MODEL_FILE);
    ASSERT_EQ(file.size(), 2u << 20);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 130 * 8192));
    EXPECT_EQ(std::count(file.begin() + 130 * 8192 + 4000, file.begin() + 131 * 8192, 0xFF), 8192 - 4000);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, file.begin() + 2 * 8192));
}

TEST_F(HalFlash, ControllerFaultsComeBackAsFailuresAndLeaveTheControllerClean) {
    struct Case {
        const char* plan;
        const char* log;
        uint64_t min_ns; // virtual time the failing call took at least
    };
    const Case cases[] = {
        {"flash-error=1:wrperr", "[E][ZeliHalFlash] \e[0merror: Erase: erase of page 3 failed", 0},
        {"flash-error=2:progerr", "[E][ZeliHalFlash] \e[0merror: Burst write: programming of page 3 failed",
         0},
        {"flash-error=66:pgaerr", "[E][ZeliHalFlash] \e[0merror: QW write: programming of page 3 failed", 0},
        {"flash-stall=1", "[E][ZeliHalFlash] \e[0merase timeout: erase of page 3 failed", 3000000000ull},
        {"flash-stall=3", "[E][ZeliHalFlash] \e[0mBSY clear timeout: Burst write: programming of page 3",
         1000000000ull},
    };
    const std::vector<uint8_t> data = pattern(8150, 7); // 63 bursts and 6 quad-words
    for(const Case& c : cases) {
        const bool stall = strstr(c.plan, "stall") != nullptr;
        FirmwareRun run = run_with(
            [&] {
                const uint64_t t0 = kern_time_ns();
                EXPECT_FALSE(zeli_hal_flash_program_page(3, data.data(), (uint16_t)data.size())) << c.plan;
                EXPECT_GE(kern_time_ns() - t0, c.min_ns) << c.plan;
                EXPECT_TRUE(flash_model_read_nscr() & FLASH_NSCR_LOCK) << c.plan;
                EXPECT_EQ(flash_model_read_nscr() & (FLASH_NSCR_PG | FLASH_NSCR_BWR | FLASH_NSCR_PER), 0u);
                EXPECT_EQ(flash_model_read_nssr() & FLASH_NSSR_ERRORS, 0u) << c.plan;
                // A flagged fault passes: the next attempt writes the page. A stalled controller stays stuck.
                const bool again = zeli_hal_flash_program_page(3, data.data(), (uint16_t)data.size());
                EXPECT_EQ(again, !stall) << c.plan;
                if(again) {
                    EXPECT_EQ(memcmp(zeli_hal_flash_get_memory(0x08000000u + 3 * 8192u, data.size()),
                                     data.data(), data.size()),
                              0);
                }
            },
            [&] {
                FlashFaultPlan plan{};
                ASSERT_TRUE(flash_fault_plan_add(&plan, c.plan));
                flash_model_set_fault_plan(&plan);
            });
        EXPECT_TRUE(run.console_has(c.log)) << c.plan << "\n" << run.console;
        EXPECT_FALSE(run.crashed) << c.plan;
        if(stall) {
            EXPECT_TRUE(run.console_has("BSY timeout: Erase pre-op: erase of page 3 failed")) << run.console;
        }
    }
}

TEST_F(HalFlash, NoOtherThreadRunsWhileAPageIsWritten) {
    const std::vector<uint8_t> data = pattern(8192, 3);
    run_with([&] {
        static std::atomic<uint32_t> ticks{0};
        ZeliThread* ticker = zeli_thread_alloc_ex(
            "Ticker", 1024,
            [](void*) -> int32_t {
                for(;;) {
                    ticks++;
                    zeli_delay_ms(1);
                }
                return 0;
            },
            nullptr);
        zeli_thread_set_priority(ticker, ZeliThreadPriorityHighest);
        zeli_thread_start(ticker);
        zeli_delay_ms(3);
        const uint32_t before = ticks.load();
        const uint64_t t0 = kern_time_ns();
        ASSERT_TRUE(zeli_hal_flash_program_page(0, data.data(), 8192));
        EXPECT_GT(kern_time_ns() - t0, 20000000u); // more than 20 ms with the CPU held
        // The erase and the programming are one critical section each: between the two the ticker may run
        // once, although more than 20 of its periods passed.
        EXPECT_LE(ticks.load() - before, 1u);
        zeli_delay_ms(3);
        EXPECT_GT(ticks.load(), before);
    });
}

TEST_F(HalFlash, MisuseIsABrokenInvariant) {
    struct Case {
        const char* what;
        uint8_t page;
        bool data;
        uint16_t length;
    };
    const Case cases[] = {
        {"length 0", 0, true, 0},
        {"length above a page", 0, true, 8193},
        {"no data", 0, false, 16},
        {"page beyond a 1 MiB flash", 128, true, 16},
    };
    for(const Case& c : cases) {
        static uint8_t block[8200];
        FirmwareRun run =
            run_with([c] { zeli_hal_flash_program_page(c.page, c.data ? block : nullptr, c.length); },
                     [] { flash_model_set_size_register(1024); });
        EXPECT_TRUE(run.crashed) << c.what;
        EXPECT_TRUE(run.console_has("zeli_check failed")) << c.what;
    }
}

TEST_F(HalFlash, StartUpClearsOptionBit28ThroughAnOptionReload) {
    std::vector<uint8_t> optr(4);
    put32(optr, 0, FLASH_MODEL_OPTR_DEFAULT | FLASH_OPTR_BIT28);
    write_bytes(FLASH_MODEL_OPTIONS_FILE, optr);
    // The board start-up of the image itself: the reload restarts the chip before the services start.
    FirmwareRunOptions options;
    options.device_folder = folder;
    options.time_limit_ms = 5000;
    FirmwareRun run = firmware_run(options);
    ASSERT_TRUE(run.child_ok) << run.failure;
    EXPECT_EQ(run.exit, KernExitReset);
    EXPECT_FALSE(run.crashed);
    EXPECT_FALSE(run.console_has("Startup complete")) << run.console;
    EXPECT_EQ(get32(read_bytes(FLASH_MODEL_OPTIONS_FILE), 0), FLASH_MODEL_OPTR_DEFAULT);
    // On the way back the bit reads clear and nothing happens.
    run = run_service([] {
        zeli_hal_flash_init();
        EXPECT_EQ(flash_model_read_optr(), FLASH_MODEL_OPTR_DEFAULT);
        EXPECT_EQ(stats().option_programs, 0u);
    });
    EXPECT_EQ(run.exit, KernExitNone);
}
