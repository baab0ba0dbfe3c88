#include "back_display.h"

#include "core/check.h"
#include "core/event_loop.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/record.h"
#include "core/thread.h"
#include "zeli_hal_gpio.h"

#include <cstring>

struct BackDisplaySrv {
    ZeliEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    ZeliMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    ZeliMutex* property_mutex;
    BackDisplayGammaTable gamma_table;
    uint8_t sensor_contrast;
    size_t sleep_holders;
};

namespace {

void lock(ZeliMutex* mutex) {
    zeli_check(zeli_mutex_acquire(mutex, ZeliWaitForever) == ZeliStatusOk);
}

void unlock(ZeliMutex* mutex) {
    zeli_check(zeli_mutex_release(mutex) == ZeliStatusOk);
}

// Frame-sync edge (interrupt).
void back_display_tearing_callback(void* context) {
    zeli_event_loop_set_custom_event(static_cast<BackDisplaySrv*>(context)->event_loop,
                                     BackDisplayEventTearing);
}

void back_display_event_callback(uint32_t events, void* context) {
    BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(context);
    if(events & BackDisplayEventDraw) {
        lock(srv->buffers_mutex);
        uint8_t* t = srv->send_buffer;
        srv->send_buffer = srv->draw_buffer;
        srv->draw_buffer = t;
        unlock(srv->buffers_mutex);
        srv->dirty = true;
    }
    if((events & BackDisplayEventTearing) && srv->dirty) {
        ssd1320_draw(srv->send_buffer);
        srv->dirty = false;
    }
    lock(srv->property_mutex);
    if(events & BackDisplayEventUpdateContrast) {
        ssd1320_set_contrast(srv->sensor_contrast);
    }
    if(events & BackDisplayEventUpdateGamma) {
        SSD1320GrayscaleTable table;
        memcpy(table.data, srv->gamma_table.data, sizeof(table.data));
        ssd1320_set_grayscale_table(&table);
    }
    if(events & BackDisplayEventUpdateSleep) {
        ssd1320_sleep_mode(srv->sleep_holders != 0);
    }
    unlock(srv->property_mutex);
}

BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(memmgr_calloc(1, sizeof(BackDisplaySrv)));
    zeli_check(srv);
    srv->event_loop = zeli_event_loop_alloc();
    srv->buffers_mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->dirty = false;
    srv->property_mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
    srv->sensor_contrast = 25;
    zeli_event_loop_set_custom_event_callback(srv->event_loop, back_display_event_callback, srv);
    ssd1320_init();
    ssd1320_set_contrast(srv->sensor_contrast);
    zeli_hal_gpio_init_simple(&gpio_display_te, GpioModeInterruptRise);
    zeli_hal_gpio_add_int_callback(&gpio_display_te, back_display_tearing_callback, srv);
    zeli_thread_set_current_priority(ZeliThreadPriorityHigh);
    zeli_record_create(RECORD_BACK_DISPLAY, srv);
    return srv;
}

} // namespace

void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8) {
    for(size_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
        dst_l4[i] = (uint8_t)((src_l8[2 * i + 1] & 0xF0) | (src_l8[2 * i] >> 4));
    }
}

int32_t back_display_srv(void* context) {
    (void)context;
    BackDisplaySrv* srv = back_display_alloc();
    zeli_event_loop_run(srv->event_loop);
    return 0;
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* data) {
    zeli_check(srv);
    zeli_check(data);
    lock(srv->buffers_mutex);
    buffer_l8_to_l4(srv->draw_buffer, data);
    unlock(srv->buffers_mutex);
    zeli_event_loop_set_custom_event(srv->event_loop, BackDisplayEventDraw);
}

size_t back_display_get_width(void) {
    return SSD1320_WIDTH;
}

size_t back_display_get_height(void) {
    return SSD1320_HEIGHT;
}

void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast) {
    zeli_check(srv);
    lock(srv->property_mutex);
    srv->sensor_contrast = contrast.val;
    unlock(srv->property_mutex);
    zeli_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateContrast);
}

void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table) {
    zeli_check(srv && table);
    lock(srv->property_mutex);
    srv->gamma_table = *table;
    unlock(srv->property_mutex);
    zeli_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateGamma);
}

void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    zeli_check(srv);
    lock(srv->property_mutex);
    if(sleep) {
        srv->sleep_holders++;
    } else if(srv->sleep_holders > 0) {
        srv->sleep_holders--;
    }
    unlock(srv->property_mutex);
    zeli_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateSleep);
}
