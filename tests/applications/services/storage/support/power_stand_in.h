#pragma once
// A stand-in for the power service in runs that have none: it registers the record "power" with an event
// channel and answers the battery query, and nothing else.

#include "power.h"

#include <stdint.h>

// Service body: registers "power", then serves battery queries forever.
int32_t power_stand_in_srv(void* context);
// The answer to power_is_battery_ready (true unless a test changes it before the run).
extern bool power_stand_in_battery_present;
// Publishes an event on the stand-in's channel from the calling thread, as the power service would.
void power_stand_in_publish(PowerEventType type);
