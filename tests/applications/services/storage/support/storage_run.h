#pragma once
// Runs a test body on a thread of its own in a simulated boot whose service table holds the storage
// service and a stand-in power service, on a device folder the test prepared.

#include "firmware_run.h"
#include "power_stand_in.h"
#include "storage.h"

#include "core/record.h"

#include <functional>
#include <string>
#include <vector>

struct StorageRunOptions {
    std::string device_folder; // empty: a fresh folder without a card
    std::string appid = "test";
    uint64_t time_limit_ms = 600000;
    bool debug = false; // debug level logging
    std::function<void()> before_scheduler;
    std::vector<PellinInternalOnStartHook> hooks; // run after the services, as the image's table does
};

namespace storage_run_detail {
inline std::function<void(Storage*)>& body() {
    static std::function<void(Storage*)> stored;
    return stored;
}
inline std::string& appid() {
    static std::string stored;
    return stored;
}
inline int32_t test_service(void*) {
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    body()(storage);
    zeli_record_close(RECORD_STORAGE);
    firmware_run_finish();
}
} // namespace storage_run_detail

inline FirmwareRun storage_run(std::function<void(Storage*)> body, const StorageRunOptions& options = {}) {
    storage_run_detail::body() = std::move(body);
    storage_run_detail::appid() = options.appid;
    FirmwareRunOptions run;
    run.device_folder = options.device_folder;
    run.time_limit_ms = options.time_limit_ms;
    run.set_debug_flag = options.debug;
    run.before_scheduler = options.before_scheduler;
    run.custom_tables = true;
    run.services = {
        {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
        {power_stand_in_srv, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
        {storage_run_detail::test_service, "Test", storage_run_detail::appid().c_str(), 8192,
         PellinInternalApplicationFlagDefault},
    };
    run.hooks = options.hooks;
    return firmware_run(run);
}
