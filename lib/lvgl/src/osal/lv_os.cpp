#include "lv_os.h"

static lv_mutex_t global_lock;

void lv_os_init(void) {
    lv_mutex_init(&global_lock);
}

void lv_os_deinit(void) {
    zeli_mutex_free(global_lock.zeli_mutex);
    global_lock.zeli_mutex = nullptr;
}

void lv_lock(void) {
    lv_mutex_lock(&global_lock);
}

void lv_unlock(void) {
    lv_mutex_unlock(&global_lock);
}
