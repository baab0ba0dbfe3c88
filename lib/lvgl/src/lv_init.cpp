#include "lv_init.h"

#include "layouts/flex/lv_flex.h"
#include "misc/lv_anim.h"
#include "misc/lv_fs.h"
#include "misc/lv_timer.h"
#include "osal/lv_os.h"

static bool initialized = false;

void lv_init(void) {
    lv_os_init();
    lv_fs_init();
    lv_timer_core_init();
    lv_anim_core_init();
    lv_flex_init();
    initialized = true;
}

void lv_deinit(void) {
    lv_flex_deinit();
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_os_deinit();
    initialized = false;
}

bool lv_is_initialized(void) {
    return initialized;
}
