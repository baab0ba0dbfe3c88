// Fuzz harness of the session file reader.
//
// Input: the session file. Each flag must be the file's boolean for its key, or true; a file that the
// reader could use is written back as an object holding the four flags as booleans, and left as it was
// when nothing had to be added. Every file is closed again and the heap is as before.

#include "core/memmgr.h"
#include "memory_storage.h"
#include "session_config.h"
#include "toolbox/json_helper.h"
#include "toolbox/json_heap.h"

#include <cjson/cJSON.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

namespace {

const char* const kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                             "do_update_resources"};

void require(bool condition) {
    if(!condition) {
        abort();
    }
}

// The flags a file implies, and whether it already holds all four as booleans.
void expected_flags(const std::vector<uint8_t>& file, bool flags[4], bool* complete) {
    json_heap_init();
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(file.data()), file.size());
    *complete = cJSON_IsObject(root);
    for(int i = 0; i < 4; i++) {
        const cJSON* item = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, kKeys[i]) : nullptr;
        flags[i] = cJSON_IsBool(item) ? cJSON_IsTrue(item) : true;
        *complete = *complete && cJSON_IsBool(item);
    }
    cJSON_Delete(root);
}

} // namespace

// The heap is set up by its first use; leak checks compare free bytes from then on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memmgr_free(memmgr_malloc(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& files = memory_storage_files();
    files.clear();
    const std::vector<uint8_t> input(data, data + size);
    files[UPDATER_SESSION_CONFIG_PATH] = input;
    const size_t free_before = xPortGetFreeHeapSize();

    UpdaterSessionConfig config;
    const bool ok = updater_session_config_load(&config);
    const bool got[4] = {config.do_update_u5_firmware, config.do_update_917_firmware,
                         config.do_update_917_radio_stack, config.do_update_resources};
    require(memory_storage_open_count() == 0);

    if(size > JSON_CONFIG_MAX_FILE_SIZE) {
        require(!ok);
        require(got[0] && got[1] && got[2] && got[3]);
        require(files[UPDATER_SESSION_CONFIG_PATH] == input);
    } else {
        require(ok);
        bool want[4];
        bool complete = false;
        expected_flags(input, want, &complete);
        for(int i = 0; i < 4; i++) {
            require(got[i] == want[i]);
        }
        const std::vector<uint8_t>& written = files[UPDATER_SESSION_CONFIG_PATH];
        if(complete) {
            require(written == input);
        } else {
            bool again[4];
            bool written_complete = false;
            expected_flags(written, again, &written_complete);
            require(written_complete);
            for(int i = 0; i < 4; i++) {
                require(again[i] == want[i]);
            }
        }
    }
    require(xPortGetFreeHeapSize() == free_before);
    return 0;
}
