// The GUI service on the simulated device: the layer roots and displays its start-up makes, the frames it
// hands to the display services (seen on the panel models), the styling of new widgets per display, the
// graphics layer's log lines in the system log, and the misuse that stops the system.

#include "board_wiring.h"
#include "core/log.h"
#include "dma_model.h"
#include "gui_log_i.h"
#include "gui_run.h"
#include "led_matrix_model.h"
#include "lvgl_private.h"
#include "misuse.h"
#include "ssd1320_model.h"
#include "widget_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

lv_display_t* display_of(Gui* gui, GuiDisplayId id) {
    return gui->displays[id].lv_display;
}

Widget* main_root(Gui* gui, GuiDisplayId id) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), id);
}

// A widget of `w` x `h` at (x, y) on the display's main layer, filled with an opaque colour.
Widget* filled_widget(Gui* gui, GuiDisplayId id, int32_t x, int32_t y, int32_t w, int32_t h, Color c) {
    Widget* widget = widget_alloc(main_root(gui, id));
    widget_set_size(widget, w, h);
    widget_set_pos(widget, x, y);
    widget_set_background_color(widget, c);
    return widget;
}

} // namespace

TEST(GuiService, LayerRootsAreTheDisplaysLayersAndTheBackMainRootLeavesTheRightEdgeFree) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        struct Case {
            GuiLayerId layer;
            GuiDisplayId display;
            lv_obj_t* expect; // null: the back main root, a child of the active screen
            lv_area_t coords;
        };
        lv_display_t* front = display_of(gui, GuiDisplayIdFront);
        lv_display_t* back = display_of(gui, GuiDisplayIdBack);
        const Case cases[] = {
            {GuiLayerIdSystem, GuiDisplayIdFront, lv_display_get_layer_sys(front), {0, 0, 71, 15}},
            {GuiLayerIdTop, GuiDisplayIdFront, lv_display_get_layer_top(front), {0, 0, 71, 15}},
            {GuiLayerIdMain, GuiDisplayIdFront, lv_display_get_screen_active(front), {0, 0, 71, 15}},
            {GuiLayerIdBottom, GuiDisplayIdFront, lv_display_get_layer_bottom(front), {0, 0, 71, 15}},
            {GuiLayerIdSystem, GuiDisplayIdBack, lv_display_get_layer_sys(back), {0, 0, 159, 79}},
            {GuiLayerIdTop, GuiDisplayIdBack, lv_display_get_layer_top(back), {0, 0, 159, 79}},
            {GuiLayerIdMain, GuiDisplayIdBack, nullptr, {0, 0, 147, 79}},
            {GuiLayerIdBottom, GuiDisplayIdBack, lv_display_get_layer_bottom(back), {0, 0, 159, 79}},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "layer " << c.layer << " display " << c.display);
            lv_obj_t* root = &gui_layer_get_root_widget(gui_get_layer(gui, c.layer), c.display)->base;
            EXPECT_EQ(root, gui->layers[c.layer].root_objs[c.display]);
            if(c.expect != nullptr) {
                EXPECT_EQ(root, c.expect);
            } else {
                EXPECT_EQ(lv_obj_get_parent(root), lv_display_get_screen_active(back));
                EXPECT_TRUE(lv_obj_check_type(root, &lv_obj_class));
            }
            EXPECT_FALSE(lv_obj_has_flag(root, LV_OBJ_FLAG_SCROLLABLE));
            lv_obj_update_layout(root);
            lv_area_t coords;
            lv_obj_get_coords(root, &coords);
            EXPECT_EQ(coords.x1, c.coords.x1);
            EXPECT_EQ(coords.y1, c.coords.y1);
            EXPECT_EQ(coords.x2, c.coords.x2);
            EXPECT_EQ(coords.y2, c.coords.y2);
        }
        // A widget of 100 % in the back main root.
        Widget* full = widget_alloc(main_root(gui, GuiDisplayIdBack));
        lv_obj_update_layout(&full->base);
        EXPECT_EQ(widget_get_width(full), 148);
        EXPECT_EQ(widget_get_height(full), 80);
        gui_unlock(gui);
    });
}

TEST(GuiService, DisplaysRenderIntoOneFullFrameEachInDirectMode) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        struct Case {
            GuiDisplayId id;
            const char* record;
            int32_t w, h;
            lv_color_format_t format;
            uint32_t size;
        };
        const Case cases[] = {
            {GuiDisplayIdFront, RECORD_FRONT_DISPLAY, 72, 16, LV_COLOR_FORMAT_RGB888, 3456},
            {GuiDisplayIdBack, RECORD_BACK_DISPLAY, 160, 80, LV_COLOR_FORMAT_L8, 12800},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(c.record);
            const GuiDisplay& d = gui->displays[c.id];
            EXPECT_EQ(lv_display_get_horizontal_resolution(d.lv_display), c.w);
            EXPECT_EQ(lv_display_get_vertical_resolution(d.lv_display), c.h);
            EXPECT_EQ(lv_display_get_color_format(d.lv_display), c.format);
            EXPECT_EQ(d.lv_display->buf, d.draw_buffer);
            EXPECT_EQ(d.lv_display->buf_size, c.size);
            EXPECT_EQ(d.lv_display->render_mode, LV_DISPLAY_RENDER_MODE_DIRECT);
            EXPECT_EQ(lv_display_get_user_data(d.lv_display), &d);
            EXPECT_EQ(d.driver, zeli_record_open(c.record));
            zeli_record_close(c.record);
        }
        EXPECT_EQ(gui->power, zeli_record_open(RECORD_POWER));
        zeli_record_close(RECORD_POWER);
        gui_unlock(gui);
    });
}

namespace {

// Counts the flushes of a display and passes them on to the GUI's own callback.
struct FlushCounter {
    lv_display_flush_cb_t gui_flush = nullptr;
    int flushes = 0;
};
FlushCounter counters[GuiDisplayIdMax];

template <GuiDisplayId id> void counting_flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    counters[id].flushes++;
    counters[id].gui_flush(disp, area, px_map);
}

void count_flushes(Gui* gui) {
    lv_display_t* front = display_of(gui, GuiDisplayIdFront);
    lv_display_t* back = display_of(gui, GuiDisplayIdBack);
    counters[GuiDisplayIdFront].gui_flush = front->flush_cb;
    counters[GuiDisplayIdBack].gui_flush = back->flush_cb;
    front->flush_cb = counting_flush<GuiDisplayIdFront>;
    back->flush_cb = counting_flush<GuiDisplayIdBack>;
}

} // namespace

// A refresh with two dirty areas flushes twice, but the frame is whole only after the last area: the
// display service gets one frame per refresh.
TEST(GuiService, ARefreshOfTwoAreasHandsOneWholeFrameToEachDisplayService) {
    gui_run_clean([](Gui* gui) {
        gui_settle();
        const uint32_t start_frames = dma_model_transfers(host_board::matrix_frame_dma);
        ASSERT_GT(start_frames, 0u) << "the first refresh sends the black frame";
        gui_lock(gui);
        count_flushes(gui);
        filled_widget(gui, GuiDisplayIdFront, 0, 0, 4, 4, Color{0, 0, 0xFF, 0xFF});        // red
        filled_widget(gui, GuiDisplayIdFront, 68, 12, 4, 4, Color{0xFF, 0, 0, 0xFF});      // blue
        filled_widget(gui, GuiDisplayIdBack, 0, 0, 10, 10, Color{0xFF, 0xFF, 0xFF, 0xFF}); // white
        filled_widget(gui, GuiDisplayIdBack, 130, 70, 10, 10, Color{0x80, 0x80, 0x80, 0xFF});
        gui_unlock(gui);
        gui_settle();
        EXPECT_EQ(counters[GuiDisplayIdFront].flushes, 2) << "two areas far apart stay two";
        EXPECT_EQ(counters[GuiDisplayIdBack].flushes, 2);
        EXPECT_EQ(dma_model_transfers(host_board::matrix_frame_dma) - start_frames, 1u);
        // The matrix shows both areas (red, green, blue of each pixel as PWM values).
        EXPECT_GT(led_matrix_model_pwm(1, 1, 0), 0);
        EXPECT_EQ(led_matrix_model_pwm(1, 1, 2), 0);
        EXPECT_EQ(led_matrix_model_pwm(70, 13, 0), 0);
        EXPECT_GT(led_matrix_model_pwm(70, 13, 2), 0);
        EXPECT_EQ(led_matrix_model_pwm(30, 8, 0), 0);
        // The OLED shows both (its 4-bit grey levels).
        zeli_delay_ms(2 * (uint32_t)(SSD1320_MODEL_FRAME_NS / 1000000) + 1);
        EXPECT_EQ(ssd1320_model_grey4(5, 5), 15);
        EXPECT_EQ(ssd1320_model_grey4(135, 75), 0x80 >> 4);
        EXPECT_EQ(ssd1320_model_grey4(60, 40), 0);
    });
}

namespace {

struct StyleCall {
    Widget* widget;
    int callback; // 0 front, 1 back
};
std::vector<StyleCall> style_calls;

void style_front(Widget* widget) {
    style_calls.push_back({widget, GuiDisplayIdFront});
}
void style_back(Widget* widget) {
    style_calls.push_back({widget, GuiDisplayIdBack});
}

const WidgetClassData styled_data = {nullptr, {style_front, style_back}, nullptr};
const lv_obj_class_t styled_class = [] {
    lv_obj_class_t c = widget_lvgl_class;
    c.base_class = &widget_lvgl_class;
    c.constructor_cb = nullptr;
    c.destructor_cb = nullptr;
    c.event_cb = nullptr;
    c.user_data = (void*)&styled_data;
    c.name = "styled";
    return c;
}();
// A subclass with class data but no style callbacks of its own: only the object's own class counts.
const WidgetClassData unstyled_data = {nullptr, {nullptr, nullptr}, nullptr};
const lv_obj_class_t unstyled_subclass = [] {
    lv_obj_class_t c = styled_class;
    c.base_class = &styled_class;
    c.user_data = (void*)&unstyled_data;
    c.name = "unstyled";
    return c;
}();

Widget* create(const lv_obj_class_t* cls, Widget* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

} // namespace

TEST(GuiService, ANewWidgetIsStyledForTheDisplayItIsCreatedOn) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Widget* on_front = create(&styled_class, main_root(gui, GuiDisplayIdFront));
        Widget* on_back_top = create(
            &styled_class, gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdBack));
        Widget* nested = create(&styled_class, on_back_top);
        create(&unstyled_subclass, on_front);
        widget_alloc(on_front);         // a plain widget: no class data
        lv_obj_create(&on_front->base); // not a widget
        ASSERT_EQ(style_calls.size(), 3u);
        EXPECT_EQ(style_calls[0].widget, on_front);
        EXPECT_EQ(style_calls[0].callback, GuiDisplayIdFront);
        EXPECT_EQ(style_calls[1].widget, on_back_top);
        EXPECT_EQ(style_calls[1].callback, GuiDisplayIdBack);
        EXPECT_EQ(style_calls[2].widget, nested);
        EXPECT_EQ(style_calls[2].callback, GuiDisplayIdBack);
        // Asked directly, the widget takes the callback of the display named.
        widget_style(on_front, GuiDisplayIdBack);
        ASSERT_EQ(style_calls.size(), 4u);
        EXPECT_EQ(style_calls[3].callback, GuiDisplayIdBack);
        gui_unlock(gui);
    });
}

namespace {

struct LogCase {
    const char* name;
    lv_log_level_t level;
    const char* text;
    const char* line; // what follows the tick and colour on the console, "\r\n" included
};

class GuiLogBridge : public testing::TestWithParam<LogCase> {};

void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace

// Only a trailing line feed is dropped: an empty text stays empty, a text without one stays whole.
TEST_P(GuiLogBridge, ReachesTheSystemLogUnderTheTagGui) {
    const LogCase c = GetParam();
    FirmwareRun run = gui_run([c](Gui*) {
        zeli_log_set_level(ZeliLogLevelDebug);
        gui_log_print(c.level, c.text);
        zeli_delay_ms(20); // the console port sends it
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_TRUE(run.console_has(c.line)) << run.console;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiLogBridge,
    testing::Values(LogCase{"ErrorLine", LV_LOG_LEVEL_ERROR, "[Error] f: broken\n",
                            "[E][Gui] \e[0m[Error] f: broken\r\n"},
                    LogCase{"WarnLine", LV_LOG_LEVEL_WARN, "w\n", "[W][Gui] \e[0mw\r\n"},
                    LogCase{"InfoLine", LV_LOG_LEVEL_INFO, "i\n", "[I][Gui] \e[0mi\r\n"},
                    LogCase{"TraceAsDebug", LV_LOG_LEVEL_TRACE, "t\n", "[D][Gui] \e[0mt\r\n"},
                    LogCase{"UserAsDebug", LV_LOG_LEVEL_USER, "u\n", "[D][Gui] \e[0mu\r\n"},
                    LogCase{"WithoutLineFeedKeptWhole", LV_LOG_LEVEL_WARN, "whole",
                            "[W][Gui] \e[0mwhole\r\n"},
                    LogCase{"Empty", LV_LOG_LEVEL_WARN, "", "[W][Gui] \e[0m\r\n"},
                    LogCase{"OnlyTheLastLineFeed", LV_LOG_LEVEL_WARN, "a\n\n", "[W][Gui] \e[0ma\n\r\n"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

TEST(GuiService, TheGraphicsLayersOwnLogLinesGoThroughTheBridge) {
    FirmwareRun run = gui_run([](Gui*) {
        LV_LOG_WARN("scrolled %d px", 5);
        zeli_delay_ms(20);
    });
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_TRUE(run.console_has("[W][Gui] \e[0m[Warn] ")) << run.console;
    EXPECT_TRUE(run.console_has(": scrolled 5 px\r\n")) << run.console;
}

namespace {

struct GuiMisuseCase {
    const char* name;
    void (*body)(Gui* gui);
};

class GuiMisuse : public testing::TestWithParam<GuiMisuseCase> {};

void PrintTo(const GuiMisuseCase& c, std::ostream* out) {
    *out << c.name;
}

uint8_t foreign_buffer[16];

} // namespace

TEST_P(GuiMisuse, StopsTheSystem) {
    FirmwareRun run = gui_run([body = GetParam().body](Gui* gui) {
        body(gui);
        ADD_FAILURE() << "the misuse went through";
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_TRUE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitReset) << kern_exit_name(run.exit);
    expect_crash_report(run, "Test", "zeli_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiMisuse,
    testing::Values(
        GuiMisuseCase{"LockWithoutGui", [](Gui*) { gui_lock(nullptr); }},
        GuiMisuseCase{"UnlockWithoutGui", [](Gui*) { gui_unlock(nullptr); }},
        GuiMisuseCase{"LayerOutOfRange", [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }},
        GuiMisuseCase{"LayerRootOutOfRange",
                      [](Gui* gui) { gui_get_layer_root(gui, GuiLayerIdMax, GuiDisplayIdFront); }},
        GuiMisuseCase{
            "RootDisplayOutOfRange",
            [](Gui* gui) { gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdMax); }},
        GuiMisuseCase{"InputFromAForeignQueue",
                      [](Gui* gui) {
                          ZeliMessageQueue* other = zeli_message_queue_alloc(1, sizeof(InputEvent));
                          gui_input_queue_callback(other, gui);
                      }},
        GuiMisuseCase{"FlushOfAForeignBuffer",
                      [](Gui* gui) {
                          gui_lock(gui);
                          lv_display_t* disp = display_of(gui, GuiDisplayIdBack);
                          const lv_area_t area = {0, 0, 1, 1};
                          disp->flush_cb(disp, &area, foreign_buffer);
                      }},
        GuiMisuseCase{"WidgetWithoutParent", [](Gui*) { widget_alloc(nullptr); }},
        GuiMisuseCase{"InputIntoNoWidget",
                      [](Gui*) {
                          const InputEvent e{};
                          widget_input(nullptr, &e);
                      }},
        GuiMisuseCase{"StyleForNoDisplay",
                      [](Gui* gui) {
                          gui_lock(gui);
                          widget_style(widget_alloc(main_root(gui, GuiDisplayIdFront)), GuiDisplayIdMax);
                      }},
        GuiMisuseCase{"AlignOutOfRange",
                      [](Gui* gui) {
                          gui_lock(gui);
                          widget_set_align(widget_alloc(main_root(gui, GuiDisplayIdFront)), AlignMax);
                      }}),
    [](const testing::TestParamInfo<GuiMisuseCase>& info) { return std::string(info.param.name); });
