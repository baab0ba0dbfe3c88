// The service table: the services of this image in start order, and the start-up hooks.

#include "back_display.h"
#include "font_registry.h"
#include "front_display.h"
#include "gui.h"
#include "pellin.h"
#include "power.h"
#include "storage.h"
#include "update_executor.h"

extern const PellinInternalApplication PELLIN_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, PellinInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, PellinInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, PellinInternalApplicationFlagDefault},
    {update_executor_srv, "UpdateExecutorSvc", "update_executor", 2048, PellinInternalApplicationFlagDefault},
};
extern const size_t PELLIN_SERVICES_COUNT = sizeof(PELLIN_SERVICES) / sizeof(PELLIN_SERVICES[0]);

extern const PellinInternalOnStartHook PELLIN_ON_SYSTEM_START[] = {
    {font_registry_startup_hook, FONT_REGISTRY_STARTUP_STACK_SIZE},
};
extern const size_t PELLIN_ON_SYSTEM_START_COUNT =
    sizeof(PELLIN_ON_SYSTEM_START) / sizeof(PELLIN_ON_SYSTEM_START[0]);
