#pragma once
// The power side of a run: the battery, the USB source (or none) and the charger between them, wired to the
// board at every power-on, with the settings that set the scene and their fault-plan entries.
//
// Settings are host state: they stay in force for every later power-on until they are changed.

#include "bq25798_model.h"

#include <stdbool.h>

#include <string>

// A power-on of the device: the battery, the source and the charger start from their settings, the charger
// soldered where `charger` says.
void power_scene_power_on(const Bq25798ModelWiring* charger);

// "PERCENT" (0 to 100, decimals allowed): a battery at that charge; "none": no battery.
bool power_scene_set_battery(const char* text, std::string* error);
// A USB source as usb_pd_source_parse reads it ("none", "default", "1.5A", "3A", "pd:5V3A,9V2A",
// "pd:5V3A,3.3-11V3A", "pd2:5V3A,9V2A", ...).
bool power_scene_set_usb(const char* text, std::string* error);
// Every setting of the battery, the source and the charger back to its default (including faults).
void power_scene_reset(void);

// Registers the fault-plan entries:
//   "charger-absent"     the charger does not answer on its bus at all
//   "charger-stops=N"    the charger stops answering at its N-th transfer since power-on
//   "pd-no-goodcrc"      the USB source never acknowledges the device's PD messages
void power_scene_register_faults(void);
