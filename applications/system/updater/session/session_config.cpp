#include "session_config.h"

#include "core/check.h"
#include "core/record.h"
#include "storage.h"
#include "toolbox/json_helper.h"

bool updater_session_config_load(UpdaterSessionConfig* config) {
    zeli_check(config);
    JsonConfig* json = json_config_alloc();
    if(json_config_open(json, UPDATER_SESSION_CONFIG_PATH) == JsonConfigStatusError) {
        *config = {true, true, true, true};
        json_config_free(json);
        return false;
    }
    const bool yes = true;
    json_config_read_bool(json, "do_update_u5_firmware", &config->do_update_u5_firmware, &yes);
    json_config_read_bool(json, "do_update_917_firmware", &config->do_update_917_firmware, &yes);
    json_config_read_bool(json, "do_update_917_radio_stack", &config->do_update_917_radio_stack, &yes);
    json_config_read_bool(json, "do_update_resources", &config->do_update_resources, &yes);
    return json_config_free(json) == JsonConfigStatusOk;
}

bool updater_session_config_delete(void) {
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, UPDATER_SESSION_CONFIG_PATH);
    zeli_record_close(RECORD_STORAGE);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}
