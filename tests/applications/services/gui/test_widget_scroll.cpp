// The widget's scrolling by buttons and its self-drawn scrollbar, in a running GUI: scroll steps of an
// eighth of the display's height on a short Up or Down press, the track and thumb pixels in the back
// display's frame (grey levels of the L8 buffer), the thumb's place and its clamp to the track, classes
// with a thumb of their own, and the fade 2 s after the last scroll on the simulated clock.

#include "gui_run.h"
#include "widget_class.h"
#include "widget_scrollbar_i.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Widget* main_root(Gui* gui, GuiDisplayId id) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), id);
}

// A widget of `w` x `h` at the top left of the display's main layer, with a child `content_h` tall.
struct Scroller {
    Widget* widget;
    Widget* content;
};

Scroller scroller(Gui* gui, GuiDisplayId id, int32_t w, int32_t h, int32_t content_h) {
    Scroller s;
    s.widget = widget_alloc(main_root(gui, id));
    widget_set_size(s.widget, w, h);
    widget_set_scrollbar_enabled(s.widget, true);
    s.content = widget_alloc(s.widget);
    widget_set_size(s.content, w, content_h);
    lv_obj_update_layout(&s.widget->base);
    return s;
}

// The back display's scrollbar style: 2 px wide with 1 px right padding, white thumb at least 5 px long,
// a white track at outline opacity 51.
void style_scrollbar(Widget* widget, int32_t pad_top = 0, int32_t pad_bottom = 0, int32_t length = 5) {
    lv_obj_t* obj = &widget->base;
    lv_obj_set_style_width(obj, 2, LV_PART_SCROLLBAR);
    lv_obj_set_style_pad_right(obj, 1, LV_PART_SCROLLBAR);
    lv_obj_set_style_pad_top(obj, pad_top, LV_PART_SCROLLBAR);
    lv_obj_set_style_pad_bottom(obj, pad_bottom, LV_PART_SCROLLBAR);
    lv_obj_set_style_length(obj, length, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_outline_color(obj, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_outline_opa(obj, 51, LV_PART_SCROLLBAR);
}

int grey(Gui* gui, int32_t x, int32_t y) {
    return gui->displays[GuiDisplayIdBack].draw_buffer[y * 160 + x];
}

// The grey levels of column `x` of the back frame, rows 0 to `h` - 1.
std::vector<int> column(Gui* gui, int32_t x, int32_t h) {
    gui_lock(gui);
    std::vector<int> c;
    for(int32_t y = 0; y < h; y++) {
        c.push_back(grey(gui, x, y));
    }
    gui_unlock(gui);
    return c;
}

// A column of `h` rows: `track` everywhere, `thumb` on rows `from` to `to`.
std::vector<int> expect_column(int32_t h, int track, int thumb, int32_t from, int32_t to) {
    std::vector<int> c((size_t)h, track);
    for(int32_t y = from; y <= to; y++) {
        c[(size_t)y] = thumb;
    }
    return c;
}

// White at opacity 51 over black: (255 * 51 + 127) / 255.
constexpr int kTrack = 51;

} // namespace

namespace {

struct ScrollInputCase {
    const char* name;
    GuiDisplayId display;
    bool enabled;
    InputKey key;
    InputType type;
    int32_t start_y; // scroll position before the press
    bool consumed;
    int32_t end_y;
};

class WidgetScrollInput : public testing::TestWithParam<ScrollInputCase> {};

void PrintTo(const ScrollInputCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace

// Content 4 times the widget's height; the front display's step is 16 / 8 = 2, the back's 80 / 8 = 10.
TEST_P(WidgetScrollInput, ScrollsByAnEighthOfTheDisplayOnAShortPressOnly) {
    gui_run_clean([](Gui* gui) {
        const ScrollInputCase& c = GetParam();
        gui_lock(gui);
        const int32_t h = c.display == GuiDisplayIdFront ? 16 : 40;
        Scroller s = scroller(gui, c.display, 60, h, 4 * h);
        widget_set_scrollbar_enabled(s.widget, c.enabled);
        lv_obj_scroll_to_y(&s.widget->base, c.start_y, LV_ANIM_OFF);
        ASSERT_EQ(lv_obj_get_scroll_y(&s.widget->base), c.start_y);
        const InputEvent e{c.key, c.type, 0, 1};
        EXPECT_EQ(widget_input(s.widget, &e), c.consumed);
        EXPECT_EQ(lv_obj_get_scroll_y(&s.widget->base), c.end_y);
        gui_unlock(gui);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, WidgetScrollInput,
                         testing::Values(ScrollInputCase{"BackDownShowsWhatIsBelow", GuiDisplayIdBack, true,
                                                         InputKeyDown, InputTypeShort, 0, true, 10},
                                         ScrollInputCase{"BackUpShowsWhatIsAbove", GuiDisplayIdBack, true,
                                                         InputKeyUp, InputTypeShort, 25, true, 15},
                                         ScrollInputCase{"FrontStepIsTwo", GuiDisplayIdFront, true,
                                                         InputKeyDown, InputTypeShort, 0, true, 2},
                                         ScrollInputCase{"UpAtTheTopStaysButIsConsumed", GuiDisplayIdBack,
                                                         true, InputKeyUp, InputTypeShort, 0, true, 0},
                                         ScrollInputCase{"DownNearTheEndStopsAtIt", GuiDisplayIdBack, true,
                                                         InputKeyDown, InputTypeShort, 116, true, 120},
                                         ScrollInputCase{"LongPressDoesNothing", GuiDisplayIdBack, true,
                                                         InputKeyUp, InputTypeLong, 0, false, 0},
                                         ScrollInputCase{"PressDoesNothing", GuiDisplayIdBack, true,
                                                         InputKeyDown, InputTypePress, 20, false, 20},
                                         ScrollInputCase{"RepeatDoesNothing", GuiDisplayIdBack, true,
                                                         InputKeyUp, InputTypeRepeat, 0, false, 0},
                                         ScrollInputCase{"OtherKeysDoNothing", GuiDisplayIdBack, true,
                                                         InputKeyOk, InputTypeShort, 0, false, 0},
                                         ScrollInputCase{"WithoutScrollbarNothing", GuiDisplayIdBack, false,
                                                         InputKeyUp, InputTypeShort, 0, false, 0}),
                         [](const testing::TestParamInfo<ScrollInputCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

bool child_consumes(Widget*, const InputEvent*) {
    return true;
}
const WidgetClassData consuming_data = {child_consumes, {nullptr, nullptr}, nullptr};
const lv_obj_class_t consuming_class = [] {
    lv_obj_class_t c = widget_lvgl_class;
    c.base_class = &widget_lvgl_class;
    c.constructor_cb = nullptr;
    c.destructor_cb = nullptr;
    c.event_cb = nullptr;
    c.user_data = (void*)&consuming_data;
    c.name = "consuming";
    return c;
}();

} // namespace

TEST(WidgetScroll, AChildThatConsumesThePressKeepsItsParentStill) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Scroller s = scroller(gui, GuiDisplayIdBack, 60, 40, 160);
        lv_obj_class_init_obj(lv_obj_class_create_obj(&consuming_class, &s.widget->base));
        const InputEvent e{InputKeyDown, InputTypeShort, 0, 1};
        EXPECT_TRUE(widget_input(s.widget, &e));
        EXPECT_EQ(lv_obj_get_scroll_y(&s.widget->base), 0);
        gui_unlock(gui);
    });
}

namespace {

struct ThumbCase {
    const char* name;
    int32_t scroll_y;
    int32_t content_h_after; // the content's new height after the scroll; 0: unchanged
    int32_t thumb_from, thumb_to;
};

class WidgetScrollbarThumb : public testing::TestWithParam<ThumbCase> {};

void PrintTo(const ThumbCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace

// A 100 x 40 widget over content 160 tall (120 px to scroll): the thumb is 40 * 40 / 160 = 10 px, its top
// ceil(scroll * 30 / 120) below the track's.
TEST_P(WidgetScrollbarThumb, SitsWhereTheScrollIs) {
    gui_run_clean([](Gui* gui) {
        const ThumbCase& c = GetParam();
        gui_lock(gui);
        Scroller s = scroller(gui, GuiDisplayIdBack, 100, 40, 160);
        style_scrollbar(s.widget);
        lv_obj_scroll_to_y(&s.widget->base, c.scroll_y, LV_ANIM_OFF);
        lv_obj_set_style_bg_opa(&s.widget->base, LV_OPA_COVER, LV_PART_SCROLLBAR); // also without a scroll
        if(c.content_h_after != 0) {
            widget_set_height(s.content, c.content_h_after);
        }
        gui_unlock(gui);
        gui_settle();
        const std::vector<int> thumb = expect_column(40, kTrack, 255, c.thumb_from, c.thumb_to);
        EXPECT_EQ(column(gui, 98, 40), thumb);
        EXPECT_EQ(column(gui, 97, 40), thumb);
        EXPECT_EQ(column(gui, 99, 40), std::vector<int>(40, 0)) << "the right padding";
        EXPECT_EQ(column(gui, 96, 40), std::vector<int>(40, 0)) << "left of the track";
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidgetScrollbarThumb,
    testing::Values(ThumbCase{"AtTheTop", 0, 0, 0, 9}, ThumbCase{"OnePixelDownMovesIt", 1, 0, 1, 10},
                    ThumbCase{"Halfway", 60, 0, 15, 24}, ThumbCase{"AtTheEnd", 120, 0, 30, 39},
                    // Content now 100: 60 px of it above, none below (a negative
                    // scroll bottom); the thumb of 40 * 40 / 100 = 16 stays at the end.
                    ThumbCase{"ContentShrunkUnderTheScroll", 120, 100, 24, 39}),
    [](const testing::TestParamInfo<ThumbCase>& info) { return std::string(info.param.name); });

TEST(WidgetScrollbar, ContentThatFitsDrawsNoScrollbar) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Scroller s = scroller(gui, GuiDisplayIdBack, 100, 40, 40);
        style_scrollbar(s.widget);
        lv_obj_set_style_bg_opa(&s.widget->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
        gui_unlock(gui);
        gui_settle();
        EXPECT_EQ(column(gui, 98, 40), std::vector<int>(40, 0));
    });
}

// A track of 10 rows (paddings 3 above and below in a 16 px widget) and a length style of 14: the thumb is
// the track, wherever the scroll is.
TEST(WidgetScrollbar, AThumbLongerThanTheTrackIsClampedToIt) {
    gui_run_clean([](Gui* gui) {
        for(int32_t scroll_y : {0, 24, 48}) {
            SCOPED_TRACE(scroll_y);
            gui_lock(gui);
            Scroller s = scroller(gui, GuiDisplayIdBack, 100, 16, 64);
            style_scrollbar(s.widget, 3, 3, 14);
            lv_obj_set_style_bg_opa(&s.widget->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
            lv_obj_scroll_to_y(&s.widget->base, scroll_y, LV_ANIM_OFF);
            gui_unlock(gui);
            gui_settle();
            EXPECT_EQ(column(gui, 98, 16), expect_column(16, 0, 255, 3, 12));
            gui_lock(gui);
            widget_free(s.widget);
            gui_unlock(gui);
        }
    });
}

namespace {

int thumb_calls = 0;
bool thumb_answer = true;

bool own_thumb(lv_obj_t*, lv_layer_t*, const lv_area_t* track) {
    thumb_calls++;
    EXPECT_EQ(track->x1, 97);
    EXPECT_EQ(track->x2, 98);
    EXPECT_EQ(track->y1, 0);
    EXPECT_EQ(track->y2, 39);
    return thumb_answer;
}

const WidgetClassData thumb_data = {nullptr, {nullptr, nullptr}, own_thumb};
const lv_obj_class_t thumb_class = [] {
    lv_obj_class_t c = widget_lvgl_class;
    c.base_class = &widget_lvgl_class;
    c.constructor_cb = nullptr;
    c.destructor_cb = nullptr;
    c.event_cb = nullptr;
    c.user_data = (void*)&thumb_data;
    c.name = "thumbed";
    return c;
}();
// Its subclass has class data without a thumb: the base's decides.
const WidgetClassData no_thumb_data = {nullptr, {nullptr, nullptr}, nullptr};
const lv_obj_class_t thumb_subclass = [] {
    lv_obj_class_t c = thumb_class;
    c.base_class = &thumb_class;
    c.user_data = (void*)&no_thumb_data;
    c.name = "thumbed child";
    return c;
}();

} // namespace

TEST(WidgetScrollbar, AClassWithAThumbOfItsOwnDrawsItOrFallsBackToTheDefault) {
    gui_run_clean([](Gui* gui) {
        for(bool answer : {true, false}) {
            SCOPED_TRACE(answer);
            thumb_answer = answer;
            thumb_calls = 0;
            gui_lock(gui);
            lv_obj_t* obj = lv_obj_class_create_obj(&thumb_subclass, &main_root(gui, GuiDisplayIdBack)->base);
            lv_obj_class_init_obj(obj);
            Widget* widget = reinterpret_cast<Widget*>(obj);
            widget_set_size(widget, 100, 40);
            widget_set_scrollbar_enabled(widget, true);
            widget_set_height(widget_alloc(widget), 160);
            style_scrollbar(widget);
            lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
            gui_unlock(gui);
            gui_settle();
            EXPECT_GT(thumb_calls, 0);
            // Taken: the track alone; refused: the default thumb over it.
            EXPECT_EQ(column(gui, 98, 40),
                      answer ? std::vector<int>(40, kTrack) : expect_column(40, kTrack, 255, 0, 9));
            gui_lock(gui);
            widget_free(widget);
            gui_unlock(gui);
        }
    });
}

// A scroll shows the scrollbar fully opaque; 2 s after the last scroll it fades out within 350 ms.
TEST(WidgetScrollbar, AppearsOnAScrollAndFadesOutAfterThePause) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Scroller s = scroller(gui, GuiDisplayIdBack, 100, 40, 160);
        style_scrollbar(s.widget);
        gui_unlock(gui);
        gui_settle();
        // The theme's scrollbar is opaque until a scroll starts its fade.
        EXPECT_EQ(column(gui, 98, 40), expect_column(40, kTrack, 255, 0, 9)) << "before any scroll";

        gui_lock(gui);
        const uint32_t t0 = zeli_get_tick();
        lv_obj_scroll_to_y(&s.widget->base, 60, LV_ANIM_OFF);
        gui_unlock(gui);
        const std::vector<int> shown = expect_column(40, kTrack, 255, 15, 24);
        gui_settle();
        EXPECT_EQ(column(gui, 98, 40), shown);

        // A second scroll during the pause starts it again.
        zeli_delay_ms(t0 + 1500 - zeli_get_tick());
        gui_lock(gui);
        const uint32_t t1 = zeli_get_tick();
        lv_obj_scroll_by_bounded(&s.widget->base, 0, -4, LV_ANIM_OFF);
        gui_unlock(gui);
        const std::vector<int> moved = expect_column(40, kTrack, 255, 16, 25);
        zeli_delay_ms(t0 + WIDGET_SCROLLBAR_FADE_DELAY_MS + WIDGET_SCROLLBAR_FADE_MS + 50 - zeli_get_tick());
        EXPECT_EQ(column(gui, 98, 40), moved) << "the first scroll's fade was replaced";

        zeli_delay_ms(t1 + WIDGET_SCROLLBAR_FADE_DELAY_MS - 2 * LV_DEF_REFR_PERIOD - zeli_get_tick());
        EXPECT_EQ(column(gui, 98, 40), moved) << "still fully opaque just before the fade";

        zeli_delay_ms(t1 + WIDGET_SCROLLBAR_FADE_DELAY_MS + WIDGET_SCROLLBAR_FADE_MS / 2 - zeli_get_tick());
        const int mid = column(gui, 98, 20)[19];
        EXPECT_GT(mid, 0) << "half way through the fade";
        EXPECT_LT(mid, 255);

        zeli_delay_ms(t1 + WIDGET_SCROLLBAR_FADE_DELAY_MS + WIDGET_SCROLLBAR_FADE_MS - zeli_get_tick());
        gui_settle();
        EXPECT_EQ(column(gui, 98, 40), std::vector<int>(40, 0)) << "faded out";
        gui_lock(gui);
        EXPECT_EQ(lv_obj_get_style_bg_opa(&s.widget->base, LV_PART_SCROLLBAR), LV_OPA_TRANSP);
        gui_unlock(gui);
    });
}

TEST(WidgetScrollbar, AWidgetDeletedDuringTheFadeLeavesNoAnimation) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Scroller s = scroller(gui, GuiDisplayIdBack, 100, 40, 160);
        lv_obj_scroll_to_y(&s.widget->base, 10, LV_ANIM_OFF);
        EXPECT_EQ(lv_anim_count_running(), 1);
        widget_free(s.widget);
        EXPECT_EQ(lv_anim_count_running(), 0);
        gui_unlock(gui);
        zeli_delay_ms(WIDGET_SCROLLBAR_FADE_DELAY_MS + WIDGET_SCROLLBAR_FADE_MS + 100);
    });
}
