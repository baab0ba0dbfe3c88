#include "lvgl.h"
#include "lvgl_private.h"
#include "core/memmgr.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service(std::move(body));
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
}

std::vector<std::string>* journal = nullptr;

void note(const std::string& s) {
    journal->push_back(s);
}

const char* code_name(lv_event_code_t code) {
    switch(code) {
        case LV_EVENT_CREATE:
            return "CREATE";
        case LV_EVENT_DELETE:
            return "DELETE";
        case LV_EVENT_STYLE_CHANGED:
            return "STYLE_CHANGED";
        case LV_EVENT_CHILD_CREATED:
            return "CHILD_CREATED";
        case LV_EVENT_CHILD_DELETED:
            return "CHILD_DELETED";
        case LV_EVENT_CHILD_CHANGED:
            return "CHILD_CHANGED";
        default:
            return "other";
    }
}

// Three levels of classes over the plain object; each records its constructor, destructor and the events
// its handler sees before passing them on.
extern const lv_obj_class_t class_a, class_b, class_c;

void record_ctor(const lv_obj_class_t* c, lv_obj_t* obj) {
    // The theme ran before: its text colour is already there.
    const lv_color_t text = lv_obj_get_style_text_color(obj, LV_PART_MAIN);
    note(std::string("ctor ") + c->name + (lv_color_eq(text, lv_color_hex(0x123456)) ? " themed" : " bare"));
}
void record_dtor(const lv_obj_class_t* c, lv_obj_t*) {
    note(std::string("dtor ") + c->name);
}
void record_event(const lv_obj_class_t* c, lv_event_t* e) {
    const lv_event_code_t code = lv_event_get_code(e);
    if(code == LV_EVENT_STYLE_CHANGED || code == LV_EVENT_DELETE) {
        note(std::string(c->name) + " " + code_name(code));
    }
    lv_obj_event_base(c, e);
}

const lv_obj_class_t class_a = {.base_class = &lv_obj_class,
                                .constructor_cb = record_ctor,
                                .destructor_cb = record_dtor,
                                .event_cb = record_event,
                                .name = "A",
                                .instance_size = sizeof(lv_obj_t)};
const lv_obj_class_t class_b = {.base_class = &class_a,
                                .constructor_cb = record_ctor,
                                .destructor_cb = record_dtor,
                                .event_cb = nullptr, // B has no handler: events go from C to A
                                .name = "B",
                                .instance_size = sizeof(lv_obj_t)};
struct ObjC {
    lv_obj_t base;
    int extra;
};
const lv_obj_class_t class_c = {.base_class = &class_b,
                                .constructor_cb = record_ctor,
                                .destructor_cb = record_dtor,
                                .event_cb = record_event,
                                .name = "C",
                                .width_def = LV_PCT(100),
                                .instance_size = sizeof(ObjC)};

lv_obj_t* create_c(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&class_c, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_style_t theme_style;

void parent_theme_apply(lv_theme_t*, lv_obj_t* obj) {
    if(lv_obj_get_class(obj) == &class_c) {
        note("parent theme");
    }
}
void theme_apply(lv_theme_t*, lv_obj_t* obj) {
    if(lv_obj_get_class(obj) == &class_c) {
        note("theme");
        lv_obj_add_style(obj, &theme_style, LV_PART_MAIN);
    }
}

void display_created(lv_event_t* e) {
    auto* obj = (lv_obj_t*)lv_event_get_param(e);
    if(lv_obj_get_class(obj) == &class_c) {
        note(std::string("display CREATE") +
             (lv_event_get_target(e) == lv_event_get_user_data(e) ? "" : " ?"));
    }
}

void note_by_user_data(lv_event_t* e) {
    note(std::string((const char*)lv_event_get_user_data(e)) + " " + code_name(lv_event_get_code(e)));
}

} // namespace

TEST(LvObj, CreationRunsThemeConstructorsDisplayEventStyleRefreshThenTellsTheAncestors) {
    run([] {
        std::vector<std::string> seen;
        journal = &seen;
        lv_display_t* disp = lv_display_create(72, 16);
        lv_theme_t parent_theme = {};
        parent_theme.apply_cb = parent_theme_apply;
        lv_theme_t th = {};
        th.apply_cb = theme_apply;
        th.parent = &parent_theme;
        th.disp = disp;
        lv_style_init(&theme_style);
        lv_style_set_text_color(&theme_style, lv_color_hex(0x123456));
        lv_display_set_theme(disp, &th);
        lv_display_add_event_cb(disp, display_created, LV_EVENT_CREATE, disp);

        lv_obj_t* scr = lv_display_get_screen_active(disp);
        lv_obj_t* parent = lv_obj_create(scr);
        lv_obj_add_event_cb(scr, note_by_user_data, LV_EVENT_CHILD_CREATED, (void*)"screen");
        lv_obj_add_event_cb(parent, note_by_user_data, LV_EVENT_CHILD_CREATED, (void*)"parent");

        lv_obj_t* obj = create_c(parent);
        note("setter");
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);

        const std::vector<std::string> expected = {
            "parent theme",         "theme",           "ctor A themed",
            "ctor B themed",        "ctor C themed",   "display CREATE",
            "C STYLE_CHANGED",      "A STYLE_CHANGED", "parent CHILD_CREATED",
            "screen CHILD_CREATED", "setter",          "C STYLE_CHANGED",
            "A STYLE_CHANGED",
        };
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(lv_obj_check_type(obj, &class_c));
        EXPECT_FALSE(lv_obj_check_type(obj, &class_b));
        EXPECT_TRUE(lv_obj_has_class(obj, &class_a));
        EXPECT_TRUE(lv_obj_has_class(obj, &lv_obj_class));
        EXPECT_FALSE(lv_obj_has_class(parent, &class_a));
        EXPECT_EQ(lv_obj_get_display(obj), disp);
        journal = nullptr;
    });
}

TEST(LvObj, DeletionSendsDeleteThenDeletesChildrenThenRunsDestructorsDerivedFirst) {
    run([] {
        std::vector<std::string> seen;
        journal = &seen;
        lv_display_create(72, 16);
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        lv_obj_t* obj = create_c(parent);
        lv_obj_t* child = lv_obj_create(obj);
        lv_obj_t* grandchild = create_c(child);
        lv_obj_add_event_cb(obj, note_by_user_data, LV_EVENT_DELETE, (void*)"obj");
        lv_obj_add_event_cb(child, note_by_user_data, LV_EVENT_DELETE, (void*)"child");
        lv_obj_add_event_cb(parent, note_by_user_data, LV_EVENT_CHILD_DELETED, (void*)"parent");
        lv_obj_add_event_cb(lv_screen_active(), note_by_user_data, LV_EVENT_CHILD_DELETED, (void*)"screen");
        (void)grandchild;
        seen.clear();

        lv_obj_delete(obj);

        const std::vector<std::string> expected = {
            "C DELETE",
            "A DELETE",
            "obj DELETE",
            "child DELETE",
            "C DELETE",
            "A DELETE",
            "dtor C",
            "dtor B",
            "dtor A",
            "dtor C",
            "dtor B",
            "dtor A",
            "parent CHILD_DELETED",
            "screen CHILD_DELETED",
        };
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(lv_obj_get_child_count(parent), 0u);
        EXPECT_FALSE(lv_obj_is_valid(obj));
        EXPECT_TRUE(lv_obj_is_valid(parent));
        journal = nullptr;
    });
}

namespace {

void stop_here(lv_event_t* e) {
    note_by_user_data(e);
    lv_event_stop_bubbling(e);
}
void delete_target(lv_event_t* e) {
    note_by_user_data(e);
    lv_obj_delete(lv_event_get_current_target_obj(e));
}
void remove_self(lv_event_t* e) {
    note_by_user_data(e);
    lv_obj_remove_event_cb(lv_event_get_current_target_obj(e), remove_self);
}

} // namespace

TEST(LvObj, HandlersRunPreprocessFirstThenInOrderAndBubbleOnlyWhenAsked) {
    run([] {
        std::vector<std::string> seen;
        journal = &seen;
        lv_display_create(72, 16);
        lv_obj_t* outer = lv_obj_create(lv_screen_active());
        lv_obj_t* inner = lv_obj_create(outer);
        lv_obj_add_event_cb(inner, note_by_user_data, LV_EVENT_VALUE_CHANGED, (void*)"inner 1");
        lv_obj_add_event_cb(inner, note_by_user_data, LV_EVENT_ALL, (void*)"inner all");
        lv_obj_add_event_cb(inner, note_by_user_data, (lv_event_code_t)(LV_EVENT_ALL | LV_EVENT_PREPROCESS),
                            (void*)"inner pre");
        lv_obj_add_event_cb(inner, note_by_user_data, LV_EVENT_READY, (void*)"inner ready");
        lv_obj_add_event_cb(outer, note_by_user_data, LV_EVENT_ALL, (void*)"outer");

        lv_obj_send_event(inner, LV_EVENT_VALUE_CHANGED, nullptr);
        EXPECT_EQ(seen, (std::vector<std::string>{"inner pre other", "inner 1 other", "inner all other"}));

        seen.clear();
        lv_obj_add_flag(inner, LV_OBJ_FLAG_EVENT_BUBBLE);
        lv_obj_send_event(inner, LV_EVENT_READY, nullptr);
        EXPECT_EQ(seen, (std::vector<std::string>{"inner pre other", "inner all other", "inner ready other",
                                                  "outer other"}));

        seen.clear();
        lv_obj_remove_event_cb(inner, note_by_user_data); // the first one: "inner 1"
        lv_obj_add_event_cb(inner, stop_here, LV_EVENT_READY, (void*)"stopper");
        lv_obj_send_event(inner, LV_EVENT_READY, nullptr);
        EXPECT_EQ(seen, (std::vector<std::string>{"inner pre other", "inner all other", "inner ready other",
                                                  "stopper other"}));
        journal = nullptr;
    });
}

TEST(LvObj, AHandlerThatDeletesItsObjectEndsTheEventAndOneThatRemovesItselfRunsOnce) {
    run([] {
        std::vector<std::string> seen;
        journal = &seen;
        lv_display_create(72, 16);
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        lv_obj_add_event_cb(obj, remove_self, LV_EVENT_READY, (void*)"once");
        lv_obj_add_event_cb(obj, note_by_user_data, LV_EVENT_READY, (void*)"after once");
        lv_obj_send_event(obj, LV_EVENT_READY, nullptr);
        lv_obj_send_event(obj, LV_EVENT_READY, nullptr);
        EXPECT_EQ(seen, (std::vector<std::string>{"once other", "after once other", "after once other"}));

        seen.clear();
        lv_obj_add_event_cb(obj, delete_target, LV_EVENT_VALUE_CHANGED, (void*)"deleter");
        lv_obj_add_event_cb(obj, note_by_user_data, LV_EVENT_VALUE_CHANGED, (void*)"never");
        EXPECT_EQ(lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
        EXPECT_EQ(seen, (std::vector<std::string>{"deleter other"}));
        EXPECT_EQ(lv_obj_get_child_count(lv_screen_active()), 0u);
        journal = nullptr;
    });
}

TEST(LvObj, MoveToIndexReordersSiblings) {
    run([] {
        lv_display_create(72, 16);
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        lv_obj_t* kids[4];
        for(auto& k : kids) {
            k = lv_obj_create(parent);
        }
        struct Case {
            int moved;
            int32_t index;
            const char* order;
        };
        const Case cases[] = {
            {0, 2, "bcad"},  {3, 0, "dabc"},   {1, -1, "acdb"},
            {2, 10, "abdc"}, {0, -10, "abcd"}, {2, -2, "abcd"},
        };
        for(const Case& c : cases) {
            for(int i = 0; i < 4; i++) {
                lv_obj_move_to_index(kids[i], i); // back to a, b, c, d
            }
            lv_obj_move_to_index(kids[c.moved], c.index);
            std::string order;
            for(uint32_t i = 0; i < lv_obj_get_child_count(parent); i++) {
                lv_obj_t* child = lv_obj_get_child(parent, (int32_t)i);
                order += (char)('a' + (std::find(kids, kids + 4, child) - kids));
            }
            EXPECT_EQ(order, c.order) << c.moved << " to " << c.index;
            EXPECT_EQ(lv_obj_get_index(kids[c.moved]), (int32_t)std::string(c.order).find('a' + c.moved));
        }
        EXPECT_EQ(lv_obj_get_child(parent, -1), lv_obj_get_child(parent, 3));
        EXPECT_EQ(lv_obj_get_child(parent, 4), nullptr);
        EXPECT_EQ(lv_obj_get_child(parent, -5), nullptr);
        EXPECT_EQ(lv_obj_get_parent(kids[0]), parent);
    });
}

TEST(LvObj, FlagsAndStatesAreSetClearedAndTested) {
    run([] {
        lv_display_create(72, 16);
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
        EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN));
        lv_obj_add_flag(obj, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
        EXPECT_TRUE(lv_obj_has_flag(obj, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)));
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
        EXPECT_FALSE(lv_obj_has_flag(obj, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)));
        EXPECT_TRUE(lv_obj_has_flag_any(obj, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)));

        EXPECT_EQ(lv_obj_get_state(obj), (lv_state_t)LV_STATE_DEFAULT);
        lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_CHECKED);
        EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_FOCUSED | LV_STATE_CHECKED));
        lv_obj_remove_state(obj, LV_STATE_CHECKED);
        EXPECT_FALSE(lv_obj_has_state(obj, LV_STATE_FOCUSED | LV_STATE_CHECKED));
        EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_FOCUSED));

        EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), LV_SCROLLBAR_MODE_AUTO);
        lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
        EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), LV_SCROLLBAR_MODE_OFF);
        int data = 0;
        lv_obj_set_user_data(obj, &data);
        EXPECT_EQ(lv_obj_get_user_data(obj), &data);
    });
}

namespace {

lv_style_t screen_style;
void screen_theme(lv_theme_t*, lv_obj_t* obj) {
    if(lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &screen_style, 0);
    }
}

} // namespace

TEST(LvDisplay, TheFirstDisplayIsTheDefaultAndOnlyItsActiveScreenTakesTheScreenStyle) {
    run([] {
        lv_display_t* front = lv_display_create(72, 16);
        lv_display_t* back = lv_display_create(160, 80);
        EXPECT_EQ(lv_display_get_default(), front);
        EXPECT_EQ(lv_display_get_next(nullptr), front);
        EXPECT_EQ(lv_display_get_next(front), back);
        EXPECT_EQ(lv_display_get_horizontal_resolution(back), 160);
        EXPECT_EQ(lv_display_get_vertical_resolution(back), 80);
        int data = 0;
        lv_display_set_user_data(back, &data);
        EXPECT_EQ(lv_display_get_user_data(back), &data);

        lv_style_init(&screen_style);
        lv_style_set_bg_color(&screen_style, lv_color_black());
        lv_style_set_bg_opa(&screen_style, LV_OPA_COVER);
        lv_theme_t th = {};
        th.apply_cb = screen_theme;
        th.disp = back;
        lv_display_set_theme(back, &th);
        EXPECT_EQ(lv_display_get_theme(back), &th);
        EXPECT_EQ(lv_display_get_theme(front), nullptr);

        lv_obj_t* roots[] = {lv_display_get_layer_bottom(back), lv_display_get_screen_active(back),
                             lv_display_get_layer_top(back), lv_display_get_layer_sys(back)};
        const lv_opa_t bg_opa[] = {LV_OPA_TRANSP, LV_OPA_COVER, LV_OPA_TRANSP, LV_OPA_TRANSP};
        for(int i = 0; i < 4; i++) {
            ASSERT_NE(roots[i], nullptr);
            EXPECT_EQ(lv_obj_get_style_bg_opa(roots[i], LV_PART_MAIN), bg_opa[i]) << i;
            EXPECT_EQ(lv_obj_get_display(roots[i]), back) << i;
            EXPECT_EQ(lv_obj_get_parent(roots[i]), nullptr);
        }
        EXPECT_NE(lv_display_get_screen_active(back), lv_screen_active());
        EXPECT_EQ(lv_screen_active(), lv_display_get_screen_active(front));
        EXPECT_EQ(lv_layer_top(), lv_display_get_layer_top(front));
        EXPECT_EQ(lv_layer_sys(), lv_display_get_layer_sys(front));
        EXPECT_EQ(lv_layer_bottom(), lv_display_get_layer_bottom(front));

        // A screen made later gets the theme; an object without parent goes to the default display.
        lv_display_set_default(back);
        lv_obj_t* second = lv_obj_create(nullptr);
        EXPECT_EQ(lv_obj_get_display(second), back);
        EXPECT_EQ(lv_obj_get_style_bg_opa(second, LV_PART_MAIN), LV_OPA_COVER);
        lv_obj_t* deep = lv_obj_create(lv_obj_create(second));
        EXPECT_EQ(lv_obj_get_display(deep), back);
        EXPECT_EQ(lv_obj_get_screen(deep), second);
        lv_screen_load(second);
        EXPECT_EQ(lv_display_get_screen_active(back), second);
    });
}

TEST(LvObj, DeletingATreeGivesBackAllItsMemory) {
    run([] {
        lv_display_create(72, 16);
        lv_style_t shared;
        lv_style_init(&shared);
        lv_style_set_radius(&shared, 2);
        const size_t before = xPortGetFreeHeapSize();
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        for(int i = 0; i < 3; i++) {
            lv_obj_t* child = lv_obj_create(parent);
            lv_obj_set_style_bg_opa(child, LV_OPA_COVER, 0);
            lv_obj_set_style_text_color(child, lv_color_white(), LV_STATE_FOCUSED);
            lv_obj_add_style(child, &shared, LV_PART_SCROLLBAR);
            lv_obj_add_event_cb(child, note_by_user_data, LV_EVENT_READY, nullptr);
            lv_obj_create(child);
        }
        lv_obj_remove_style_all(lv_obj_get_child(parent, 0));
        lv_obj_update_layout(parent);
        EXPECT_LT(xPortGetFreeHeapSize(), before);
        lv_obj_delete(parent);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
        lv_style_reset(&shared);
    });
}
