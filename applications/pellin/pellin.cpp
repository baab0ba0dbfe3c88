#include "pellin.h"

#include "core/check.h"
#include "core/log.h"
#include "zeli_hal_nvm.h"

#define TAG "Pellin"
#define TAG_STARTUP "SvcStartup"

static const PellinInternalApplication* services_table = nullptr;
static size_t services_count = 0;
static const PellinInternalOnStartHook* hooks_table = nullptr;
static size_t hooks_count = 0;
static bool tables_overridden = false;

void pellin_set_tables(const PellinInternalApplication* services, size_t count,
                       const PellinInternalOnStartHook* hooks, size_t hook_count) {
    tables_overridden = services || hooks;
    services_table = services;
    services_count = count;
    hooks_table = hooks;
    hooks_count = hook_count;
}

void pellin_print_version(const char* target, const Version* version) {
    if(!version) {
        ZELI_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    ZELI_LOG_I(
        TAG,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
        target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
        version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version));
}

static void run_service(const PellinInternalApplication* entry) {
    ZELI_LOG_D(TAG_STARTUP, "Starting service %s", entry->name);
    ZeliThread* thread =
        zeli_thread_alloc_service(entry->name, (uint32_t)entry->stack_size, entry->app, nullptr);
    zeli_thread_set_appid(thread, entry->appid);
    zeli_thread_start(thread);
}

static void run_all_services(void) {
    const PellinInternalApplication* table = tables_overridden ? services_table : PELLIN_SERVICES;
    size_t count = tables_overridden ? services_count : PELLIN_SERVICES_COUNT;
    ZELI_LOG_I(TAG_STARTUP, "Starting %d services", (int)count);
    for(size_t i = 0; i < count; i++) {
        run_service(&table[i]);
    }
}

static int32_t startup_hook_thread_callback(void* context) {
    static_cast<const PellinInternalOnStartHook*>(context)->callback();
    return 0;
}

static void startup_hook_thread_state_callback(ZeliThread* thread, ZeliThreadState state, void* context) {
    (void)context;
    zeli_assert(thread);
    if(state == ZeliThreadStateStopped) {
        zeli_thread_free(thread);
    }
}

static void run_startup_hook(const PellinInternalOnStartHook* hook) {
    ZeliThread* thread =
        zeli_thread_alloc_ex("Hook thread", (uint32_t)hook->stack_size, startup_hook_thread_callback,
                             const_cast<PellinInternalOnStartHook*>(hook));
    zeli_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    zeli_thread_start(thread);
}

static void run_all_startup_hooks(void) {
    const PellinInternalOnStartHook* table = tables_overridden ? hooks_table : PELLIN_ON_SYSTEM_START;
    size_t count = tables_overridden ? hooks_count : PELLIN_ON_SYSTEM_START_COUNT;
    ZELI_LOG_I(TAG_STARTUP, "Running %d startup hooks", (int)count);
    for(size_t i = 0; i < count; i++) {
        run_startup_hook(&table[i]);
    }
}

void pellin_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

void pellin_init(void) {
    pellin_print_version("Firmware", version_get());
    ZELI_LOG_I(TAG, "Boot mode %d", (int)zeli_hal_nvm_get_boot_mode());
    pellin_init_services();
    ZELI_LOG_I(TAG, "Startup complete");
}
