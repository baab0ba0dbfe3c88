#include "front_display_scan.h"

#include "front_display_driver.h"
#include "zeli_hal_front_display.h"

#include <cstring>

const uint8_t display_scan_table[FRONT_DISPLAY_SCAN_LINES] = {17, 9,  25, 5,  21, 13, 29, 2,  18, 10, 26, 6,
                                                              22, 14, 30, 64, 80, 72, 88, 68, 84, 76, 92, 1};

namespace {

FrontDisplayScan led_scan;

// End of the scan table (interrupt): the next channel-1 compare starts the armed frame.
void scan_table_end(void*) {
    zeli_hal_led_scan_table_end_irq_enable(false);
    zeli_hal_led_scan_compare_irq_enable(true);
}

// Scan timer channel 1 (interrupt): Vsync for the first frames, then the frame transfer.
void scan_compare(void*) {
    front_display_driver_vsync_trig();
    front_display_driver_send_buf_start();
    zeli_hal_led_scan_compare_irq_enable(false);
}

} // namespace

FrontDisplayScan* front_display_scan_get(void) {
    return &led_scan;
}

void front_display_scan_init(void) {
    memset(&led_scan, 0, sizeof(led_scan));
    memset(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_OFF, sizeof(led_scan.scan_order_table));
    led_scan.dma_channel = zeli_hal_led_scan_init(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_LINES,
                                                  scan_table_end, scan_compare, &led_scan);
}

void front_display_scan_start(void) {
    zeli_hal_led_scan_start();
}

void front_display_scan_output_enable(bool enable) {
    if(enable) {
        memcpy(led_scan.scan_order_table, display_scan_table, sizeof(display_scan_table));
    } else {
        memset(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_OFF, sizeof(led_scan.scan_order_table));
    }
}

void front_display_scan_data_sync_enable(void) {
    zeli_hal_led_scan_table_end_irq_enable(true);
}

void front_display_scan_deinit(void) {
    zeli_hal_led_scan_deinit();
}
