#pragma once
// What the GUI module tests share: a run over the thin port with the graphics layer on a test clock, a
// display of the front panel's size over a direct RGB888 frame buffer whose black screen is the parent of
// the modules, and the lit pixels of a row of that frame.

#include "lib/lvgl/widgets/image_widget_support.h"
#include "widget_class.h"

#include "core/memmgr.h"

#include <string>

constexpr int32_t kPanelWidth = 72;
constexpr int32_t kPanelHeight = 16;

// The display's black screen as the widget the modules are created on. A screen is not a widget, but the
// modules only take their parent's object.
inline Widget* module_test_screen(TestPanel& panel) {
    return reinterpret_cast<Widget*>(panel.black_screen());
}

inline lv_obj_t* module_test_obj(Widget* widget) {
    return &widget->base;
}

// Row `y` of the frame as text: '#' for a pixel that is not black, '.' for a black one.
inline std::string module_test_row(const TestPanel& panel, int32_t y) {
    std::string row;
    for(int32_t x = 0; x < panel.w; x++) {
        row += panel.at(x, y) == std::array<int, 3>{0, 0, 0} ? '.' : '#';
    }
    return row;
}
