// Input dispatch of the GUI: events from its queue go layer by layer (System, Top, Main, Bottom), first to
// the widgets on the layer's roots (front display, then back), then to the layer's callbacks; the first
// layer that consumes an event ends its way. Each case builds a small scene of probes that log what they
// were offered.

#include "gui_run.h"
#include "widget_class.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct Probe {
    std::string name;
    bool consumes;
};

std::vector<std::string> offered; // names, in the order the probes were offered events
std::vector<InputEvent> seen;
std::map<const Widget*, Probe> widget_probes;

bool probe_input(Widget* widget, const InputEvent* event) {
    const Probe& p = widget_probes.at(widget);
    offered.push_back(p.name);
    seen.push_back(*event);
    return p.consumes;
}

const WidgetClassData probe_data = {probe_input, {nullptr, nullptr}, nullptr};
const lv_obj_class_t probe_class = [] {
    lv_obj_class_t c = widget_lvgl_class;
    c.base_class = &widget_lvgl_class;
    c.constructor_cb = nullptr;
    c.destructor_cb = nullptr;
    c.event_cb = nullptr;
    c.user_data = (void*)&probe_data;
    c.name = "probe";
    return c;
}();

Widget* probe_in(Widget* parent, const char* name, bool consumes) {
    lv_obj_t* obj = lv_obj_class_create_obj(&probe_class, &parent->base);
    lv_obj_class_init_obj(obj);
    Widget* widget = reinterpret_cast<Widget*>(obj);
    widget_probes[widget] = Probe{name, consumes};
    return widget;
}

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
}

Widget* probe(Gui* gui, GuiLayerId layer, GuiDisplayId display, const char* name, bool consumes) {
    return probe_in(root(gui, layer, display), name, consumes);
}

bool probe_callback(const InputEvent* event, void* context) {
    const Probe* p = static_cast<const Probe*>(context);
    offered.push_back(p->name);
    seen.push_back(*event);
    return p->consumes;
}

// Callback probes live for the run (their list items point at them).
void callback(Gui* gui, GuiLayerId layer, const char* name, bool consumes) {
    gui_layer_add_input_callback(gui_get_layer(gui, layer), probe_callback, new Probe{name, consumes});
}

bool other_callback(const InputEvent* event, void* context) {
    return probe_callback(event, context);
}

const GuiLayerId S = GuiLayerIdSystem, T = GuiLayerIdTop, M = GuiLayerIdMain, B = GuiLayerIdBottom;
const GuiDisplayId F = GuiDisplayIdFront, K = GuiDisplayIdBack;

struct DispatchCase {
    const char* name;
    std::function<void(Gui*)> scene; // built under the lock
    std::vector<std::string> offered;
};

class GuiInputDispatch : public testing::TestWithParam<DispatchCase> {};

void PrintTo(const DispatchCase& c, std::ostream* out) {
    *out << c.name;
}

void send(Gui* gui, const InputEvent& event) {
    ASSERT_EQ(zeli_message_queue_put(gui->input_queue, &event, 0), ZeliStatusOk);
    zeli_delay_ms(1);
}

} // namespace

TEST_P(GuiInputDispatch, OffersTheEventInLayerWidgetAndCallbackOrder) {
    gui_run_clean([](Gui* gui) {
        const DispatchCase& c = GetParam();
        gui_lock(gui);
        c.scene(gui);
        gui_unlock(gui);
        const InputEvent event{InputKeyOk, InputTypeShort, 7, 0xA5A5F00Du};
        send(gui, event);
        EXPECT_EQ(offered, c.offered);
        for(const InputEvent& e : seen) {
            EXPECT_EQ(e.key, InputKeyOk);
            EXPECT_EQ(e.type, InputTypeShort);
            EXPECT_EQ(e.sequence_source, 7);
            EXPECT_EQ(e.sequence_number, 0xA5A5F00Du);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiInputDispatch,
    testing::Values(
        DispatchCase{"NobodyConsumesItSoItPassesAllFourLayers",
                     [](Gui* gui) {
                         for(GuiLayerId layer : {B, M, T, S}) { // made in another order than visited
                             const std::string n = std::to_string(layer);
                             probe(gui, layer, F, strdup(("w" + n).c_str()), false);
                             callback(gui, layer, strdup(("cb" + n).c_str()), false);
                         }
                     },
                     {"w0", "cb0", "w1", "cb1", "w2", "cb2", "w3", "cb3"}},
        DispatchCase{"ASystemWidgetStopsItBeforeMainButItsSiblingStillGetsIt",
                     [](Gui* gui) {
                         probe(gui, S, F, "system consumer", true);
                         probe(gui, S, F, "system sibling", false);
                         callback(gui, S, "system callback", false);
                         probe(gui, M, F, "main widget", true);
                     },
                     {"system consumer", "system sibling"}},
        DispatchCase{"TheFrontRootComesBeforeTheBackOneAndBothAreOffered",
                     [](Gui* gui) {
                         probe(gui, T, K, "back", true);
                         probe(gui, T, F, "front", true);
                         callback(gui, T, "top callback", true);
                     },
                     {"front", "back"}},
        DispatchCase{"EveryCallbackOfTheConsumingLayerIsCalledAndTheNextLayerIsNot",
                     [](Gui* gui) {
                         probe(gui, M, K, "main widget", false);
                         callback(gui, M, "first", true);
                         callback(gui, M, "second", false);
                         callback(gui, B, "bottom", true);
                     },
                     {"main widget", "first", "second"}},
        DispatchCase{"AHiddenWidgetAndItsChildrenGetNothing",
                     [](Gui* gui) {
                         Widget* hidden = probe(gui, M, F, "hidden", true);
                         probe_in(hidden, "child of hidden", true);
                         widget_set_visible(hidden, false);
                         probe(gui, M, F, "visible", false);
                         callback(gui, M, "main callback", false);
                     },
                     {"visible", "main callback"}},
        DispatchCase{"ChildrenAreOfferedInOrderAllOfThemAfterTheirParent",
                     [](Gui* gui) {
                         Widget* parent = probe(gui, M, F, "parent", false);
                         probe_in(parent, "first child", true);
                         Widget* second = probe_in(parent, "second child", false);
                         probe_in(second, "grandchild", false);
                         callback(gui, M, "main callback", true);
                     },
                     {"parent", "first child", "second child", "grandchild"}},
        DispatchCase{"AClassThatConsumesKeepsItFromItsChildren",
                     [](Gui* gui) {
                         Widget* parent = probe(gui, M, F, "parent", true);
                         probe_in(parent, "child", true);
                     },
                     {"parent"}},
        DispatchCase{"WidgetsUnderAPlainObjectAreNotReached",
                     [](Gui* gui) {
                         lv_obj_t* plain = lv_obj_create(&root(gui, M, F)->base);
                         probe_in(reinterpret_cast<Widget*>(plain), "under plain", true);
                         callback(gui, M, "main callback", false);
                     },
                     {"main callback"}},
        DispatchCase{
            "ARemovedCallbackIsNotCalledAndRemovingAnUnknownOneChangesNothing",
            [](Gui* gui) {
                GuiLayer* layer = gui_get_layer(gui, B);
                gui_layer_add_input_callback(layer, other_callback, new Probe{"removed", true});
                callback(gui, B, "kept", false);
                gui_layer_add_input_callback(layer, other_callback, new Probe{"second other", false});
                gui_layer_remove_input_callback(layer, other_callback); // the first one
                gui_layer_remove_input_callback(gui_get_layer(gui, T), probe_callback);
            },
            {"kept", "second other"}}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

TEST(GuiInput, EventsQueuedTogetherAreAllDispatchedInTheirOrder) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        probe(gui, M, F, "main", true);
        // The GUI thread wakes at the first event and waits for the lock: the rest queue up meanwhile.
        for(uint32_t n = 1; n <= 3; n++) {
            const InputEvent e{InputKeyDown, InputTypePress, 1, n};
            ASSERT_EQ(zeli_message_queue_put(gui->input_queue, &e, 0), ZeliStatusOk);
        }
        EXPECT_TRUE(seen.empty());
        gui_unlock(gui);
        zeli_delay_ms(1);
        ASSERT_EQ(seen.size(), 3u);
        for(uint32_t n = 1; n <= 3; n++) {
            EXPECT_EQ(seen[n - 1].sequence_number, n);
        }
        EXPECT_EQ(zeli_message_queue_get_count(gui->input_queue), 0u);
    });
}

// The GUI thread runs above the services' priority: an event put by a service thread is dispatched before
// the put returns.
TEST(GuiInput, TheGuiThreadTakesAnEventAtOnceFromALowerThread) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        probe(gui, M, K, "main", true);
        gui_unlock(gui);
        const InputEvent e{InputKeyBack, InputTypeShort, 0, 1};
        ASSERT_EQ(zeli_message_queue_put(gui->input_queue, &e, 0), ZeliStatusOk);
        EXPECT_EQ(offered, std::vector<std::string>{"main"});
    });
}

// Nothing else takes a short press: the widget with its scrollbar enabled on the back main layer scrolls
// by 80 / 8 pixels.
TEST(GuiInput, AnUntakenShortPressScrollsAWidgetWithItsScrollbarEnabled) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Widget* list = widget_alloc(root(gui, M, K));
        widget_set_size(list, 100, 40);
        widget_set_scrollbar_enabled(list, true);
        widget_set_height(widget_alloc(list), 200);
        callback(gui, M, "main callback", true);
        gui_unlock(gui);
        send(gui, InputEvent{InputKeyDown, InputTypeShort, 0, 1});
        send(gui, InputEvent{InputKeyDown, InputTypeLong, 0, 2});
        gui_lock(gui);
        EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 10);
        gui_unlock(gui);
        EXPECT_EQ(offered, std::vector<std::string>{"main callback"})
            << "the long press went on to the callback";
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].sequence_number, 2u);
    });
}
