#pragma once
// ZeliEventFlag: a group of 24 flag bits that threads wait on.

#include "core/base.h"
#include "core/event_loop_link.h"

typedef struct ZeliEventFlag ZeliEventFlag;

ZeliEventFlag* zeli_event_flag_alloc(void);
void zeli_event_flag_free(ZeliEventFlag* flag);
uint32_t zeli_event_flag_set(ZeliEventFlag* flag, uint32_t bits);
uint32_t zeli_event_flag_clear(ZeliEventFlag* flag, uint32_t bits);
uint32_t zeli_event_flag_get(ZeliEventFlag* flag);
uint32_t zeli_event_flag_wait(ZeliEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout);
