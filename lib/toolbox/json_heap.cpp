/*
 * Makes cJSON allocate and free through memmgr_malloc and memmgr_free.
 */
#include "toolbox/json_heap.h"

#include "core/memmgr.h"

#include <cjson/cJSON.h>

void json_heap_init(void) {
    cJSON_Hooks hooks = {memmgr_malloc, memmgr_free};
    cJSON_InitHooks(&hooks);
}
