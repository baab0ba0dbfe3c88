#pragma once
// System start-up: the version banner, the boot mode, the services of the service table and the start-up
// hooks.

#include "core/thread.h"
#include "version/version.h"

#include <stddef.h>
#include <stdint.h>

typedef enum {
    PellinInternalApplicationFlagDefault = 0,
    PellinInternalApplicationFlagInsomniaSafe = 1,
} PellinInternalApplicationFlag;

typedef struct {
    ZeliThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    PellinInternalApplicationFlag flags;
} PellinInternalApplication;

typedef struct {
    void (*callback)(void);
    size_t stack_size;
} PellinInternalOnStartHook;

extern const PellinInternalApplication PELLIN_SERVICES[];
extern const size_t PELLIN_SERVICES_COUNT;
extern const PellinInternalOnStartHook PELLIN_ON_SYSTEM_START[];
extern const size_t PELLIN_ON_SYSTEM_START_COUNT;

void pellin_init(void);
void pellin_print_version(const char* target, const Version* version);
void pellin_init_services(void);

// Host builds: boot with other tables (tests bring their own services). Null restores the built-in ones.
void pellin_set_tables(const PellinInternalApplication* services, size_t services_count,
                       const PellinInternalOnStartHook* hooks, size_t hooks_count);
