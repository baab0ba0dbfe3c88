// The service table: the services of this image in start order, and the start-up hooks.

#include "pellin.h"
#include "power.h"
#include "storage.h"

extern const PellinInternalApplication PELLIN_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
};
extern const size_t PELLIN_SERVICES_COUNT = sizeof(PELLIN_SERVICES) / sizeof(PELLIN_SERVICES[0]);

extern const PellinInternalOnStartHook PELLIN_ON_SYSTEM_START[] = {
    {nullptr, 0},
};
extern const size_t PELLIN_ON_SYSTEM_START_COUNT = 0;
