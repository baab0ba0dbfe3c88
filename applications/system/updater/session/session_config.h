#pragma once
// The update session file: which of the four update jobs run this time. A flag the file does not set
// counts as true, so a package without a session file updates everything its manifest names.

#include <stdbool.h>

#define UPDATER_SESSION_CONFIG_PATH "/ext/.update_session.json"

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

// Fills all four flags; the file is created when missing and rewritten when a key had to be added. True
// when the file was read and, where needed, written back without error.
bool updater_session_config_load(UpdaterSessionConfig* config);

// Removes the session file; true when it is gone (also when it was not there).
bool updater_session_config_delete(void);
