#pragma once
// The record registry: services publish one object each under a fixed name; any thread opens a record by
// name, waiting until it exists, and closes it when done. Names must stay valid for the life of the system.

#include <stdint.h>

void zeli_record_init(void);
void zeli_record_create(const char* name, void* data);
void* zeli_record_open(const char* name);
// Null when the record did not appear within `timeout` ticks.
void* zeli_record_open_ex(const char* name, uint32_t timeout);
void zeli_record_close(const char* name);
void zeli_record_lock(void);
void zeli_record_unlock(void);
// Successful opens not yet closed (for diagnostics and tests).
uint16_t zeli_record_get_holders_count(const char* name);
