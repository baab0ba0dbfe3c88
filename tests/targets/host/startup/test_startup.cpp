// Start-up with service tables of our own: the start log and its order, services that block, start-up hook
// threads that go away after their callback, the version banner, and runs that repeat byte for byte.

#include "firmware_run.h"
#include "misuse.h"

#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "host_kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* current_name() {
    const char* name = zeli_thread_get_name(zeli_thread_get_current_id());
    return name ? name : "?";
}

// Waits forever for a record that no service creates.
int32_t waits_for_nobody(void*) {
    ZELI_LOG_I("Svc", "%s up", current_name());
    zeli_record_open("nobody");
    ADD_FAILURE() << "a record nobody creates was opened";
    return 0;
}

// Logs, then blocks for good.
int32_t idle_service(void*) {
    ZELI_LOG_I("Svc", "%s up", current_name());
    ZeliSemaphore* never = zeli_semaphore_alloc(1, 0);
    zeli_semaphore_acquire(never, ZeliWaitForever);
    return 0;
}

// Started last: lets start-up finish, reports the heap, and ends the run.
int32_t observer_service(void*) {
    ZELI_LOG_I("Svc", "%s up", current_name());
    zeli_delay_ms(200);
    const size_t free_bytes = xPortGetFreeHeapSize();
    ZELI_LOG_I("Svc", "heap free %zu", free_bytes);
    firmware_run_finish();
}

void hook_callback() {
    ZELI_LOG_I("Hook", "appid %s, priority %u", zeli_thread_get_appid(zeli_thread_get_current_id()),
               (unsigned)kern_task_priority(nullptr));
}

std::vector<PellinInternalApplication> six_services() {
    return {
        {waits_for_nobody, "First", "first", 2048, PellinInternalApplicationFlagDefault},
        {idle_service, "Second", "second", 2048, PellinInternalApplicationFlagDefault},
        {idle_service, "Third", "third", 4096, PellinInternalApplicationFlagDefault},
        {idle_service, "Fourth", "fourth", 4096, PellinInternalApplicationFlagInsomniaSafe},
        {idle_service, "Fifth", "fifth", 8192, PellinInternalApplicationFlagDefault},
        {observer_service, "Observer", "observer", 2048, PellinInternalApplicationFlagDefault},
    };
}

FirmwareRunOptions six_service_options(bool with_hook) {
    FirmwareRunOptions options;
    options.custom_tables = true;
    options.services = six_services();
    if(with_hook) {
        options.hooks = {{hook_callback, 1024}};
    }
    options.time_limit_ms = 5000;
    return options;
}

// The positions of `parts` in `text`, which must appear in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for(const std::string& part : parts) {
        const size_t at = text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "missing after position " << from << ": " << part << "\n" << text;
        from = at + part.size();
    }
}

size_t heap_free_reported(const FirmwareRun& run) {
    const std::string key = "heap free ";
    const size_t at = run.console.find(key);
    if(at == std::string::npos) {
        return 0;
    }
    return std::stoul(run.console.substr(at + key.size()));
}

TEST(Startup, ServicesStartInTableOrderThenHooks) {
    FirmwareRunOptions options = six_service_options(true);
    options.set_debug_flag = true;
    FirmwareRun run = firmware_run(options);
    ASSERT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    std::vector<std::string> order = {"[I][SvcStartup] \e[0mStarting 6 services\r\n"};
    for(const char* name : {"First", "Second", "Third", "Fourth", "Fifth", "Observer"}) {
        // Each service runs until it blocks before the next one is started.
        order.push_back(std::string(" \e[0;34m[D][SvcStartup] \e[0mStarting service ") + name + "\r\n");
        order.push_back(std::string("[I][Svc] \e[0m") + name + " up\r\n");
    }
    order.push_back("[I][SvcStartup] \e[0mRunning 1 startup hooks\r\n");
    order.push_back("[I][Hook] \e[0mappid driver, priority 16\r\n");
    order.push_back("[I][Pellin] \e[0mStartup complete\r\n");
    order.push_back("[I][Svc] \e[0mheap free ");
    expect_in_order(run.console, order);
    size_t starts = 0;
    for(size_t at = run.console.find("Starting service "); at != std::string::npos;
        at = run.console.find("Starting service ", at + 1)) {
        starts++;
    }
    EXPECT_EQ(starts, 6u) << run.console;
}

TEST(Startup, ServiceStartLinesAreDebugOnly) {
    FirmwareRun run = firmware_run(six_service_options(false));
    ASSERT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_TRUE(run.console_has("[I][SvcStartup] \e[0mStarting 6 services\r\n")) << run.console;
    EXPECT_TRUE(run.console_has("[I][SvcStartup] \e[0mRunning 0 startup hooks\r\n")) << run.console;
    EXPECT_TRUE(run.console_has("[I][Svc] \e[0mObserver up\r\n")) << run.console;
    EXPECT_FALSE(run.console_has("Starting service")) << run.console;
}

TEST(Startup, HookThreadIsFreedAfterItsCallback) {
    // The same services with and without one hook: once the hook thread is gone, the heap is where it
    // would have been without it.
    FirmwareRun without = firmware_run(six_service_options(false));
    FirmwareRun with = firmware_run(six_service_options(true));
    ASSERT_TRUE(without.child_ok) << without.failure << "\n" << without.console;
    ASSERT_TRUE(with.child_ok) << with.failure << "\n" << with.console;
    ASSERT_TRUE(with.console_has("[I][Hook] \e[0mappid driver")) << with.console;
    const size_t free_without = heap_free_reported(without);
    ASSERT_GT(free_without, 0u) << without.console;
    EXPECT_EQ(heap_free_reported(with), free_without) << with.console;
}

TEST(Startup, VersionBannerMarksADirtyBuild) {
    FirmwareRun run = firmware_run_service([] {
        Version record{VERSION_MAGIC, 1,  1,    "abc1234", "feature/x", "2024-05-06",
                       "1.1-test",    22, true, "dev",     "o"};
        pellin_print_version("Radio", &record);
        record.build_is_dirty = false;
        pellin_print_version("Clean", &record);
        pellin_print_version("Nothing", nullptr);
        firmware_run_finish();
    });
    ASSERT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_TRUE(
        run.console_has("[I][Pellin] \e[0m\r\n\tRadio version:\t1.1-test\r\n\tBuild date:\t\t2024-05-06\r\n"
                        "\tGit Commit:\t\tabc1234 (0) (dirty)\r\n\tGit Branch:\t\tfeature/x\r\n"))
        << run.console;
    EXPECT_TRUE(
        run.console_has("[I][Pellin] \e[0m\r\n\tClean version:\t1.1-test\r\n\tBuild date:\t\t2024-05-06\r\n"
                        "\tGit Commit:\t\tabc1234 (0)\r\n\tGit Branch:\t\tfeature/x\r\n"))
        << run.console;
    EXPECT_TRUE(run.console_has("[I][Pellin] \e[0mNo build info for Nothing\r\n")) << run.console;
}

TEST(Startup, AbortStopsTheSystemWithItsOwnMessage) {
    struct Case {
        const char* what;
        void (*body)();
    };
    const Case cases[] = {
        {"abort", [] { abort(); }},
        {"uncaught exception", [] { throw 42; }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_crash_report(run_misuse(c.body), "Test", "AbortHandler");
    }
}

TEST(Startup, CopiesOfOneDeviceBootToTheSameBytes) {
    const std::string base = make_temp_folder("startup-device");
    ASSERT_FALSE(base.empty());
    const std::string original = base + "/original";
    FirmwareRunOptions prepare = six_service_options(true);
    prepare.device_folder = original;
    FirmwareRun first = firmware_run(prepare);
    ASSERT_TRUE(first.child_ok) << first.failure;
    ASSERT_TRUE(std::filesystem::exists(original));

    std::string consoles[2];
    for(int i = 0; i < 2; i++) {
        const std::string copy = base + "/copy" + std::to_string(i);
        std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
        FirmwareRunOptions options = six_service_options(true);
        options.device_folder = copy;
        FirmwareRun run = firmware_run(options);
        ASSERT_TRUE(run.child_ok) << run.failure;
        EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit);
        consoles[i] = run.console;
    }
    remove_folder(base);
    EXPECT_TRUE(consoles[0].find("Startup complete") != std::string::npos) << consoles[0];
    EXPECT_EQ(consoles[0], consoles[1]);
    EXPECT_FALSE(consoles[0].find("Data was reset") != std::string::npos)
        << "the copies start from a used store";
}

} // namespace
