#pragma once
// Runs a test body on a thread of its own in a simulated boot whose service table holds what the GUI
// opens at its start: the storage service (no card unless `base` gives a device folder), a stand-in power
// service, both display services, the GUI itself, in the image's order, and the font registry's start-up
// hook (the themes take their fonts from it). The body gets the GUI once its record is published. `base`
// may give the device folder, the time limit and code to run before the scheduler.

#include "back_display.h"
#include "firmware_run.h"
#include "font_registry.h"
#include "front_display.h"
#include "gui_i.h"
#include "power_stand_in.h"
#include "storage.h"

#include "core/kernel.h"
#include "core/record.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace gui_run_detail {
inline std::function<void(Gui*)>& body() {
    static std::function<void(Gui*)> stored;
    return stored;
}
inline int32_t test_service(void*) {
    Gui* gui = static_cast<Gui*>(zeli_record_open(RECORD_GUI));
    body()(gui);
    zeli_record_close(RECORD_GUI);
    firmware_run_finish();
}
} // namespace gui_run_detail

inline FirmwareRun gui_run(std::function<void(Gui*)> body, FirmwareRunOptions base = {}) {
    gui_run_detail::body() = std::move(body);
    FirmwareRunOptions run = std::move(base);
    run.custom_tables = true;
    run.services = {
        {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
        {power_stand_in_srv, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
        {back_display_srv, "BackDisplaySrv", "back_display", 4096, PellinInternalApplicationFlagDefault},
        {front_display_srv, "FrontDisplaySrv", "front_display", 4096, PellinInternalApplicationFlagDefault},
        {gui_srv, "Gui", "gui", 8192, PellinInternalApplicationFlagDefault},
        {gui_run_detail::test_service, "Test", "test", 8192, PellinInternalApplicationFlagDefault},
    };
    run.hooks = {{font_registry_startup_hook, FONT_REGISTRY_STARTUP_STACK_SIZE}};
    return firmware_run(run);
}

// A run that must end without a crash or a failed assertion.
inline void gui_run_clean(std::function<void(Gui*)> body) {
    FirmwareRun run = gui_run(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
}

// Lets the GUI's loop run: two refresh periods, so that a change is drawn and flushed.
inline void gui_settle() {
    zeli_delay_ms(2 * LV_DEF_REFR_PERIOD + GUI_TICK_MS);
}
