#pragma once
// The fault plan: what a run is to go through, as a list of entries "NAME[=VALUE][,NAME[=VALUE]...]" (the
// argument of updater-sim's --fault). Each model registers the entries it understands, with a text for
// the help; applying a plan hands each entry to the model that registered its name, which keeps the
// setting for every later run until it is changed. Settings are host state: they are not reset by a
// power-on of the device.

#include <stdbool.h>
#include <stddef.h>

#include <string>

typedef struct {
    const char* name;  // the entry's name, the part before any "="
    const char* value; // what the value is, for the help ("RATE", "MS"); null: the entry takes no value
    const char* help;
    // Takes the entry's value (null when the entry had none); returns false with `error` set when it
    // cannot be used.
    bool (*apply)(const char* value, std::string* error, void* context);
    void* context;
} FaultPlanEntry;

// Registers entries; a name registered twice keeps the first registration.
void fault_plan_register(const FaultPlanEntry* entries, size_t count);
// Applies a whole plan. Stops at the first entry that is unknown, lacks or has a value against its
// registration, or that its model refuses, with `error` naming it; the entries before it stay applied.
bool fault_plan_apply(const char* plan, std::string* error);
// One line per registered entry: "  NAME[=VALUE]  help".
std::string fault_plan_help(void);

// Value helpers for the models' apply functions.
bool fault_plan_parse_uint(const char* value, unsigned long long max, unsigned long long* out);
// A probability: a decimal number from 0 to 1 ("0.001", "1e-4").
bool fault_plan_parse_rate(const char* value, double* out);
