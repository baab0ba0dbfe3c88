// The GUI's two displays: a full-frame buffer each in direct mode, the frame handed to the display service
// at the end of each refresh, the theme, and the styling of every new widget for its display.

#include "back_display.h"
#include "core/check.h"
#include "core/record.h"
#include "front_display.h"
#include "gui_i.h"
#include "gui_theme_i.h"
#include "widget_class.h"

namespace {

GuiDisplay* gui_display_of(lv_display_t* disp, uint8_t* px_map) {
    GuiDisplay* display = static_cast<GuiDisplay*>(lv_display_get_user_data(disp));
    zeli_check(display);
    zeli_check(px_map == display->draw_buffer);
    return display;
}

// A refresh flushes each of its dirty areas in turn, but the buffer is the whole frame, complete once the
// last area is drawn: the display service gets it once, at the last flush of the refresh.
void gui_front_flush_callback(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    LV_UNUSED(area);
    GuiDisplay* display = gui_display_of(disp, px_map);
    if(lv_display_flush_is_last(disp)) {
        front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), display->draw_buffer);
    }
    lv_display_flush_ready(disp);
}

void gui_back_flush_callback(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    LV_UNUSED(area);
    GuiDisplay* display = gui_display_of(disp, px_map);
    if(lv_display_flush_is_last(disp)) {
        back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
    }
    lv_display_flush_ready(disp);
}

// A new object of the display got its theme and its constructors: a widget gets its class's styles for
// this display.
void gui_object_created_callback(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    const GuiDisplayId id = (GuiDisplayId)(uintptr_t)lv_event_get_user_data(e);
    if(widget_is_widget(obj)) {
        widget_style(reinterpret_cast<Widget*>(obj), id);
    }
}

void gui_display_init(Gui* gui, GuiDisplayId id, int32_t width, int32_t height, uint32_t bytes_per_pixel,
                      const char* record, lv_display_flush_cb_t flush, lv_color_format_t format) {
    GuiDisplay* display = &gui->displays[id];
    const uint32_t size = (uint32_t)width * (uint32_t)height * bytes_per_pixel;
    display->draw_buffer = static_cast<uint8_t*>(lv_malloc_zeroed(size));
    display->lv_display = lv_display_create(width, height);
    display->driver = zeli_record_open(record);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush);
    lv_display_set_color_format(display->lv_display, format);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, size,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_theme_t* theme = gui_theme_alloc(display->lv_display, id);
    if(theme != nullptr) {
        lv_display_set_theme(display->lv_display, theme);
    }
    lv_display_add_event_cb(display->lv_display, gui_object_created_callback, LV_EVENT_CREATE,
                            (void*)(uintptr_t)id);
}

} // namespace

void gui_displays_init(Gui* gui) {
    gui_display_init(gui, GuiDisplayIdFront, FRONT_DISPLAY_WIDTH, FRONT_DISPLAY_HEIGHT, 3,
                     RECORD_FRONT_DISPLAY, gui_front_flush_callback, LV_COLOR_FORMAT_RGB888);
    gui_display_init(gui, GuiDisplayIdBack, (int32_t)back_display_get_width(),
                     (int32_t)back_display_get_height(), 1, RECORD_BACK_DISPLAY, gui_back_flush_callback,
                     LV_COLOR_FORMAT_L8);
}
