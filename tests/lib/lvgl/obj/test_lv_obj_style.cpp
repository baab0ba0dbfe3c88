/*
 * Checks how a style value is found and kept: the defaults, the choice between matching styles,
 * inheritance by descendants, change events and the storage inside one lv_style_t. The test bodies
 * go through run, and those that need objects first create a display and use its active screen.
 * Values are read back with the style getters, which reflect a new state or style at once, so no
 * layout pass is needed here. The styles are plain locals that objects refer to by address, which
 * is why a later edit of a shared style can reach its objects.
 */
#include "lvgl.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes the body on and reports both the failure text and the console output if child_ok is
// false.
void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service(std::move(body));
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
}

} // namespace

// Reads a new object that was given no style. Its background is white but fully transparent, so
// the colour shows only once bg_opa is raised, while the text is opaque black from the start.
TEST(LvStyle, PropertiesWithoutAStyleHaveTheLibrarysDefaults) {
    run([] {
        lv_display_create(72, 16);
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        EXPECT_TRUE(lv_color_eq(lv_obj_get_style_bg_color(obj, LV_PART_MAIN), lv_color_white()));
        EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
        EXPECT_TRUE(lv_color_eq(lv_obj_get_style_text_color(obj, LV_PART_MAIN), lv_color_black()));
        EXPECT_EQ(lv_obj_get_style_text_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_image_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
        // The stops span the full range from 0 to 255, so a gradient covers the whole area unless
        // they are changed.
        EXPECT_EQ(lv_obj_get_style_bg_main_stop(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_bg_grad_stop(obj, LV_PART_MAIN), 255);
        EXPECT_EQ(lv_obj_get_style_bg_main_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_bg_grad_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_bg_grad_dir(obj, LV_PART_MAIN), LV_GRAD_DIR_NONE);
        EXPECT_EQ(lv_obj_get_style_max_width(obj, LV_PART_MAIN), LV_COORD_MAX);
        EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_margin_top(obj, LV_PART_MAIN), 0);
        // Size is not zero by default: without a width style an object is LV_DPI_DEF wide.
        EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_MAIN), LV_DPI_DEF);
        EXPECT_EQ(lv_obj_get_style_layout(obj, LV_PART_MAIN), LV_LAYOUT_NONE);
        EXPECT_EQ(lv_obj_get_style_blend_mode(obj, LV_PART_MAIN), LV_BLEND_MODE_NORMAL);
        // There is no fallback font, so code that reads this has to expect null.
        EXPECT_EQ(lv_obj_get_style_text_font(obj, LV_PART_MAIN), nullptr);
    });
}

// A style matches when its state bits are all set in the object; among the matches the highest
// state wins, and only within one state does local beat added and later beat earlier. For an
// object that is focused, early, late, focused and the local value match, and the focused style's
// 3 beats the local 6.
TEST(LvStyle, TheValueComesFromTheMatchingStyleWithTheHighestStateThenLocalThenTheLatest) {
    run([] {
        lv_display_create(72, 16);
        struct Case {
            const char* name;
            lv_state_t obj_state;
            int32_t expected;
        };
        // Styles: early DEFAULT 1, late DEFAULT 2, FOCUSED 3, FOCUSED|CHECKED 4, DISABLED 5 and a local
        // DEFAULT 6; scrollbar part DEFAULT 7.
        const Case cases[] = {
            {"default: local before added", LV_STATE_DEFAULT, 6},
            {"checked alone matches only the default ones", LV_STATE_CHECKED, 6},
            {"focused beats the local default", LV_STATE_FOCUSED, 3},
            {"focused and checked need both bits", LV_STATE_FOCUSED | LV_STATE_CHECKED, 4},
            {"disabled is the highest state", LV_STATE_DISABLED | LV_STATE_FOCUSED | LV_STATE_CHECKED, 5},
            {"pressed matches none but default", LV_STATE_PRESSED, 6},
        };
        lv_style_t early, late, focused, both, disabled, bar;
        lv_style_t* styles[] = {&early, &late, &focused, &both, &disabled, &bar};
        // Gives each style its own radius, 1 to 6 in array order, so that the value read back
        // names the style that won.
        for(int i = 0; i < 6; i++) {
            lv_style_init(styles[i]);
            lv_style_set_radius(styles[i], i + 1);
        }
        // The loop left 6 here, which is also the local value set below; 7 keeps the two apart.
        lv_style_set_radius(&bar, 7);
        for(const Case& c : cases) {
            lv_obj_t* obj = lv_obj_create(lv_screen_active());
            // The order of adding is mixed on purpose: late comes after the styles with states,
            // and must still lose to them when their states are set.
            lv_obj_add_style(obj, &early, 0);
            lv_obj_add_style(obj, &focused, LV_STATE_FOCUSED);
            lv_obj_add_style(obj, &both, LV_STATE_FOCUSED | LV_STATE_CHECKED);
            lv_obj_add_style(obj, &disabled, LV_STATE_DISABLED);
            lv_obj_add_style(obj, &late, 0);
            lv_obj_add_style(obj, &bar, LV_PART_SCROLLBAR);
            lv_obj_set_style_radius(obj, 6, 0);
            lv_obj_add_state(obj, c.obj_state);
            EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), c.expected) << c.name;
            EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR), 7) << c.name;
            // No style was added for this part, and it does not fall back to the main part's
            // radius.
            EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_INDICATOR), 0) << c.name;
            lv_obj_delete(obj);
        }
        // Without the local value, the later of two default styles wins; removing it gives the earlier.
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        lv_obj_add_style(obj, &early, 0);
        lv_obj_add_style(obj, &late, 0);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 2);
        lv_obj_remove_style(obj, &late, 0);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 1);
        // A local value may carry a state too. Once the object is focused it beats the default
        // style, and removing it brings back the 1 from early.
        lv_obj_set_style_radius(obj, 9, LV_STATE_FOCUSED);
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 9);
        EXPECT_TRUE(lv_obj_remove_local_style_prop(obj, LV_STYLE_RADIUS, LV_STATE_FOCUSED));
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 1);
        lv_obj_remove_style_all(obj);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 0);
    });
}

// Looks up values two levels below the object that sets them. Text properties climb from object to
// parent until a matching style is found; background and padding stop at the object and give their
// defaults.
TEST(LvStyle, TextPropertiesInheritFromTheParentOthersDoNot) {
    run([] {
        lv_display_create(72, 16);
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_t* grandchild = lv_obj_create(child);
        lv_obj_set_style_text_color(parent, lv_color_hex(0xAAAAAA), 0);
        lv_obj_set_style_text_color(parent, lv_color_hex(0xFFFFFF), LV_STATE_FOCUSED);
        lv_obj_set_style_text_line_space(parent, -2, 0);
        lv_obj_set_style_text_align(parent, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_set_style_text_opa(parent, 127, 0);
        lv_obj_set_style_bg_color(parent, lv_color_hex(0x333333), 0);
        lv_obj_set_style_pad_left(parent, 4, 0);
        // A style of the child for a state it does not have leaves the value to the parent.
        lv_obj_set_style_text_color(child, lv_color_hex(0x444444), LV_STATE_DISABLED);

        EXPECT_TRUE(lv_color_eq(lv_obj_get_style_text_color(grandchild, 0), lv_color_hex(0xAAAAAA)));
        EXPECT_EQ(lv_obj_get_style_text_line_space(grandchild, 0), -2);
        EXPECT_EQ(lv_obj_get_style_text_align(grandchild, 0), LV_TEXT_ALIGN_CENTER);
        EXPECT_EQ(lv_obj_get_style_text_opa(grandchild, 0), 127);
        EXPECT_TRUE(lv_color_eq(lv_obj_get_style_bg_color(grandchild, 0), lv_color_white()));
        EXPECT_EQ(lv_obj_get_style_pad_left(grandchild, 0), 0);
        // The parent's own state decides what it passes on.
        lv_obj_add_state(parent, LV_STATE_FOCUSED);
        // The grandchild is not focused itself: the styles of an ancestor are matched against that
        // ancestor's state.
        EXPECT_TRUE(lv_color_eq(lv_obj_get_style_text_color(grandchild, 0), lv_color_hex(0xFFFFFF)));
        lv_obj_add_state(child, LV_STATE_DISABLED);
        // With its state set, the child's own style now matches, and being nearer it hides the
        // parent's value.
        EXPECT_TRUE(lv_color_eq(lv_obj_get_style_text_color(grandchild, 0), lv_color_hex(0x444444)));
        // Another part of a child inherits from the parent's main part.
        EXPECT_TRUE(
            lv_color_eq(lv_obj_get_style_text_color(grandchild, LV_PART_SCROLLBAR), lv_color_hex(0x444444)));
    });
}

namespace {

// Set by the test to its local vector, and needed before an object with note_changed gets a style
// change; the callback does not check it.
std::vector<std::string>* changed = nullptr;
// The user data is the object's name as a string literal, so the list shows who was told and in
// what order.
void note_changed(lv_event_t* e) {
    changed->push_back((const char*)lv_event_get_user_data(e));
}

} // namespace

// Follows who gets LV_EVENT_STYLE_CHANGED, with a parent, its child and an unrelated sibling all
// listening.
TEST(LvStyle, AChangeTellsTheObjectAndForInheritedPropertiesItsDescendants) {
    run([] {
        std::vector<std::string> seen;
        changed = &seen;
        lv_display_create(72, 16);
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_t* other = lv_obj_create(lv_screen_active());
        lv_obj_add_event_cb(parent, note_changed, LV_EVENT_STYLE_CHANGED, (void*)"parent");
        lv_obj_add_event_cb(child, note_changed, LV_EVENT_STYLE_CHANGED, (void*)"child");
        lv_obj_add_event_cb(other, note_changed, LV_EVENT_STYLE_CHANGED, (void*)"other");

        lv_obj_set_style_bg_opa(parent, LV_OPA_COVER, 0);
        // The background is not inherited, so the child's look cannot have changed and it is not
        // told.
        EXPECT_EQ(seen, (std::vector<std::string>{"parent"}));
        seen.clear();
        lv_obj_set_style_text_opa(parent, LV_OPA_50, 0);
        // Text opacity is inherited: the event goes to the parent first and then down to the
        // child, but not to the sibling.
        EXPECT_EQ(seen, (std::vector<std::string>{"parent", "child"}));

        lv_style_t shared;
        lv_style_init(&shared);
        lv_obj_add_style(other, &shared, 0);
        // Drops what adding the style may have recorded, so that only the report below is counted.
        seen.clear();
        lv_style_set_radius(&shared, 3);
        // Setting a property on a style names no object, so this call is what finds the objects
        // using the style and tells them.
        lv_obj_report_style_change(&shared);
        EXPECT_EQ(seen, (std::vector<std::string>{"other"}));
        EXPECT_EQ(lv_obj_get_style_radius(other, 0), 3);
        // The vector goes away with the body, so the pointer is cleared first.
        changed = nullptr;
    });
}

// Works on a style alone, without display or objects, and checks that setting a property again
// replaces its value instead of adding an entry.
TEST(LvStyle, AStyleKeepsOneValuePerPropertyThroughSetsAndRemovals) {
    run([] {
        lv_style_t s;
        lv_style_init(&s);
        EXPECT_TRUE(lv_style_is_empty(&s));
        for(int32_t i = 0; i < 6; i++) {
            lv_style_set_pad_top(&s, i); // the same property again and again
        }
        lv_style_set_pad_all(&s, 5);
        lv_style_set_bg_color(&s, lv_color_hex(0x16A34A));
        // Only the address matters here: the pointer is stored and compared, never used as a font.
        lv_style_set_text_font(&s, (const lv_font_t*)&s);
        // Six entries: the four paddings, the colour and the font. The repeated pad_top shares the
        // top padding's entry, and its last value, 5, equals the one from pad_all.
        EXPECT_EQ(s.prop_cnt, 6);
        EXPECT_TRUE(lv_style_remove_prop(&s, LV_STYLE_PAD_RIGHT));
        // The return value tells whether there was something to remove, so the second call gives
        // false.
        EXPECT_FALSE(lv_style_remove_prop(&s, LV_STYLE_PAD_RIGHT));
        struct Case {
            lv_style_prop_t prop;
            bool found;
            int32_t num;
        };
        const Case cases[] = {
            {LV_STYLE_PAD_TOP, true, 5},    {LV_STYLE_PAD_BOTTOM, true, 5}, {LV_STYLE_PAD_LEFT, true, 5},
            {LV_STYLE_PAD_RIGHT, false, 0}, {LV_STYLE_RADIUS, false, 0},
        };
        for(const Case& c : cases) {
            lv_style_value_t v = {};
            EXPECT_EQ(lv_style_get_prop(&s, c.prop, &v) == LV_STYLE_RES_FOUND, c.found) << (int)c.prop;
            // The value means something only after LV_STYLE_RES_FOUND, so it is not compared for
            // missing properties.
            if(c.found) {
                EXPECT_EQ(v.num, c.num) << (int)c.prop;
            }
        }
        lv_style_value_t v;
        // ASSERT leaves the body on failure, so v is not read without having been filled.
        ASSERT_EQ(lv_style_get_prop(&s, LV_STYLE_BG_COLOR, &v), LV_STYLE_RES_FOUND);
        EXPECT_TRUE(lv_color_eq(v.color, lv_color_hex(0x16A34A)));
        ASSERT_EQ(lv_style_get_prop(&s, LV_STYLE_TEXT_FONT, &v), LV_STYLE_RES_FOUND);
        EXPECT_EQ(v.ptr, &s);
        lv_style_reset(&s);
        EXPECT_TRUE(lv_style_is_empty(&s));
    });
}
