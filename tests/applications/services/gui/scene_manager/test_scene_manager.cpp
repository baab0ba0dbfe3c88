// The scene manager over a table of three scenes whose callbacks record every call with the scene that is
// current at that moment; each callback also fetches its own data record, which stops the system unless
// the scene is current, so every recorded call also checks the order of callback and stack change.

#include "lib/toolbox/device_run.h"
#include "misuse.h"
#include "scene_manager_i.h"

#include "core/memmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Scene 0 has no data, scene 1 counts its visits in its data, scene 2 has a small record.
constexpr uint32_t SCENE_COUNT = 3;

struct Visits {
    uint32_t count;
    uint8_t rest[12];
};

struct Recorder {
    SceneManager* manager = nullptr;
    bool consume = true; // what the event callbacks answer
    std::vector<std::string> calls;
};

// One per run: each case runs in a fresh child.
Recorder recorder;

std::string current_of(const Recorder* r) {
    return " (current " + std::to_string(scene_manager_get_current_scene_id(r->manager)) + ")";
}

Recorder* recorder_of(void* context) {
    EXPECT_EQ(context, &recorder);
    return static_cast<Recorder*>(context);
}

template <uint32_t Id> void on_enter(void* context) {
    Recorder* r = recorder_of(context);
    SceneData* data = scene_manager_get_scene_data(r->manager, Id);
    std::string call = "enter " + std::to_string(Id) + current_of(r);
    if(Id == 1) {
        call += " visit " + std::to_string(++static_cast<Visits*>(data)->count);
    } else {
        EXPECT_EQ(data == nullptr, Id == 0);
    }
    r->calls.push_back(call);
}

template <uint32_t Id> void on_exit(void* context) {
    Recorder* r = recorder_of(context);
    scene_manager_get_scene_data(r->manager, Id);
    r->calls.push_back("exit " + std::to_string(Id) + current_of(r));
}

const char* event_type_name(SceneManagerEventType type) {
    switch(type) {
        case SceneManagerEventTypeCustom:
            return "custom";
        case SceneManagerEventTypeBack:
            return "back";
        case SceneManagerEventTypeTick:
            return "tick";
    }
    return "unknown";
}

template <uint32_t Id> bool on_event(const SceneManagerEvent* event, void* context) {
    Recorder* r = recorder_of(context);
    r->calls.push_back("event " + std::to_string(Id) + " " + event_type_name(event->type) + " " +
                       std::to_string(event->event));
    return r->consume;
}

const Scene scene_0 = {on_enter<0>, on_exit<0>, on_event<0>, 0};
const Scene scene_1 = {on_enter<1>, on_exit<1>, on_event<1>, sizeof(Visits)};
const Scene scene_2 = {on_enter<2>, on_exit<2>, on_event<2>, sizeof(uint32_t)};
const SceneArray scenes[SCENE_COUNT] = {&scene_0, &scene_1, &scene_2};

SceneManager* recorded_manager() {
    recorder.manager = scene_manager_alloc(scenes, SCENE_COUNT, &recorder);
    return recorder.manager;
}

std::vector<uint32_t> stack_of(const SceneManager* manager) {
    const SceneIdStack_t& stack = manager->scene_id_stack;
    return std::vector<uint32_t>(stack.ptr, stack.ptr + stack.size);
}

TEST(SceneManager, StartsWithNoSceneAndAnswersOnAnEmptyStackWithoutCallingAnyScene) {
    run_on_device([] {
        SceneManager* manager = recorded_manager();
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 0xFFFFFFFFu);
        EXPECT_EQ(scene_manager_get_current_scene(manager), nullptr);
        EXPECT_FALSE(scene_manager_handle_custom_event(manager, 7));
        EXPECT_FALSE(scene_manager_replace_current_scene(manager, 1));
        EXPECT_FALSE(scene_manager_handle_back_event(manager));
        scene_manager_handle_tick_event(manager);
        EXPECT_FALSE(scene_manager_previous_scene(manager));
        EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager, 0));
        EXPECT_FALSE(scene_manager_has_previous_scene(manager, 0));
        EXPECT_TRUE(stack_of(manager).empty());
        scene_manager_free(manager);
        EXPECT_EQ(recorder.calls, std::vector<std::string>{});
    });
}

// A sequence of operations on a fresh manager, the calls it makes (the manager is freed after "free"),
// and the stack it leaves before the free.
struct SwitchCase {
    const char* name;
    std::function<void(SceneManager*)> steps;
    std::vector<std::string> calls;
    std::vector<uint32_t> stack;
    bool consume = true;
};

class SceneSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(SceneSwitch, CallsExitThenEnterAroundTheStackChange) {
    const SwitchCase& c = GetParam();
    run_on_device([&c] {
        recorder.consume = c.consume;
        SceneManager* manager = recorded_manager();
        c.steps(manager);
        EXPECT_EQ(stack_of(manager), c.stack);
        recorder.calls.push_back("free");
        scene_manager_free(manager);
        EXPECT_EQ(recorder.calls, c.calls);
    });
}

const uint32_t ids_2_0_1[] = {2, 0, 1};
const uint32_t ids_0_2_0_1[] = {0, 2, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneSwitch,
    testing::Values(
        SwitchCase{"next_scenes_enters_only_the_last_id",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 0);
                       scene_manager_next_scenes(m, ids_2_0_1, 3);
                   },
                   {"enter 0 (current 0)", "exit 0 (current 0)", "enter 1 (current 1) visit 1", "free",
                    "exit 1 (current 1)"},
                   {0, 2, 0, 1}},
        SwitchCase{"replace_exits_the_old_scene_and_enters_the_new_one_in_its_place",
                   [](SceneManager* m) {
                       scene_manager_next_scenes(m, ids_0_2_0_1, 4);
                       EXPECT_TRUE(scene_manager_replace_current_scene(m, 2));
                   },
                   {"enter 1 (current 1) visit 1", "exit 1 (current 1)", "enter 2 (current 2)", "free",
                    "exit 2 (current 2)"},
                   {0, 2, 0, 2}},
        SwitchCase{"replace_by_itself_runs_exit_and_enter_again",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 1);
                       EXPECT_TRUE(scene_manager_replace_current_scene(m, 1));
                   },
                   {"enter 1 (current 1) visit 1", "exit 1 (current 1)", "enter 1 (current 1) visit 2",
                    "free", "exit 1 (current 1)"},
                   {1}},
        SwitchCase{"a_scene_keeps_its_data_from_one_visit_to_the_next",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 1);
                       scene_manager_next_scene(m, 2);
                       scene_manager_replace_current_scene(m, 1);
                   },
                   {"enter 1 (current 1) visit 1", "exit 1 (current 1)", "enter 2 (current 2)",
                    "exit 2 (current 2)", "enter 1 (current 1) visit 2", "free", "exit 1 (current 1)"},
                   {1, 1}},
        SwitchCase{"a_custom_event_goes_to_the_current_scene_only",
                   [](SceneManager* m) {
                       scene_manager_next_scenes(m, ids_2_0_1, 3);
                       EXPECT_TRUE(scene_manager_handle_custom_event(m, 7));
                   },
                   {"enter 1 (current 1) visit 1", "event 1 custom 7", "free", "exit 1 (current 1)"},
                   {2, 0, 1}},
        SwitchCase{"a_custom_event_answers_what_the_scene_answers",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 2);
                       EXPECT_FALSE(scene_manager_handle_custom_event(m, 0xFFFFFFFFu));
                   },
                   {"enter 2 (current 2)", "event 2 custom 4294967295", "free", "exit 2 (current 2)"},
                   {2},
                   false},
        SwitchCase{"previous_goes_back_to_the_scene_below_and_enters_it",
                   [](SceneManager* m) {
                       scene_manager_next_scenes(m, ids_2_0_1, 3);
                       EXPECT_TRUE(scene_manager_previous_scene(m));
                   },
                   {"enter 1 (current 1) visit 1", "exit 1 (current 1)", "enter 0 (current 0)", "free",
                    "exit 0 (current 0)"},
                   {2, 0}},
        SwitchCase{"previous_never_empties_the_stack",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 0);
                       EXPECT_FALSE(scene_manager_previous_scene(m));
                   },
                   {"enter 0 (current 0)", "free", "exit 0 (current 0)"},
                   {0}},
        SwitchCase{"a_consumed_back_event_stays_on_the_scene",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 0);
                       scene_manager_next_scene(m, 2);
                       EXPECT_TRUE(scene_manager_handle_back_event(m));
                   },
                   {"enter 0 (current 0)", "exit 0 (current 0)", "enter 2 (current 2)", "event 2 back 0",
                    "free", "exit 2 (current 2)"},
                   {0, 2}},
        SwitchCase{"a_back_event_the_scene_leaves_goes_back",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 0);
                       scene_manager_next_scene(m, 2);
                       EXPECT_TRUE(scene_manager_handle_back_event(m));
                       EXPECT_FALSE(scene_manager_handle_back_event(m));
                   },
                   {"enter 0 (current 0)", "exit 0 (current 0)", "enter 2 (current 2)", "event 2 back 0",
                    "exit 2 (current 2)", "enter 0 (current 0)", "event 0 back 0", "free",
                    "exit 0 (current 0)"},
                   {0},
                   false},
        SwitchCase{"a_tick_goes_to_the_current_scene",
                   [](SceneManager* m) {
                       scene_manager_next_scene(m, 2);
                       scene_manager_handle_tick_event(m);
                   },
                   {"enter 2 (current 2)", "event 2 tick 0", "free", "exit 2 (current 2)"},
                   {2}},
        SwitchCase{"search_goes_back_to_the_topmost_match_below_the_current_scene",
                   [](SceneManager* m) {
                       scene_manager_next_scenes(m, ids_0_2_0_1, 4);
                       EXPECT_TRUE(scene_manager_has_previous_scene(m, 2));
                       EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(m, 0));
                   },
                   {"enter 1 (current 1) visit 1", "exit 1 (current 1)", "enter 0 (current 0)", "free",
                    "exit 0 (current 0)"},
                   {0, 2, 0}},
        SwitchCase{"search_for_a_scene_not_below_the_current_one_changes_nothing",
                   [](SceneManager* m) {
                       scene_manager_next_scenes(m, ids_2_0_1, 3);
                       EXPECT_FALSE(scene_manager_has_previous_scene(m, 1));
                       EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(m, 1));
                   },
                   {"enter 1 (current 1) visit 1", "free", "exit 1 (current 1)"},
                   {2, 0, 1}}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(SceneManager, CurrentSceneIsTheTableRowOfTheTopOfTheStack) {
    run_on_device([] {
        SceneManager* manager = recorded_manager();
        scene_manager_next_scenes(manager, ids_2_0_1, 3);
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 1u);
        EXPECT_EQ(scene_manager_get_current_scene(manager), &scene_1);
        scene_manager_replace_current_scene(manager, 2);
        EXPECT_EQ(scene_manager_get_current_scene(manager), &scene_2);
        scene_manager_free(manager);
    });
}

TEST(SceneManager, AllocatesEachScenesZeroedDataOnceAndGivesBackEveryByteOnFree) {
    run_on_device([] {
        const size_t free_before = xPortGetFreeHeapSize();
        SceneManager* manager = scene_manager_alloc(scenes, SCENE_COUNT, &recorder);
        recorder.manager = manager;
        const size_t free_after_alloc = xPortGetFreeHeapSize();
        EXPECT_EQ(manager->scene_data[0], nullptr);
        ASSERT_NE(manager->scene_data[1], nullptr);
        ASSERT_NE(manager->scene_data[2], nullptr);
        EXPECT_NE(manager->scene_data[1], manager->scene_data[2]);
        const Visits zero = {};
        EXPECT_EQ(memcmp(manager->scene_data[1], &zero, sizeof(zero)), 0);
        EXPECT_EQ(*static_cast<uint32_t*>(manager->scene_data[2]), 0u);
        SceneData* data_1 = manager->scene_data[1];
        // Visits that grow the stack allocate nothing for the scenes.
        for(uint32_t i = 0; i < 40; i++) {
            scene_manager_next_scene(manager, i % SCENE_COUNT);
            EXPECT_EQ(manager->scene_data[1], data_1);
        }
        EXPECT_LT(xPortGetFreeHeapSize(), free_after_alloc); // the stack itself
        scene_manager_free(manager);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
    });
}

TEST(SceneManager, TheStackGrowsToTwiceTheLargerOfItsCapacityAndEightKeepingItsIds) {
    run_on_device([] {
        SceneManager* manager = recorded_manager();
        std::vector<uint32_t> pushed;
        const std::vector<std::pair<size_t, size_t>> capacity_after = {{1, 16}, {16, 16}, {17, 32}, {33, 64}};
        for(const auto& [size, capacity] : capacity_after) {
            while(pushed.size() < size) {
                pushed.push_back((uint32_t)(pushed.size() * 7 % SCENE_COUNT));
                scene_manager_next_scene(manager, pushed.back());
            }
            EXPECT_EQ(manager->scene_id_stack.alloc, capacity) << size;
            EXPECT_EQ(stack_of(manager), pushed) << size;
        }
        scene_manager_free(manager);
    });
}

// Misuse: each body stops the system.

SceneManager* manager_with_current(uint32_t scene_id) {
    SceneManager* manager = recorded_manager();
    scene_manager_next_scene(manager, scene_id);
    return manager;
}

const uint32_t ids_0_3[] = {0, 3};

class SceneManagerMisuse : public MisuseTest {};

TEST_P(SceneManagerMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneManagerMisuse,
    testing::Values(
        MisuseCase{"alloc_without_a_table", [] { scene_manager_alloc(nullptr, 1, &recorder); }},
        MisuseCase{"alloc_of_no_scenes", [] { scene_manager_alloc(scenes, 0, &recorder); }},
        MisuseCase{"next_to_the_scene_count", [] { scene_manager_next_scene(recorded_manager(), 3); }},
        MisuseCase{"next_scenes_with_the_scene_count_after_a_valid_id",
                   [] { scene_manager_next_scenes(manager_with_current(1), ids_0_3, 2); }},
        MisuseCase{"next_scenes_without_ids",
                   [] { scene_manager_next_scenes(recorded_manager(), nullptr, 1); }},
        MisuseCase{"next_scenes_of_no_ids",
                   [] { scene_manager_next_scenes(recorded_manager(), ids_2_0_1, 0); }},
        MisuseCase{"replace_by_the_scene_count",
                   [] { scene_manager_replace_current_scene(manager_with_current(0), 3); }},
        MisuseCase{"replace_by_the_scene_count_on_an_empty_stack",
                   [] { scene_manager_replace_current_scene(recorded_manager(), 3); }},
        MisuseCase{"data_of_a_scene_below_the_current_one",
                   [] {
                       SceneManager* manager = manager_with_current(1);
                       scene_manager_next_scene(manager, 2);
                       scene_manager_get_scene_data(manager, 1);
                   }},
        MisuseCase{"data_on_an_empty_stack", [] { scene_manager_get_scene_data(recorded_manager(), 1); }},
        MisuseCase{"data_of_the_no_scene_id_on_an_empty_stack",
                   [] { scene_manager_get_scene_data(recorded_manager(), SCENE_MANAGER_NO_SCENE_ID); }},
        MisuseCase{"search_for_the_scene_count",
                   [] { scene_manager_search_and_switch_to_previous_scene(manager_with_current(0), 3); }},
        MisuseCase{"free_null", [] { scene_manager_free(nullptr); }},
        MisuseCase{"custom_event_null", [] { scene_manager_handle_custom_event(nullptr, 0); }},
        MisuseCase{"back_event_null", [] { scene_manager_handle_back_event(nullptr); }},
        MisuseCase{"tick_event_null", [] { scene_manager_handle_tick_event(nullptr); }},
        MisuseCase{"current_scene_id_null", [] { scene_manager_get_current_scene_id(nullptr); }},
        MisuseCase{"current_scene_null", [] { scene_manager_get_current_scene(nullptr); }},
        MisuseCase{"data_null", [] { scene_manager_get_scene_data(nullptr, 0); }},
        MisuseCase{"next_scene_null", [] { scene_manager_next_scene(nullptr, 0); }},
        MisuseCase{"next_scenes_null", [] { scene_manager_next_scenes(nullptr, ids_2_0_1, 3); }},
        MisuseCase{"replace_null", [] { scene_manager_replace_current_scene(nullptr, 0); }},
        MisuseCase{"previous_null", [] { scene_manager_previous_scene(nullptr); }},
        MisuseCase{"has_previous_null", [] { scene_manager_has_previous_scene(nullptr, 0); }},
        MisuseCase{"search_null", [] { scene_manager_search_and_switch_to_previous_scene(nullptr, 0); }}),
    misuse_case_name);

} // namespace
