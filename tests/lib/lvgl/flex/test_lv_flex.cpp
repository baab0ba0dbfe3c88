#include "lv_flex_test_support.h"

#include <vector>

using namespace flex_test;

namespace {

// "main,cross mainxcross" of the flow as a box string.
std::string flow_box(bool row, int32_t main, int32_t cross, int32_t main_size, int32_t cross_size) {
    return row ? std::to_string(main) + "," + std::to_string(cross) + " " + std::to_string(main_size) + "x" +
                     std::to_string(cross_size)
               : std::to_string(cross) + "," + std::to_string(main) + " " + std::to_string(cross_size) + "x" +
                     std::to_string(main_size);
}

// A flex parent on the screen: 100 x 26 of content at (3, 2) for a row (106 x 30 with paddings 3 on the
// main axis and 2 on the cross axis); the same turned for a column.
lv_obj_t* flex_parent(bool row, int32_t gap) {
    lv_obj_t* p = bare(lv_screen_active(), row ? 106 : 30, row ? 30 : 106);
    lv_obj_set_style_pad_left(p, row ? 3 : 2, 0);
    lv_obj_set_style_pad_right(p, row ? 3 : 2, 0);
    lv_obj_set_style_pad_top(p, row ? 2 : 3, 0);
    lv_obj_set_style_pad_bottom(p, row ? 2 : 3, 0);
    lv_obj_set_flex_flow(p, row ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    if(row) {
        lv_obj_set_style_pad_column(p, gap, 0);
    } else {
        lv_obj_set_style_pad_row(p, gap, 0);
    }
    return p;
}

// A child of `main` x `cross` along the flow.
lv_obj_t* flex_child(lv_obj_t* p, bool row, int32_t main, int32_t cross) {
    return bare(p, row ? main : cross, row ? cross : main);
}

constexpr int32_t MAIN[3] = {10, 20, 30};
constexpr int32_t CROSS[3] = {5, 8, 6};

} // namespace

// Children of 10, 20 and 30 with gaps of 5 use 70 of 100: 30 pixels are left for the main place.
TEST(LvFlex, MainPlaceDistributesTheFreeSpaceInRowsAndColumns) {
    run([] {
        lv_display_create(160, 120);
        struct Case {
            const char* name;
            lv_flex_align_t place;
            int32_t main[3]; // the children's main positions (the content starts at 3)
        };
        const Case cases[] = {
            {"start", LV_FLEX_ALIGN_START, {3, 18, 43}},
            {"end", LV_FLEX_ALIGN_END, {33, 48, 73}},
            {"center", LV_FLEX_ALIGN_CENTER, {18, 33, 58}},
            // 30 in 4 parts cut at 7, 15, 22
            {"space evenly", LV_FLEX_ALIGN_SPACE_EVENLY, {10, 33, 65}},
            // 30 in 6 half parts: 5 before the first, 10 between, 5 after the last
            {"space around", LV_FLEX_ALIGN_SPACE_AROUND, {8, 33, 68}},
            // 15 between: the last ends at the content's end, 103
            {"space between", LV_FLEX_ALIGN_SPACE_BETWEEN, {3, 33, 73}},
        };
        for(const bool row : {true, false}) {
            for(const Case& c : cases) {
                lv_obj_t* p = flex_parent(row, 5);
                lv_obj_set_flex_align(p, c.place, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
                lv_obj_t* kids[3];
                for(int i = 0; i < 3; i++) {
                    kids[i] = flex_child(p, row, MAIN[i], CROSS[i]);
                }
                lv_obj_update_layout(p);
                for(int i = 0; i < 3; i++) {
                    EXPECT_EQ(box(kids[i]), flow_box(row, c.main[i], 2, MAIN[i], CROSS[i]))
                        << c.name << (row ? " row" : " column") << " child " << i;
                }
                lv_obj_delete(p);
            }
        }
    });
}

// The content is 26 across; the middle child has a cross margin of 3 before and 1 after in the second
// set of cases.
TEST(LvFlex, CrossPlaceAlignsEachChildWithItsCrossMargins) {
    run([] {
        lv_display_create(160, 120);
        struct Case {
            const char* name;
            lv_flex_align_t place;
            bool margins;
            int32_t cross[3];
        };
        const Case cases[] = {
            {"start", LV_FLEX_ALIGN_START, false, {2, 2, 2}},
            {"end", LV_FLEX_ALIGN_END, false, {23, 20, 22}},
            // 21, 18 and 20 left, halves rounded down
            {"center", LV_FLEX_ALIGN_CENTER, false, {12, 11, 12}},
            {"a space place acts as start", LV_FLEX_ALIGN_SPACE_BETWEEN, false, {2, 2, 2}},
            {"start, after the start margin", LV_FLEX_ALIGN_START, true, {2, 5, 2}},
            {"end, before the end margin", LV_FLEX_ALIGN_END, true, {23, 19, 22}},
            // the margin box of 12 centred in 26: 7 before it, then the margin of 3
            {"center of the margin box", LV_FLEX_ALIGN_CENTER, true, {12, 12, 12}},
        };
        for(const bool row : {true, false}) {
            for(const Case& c : cases) {
                lv_obj_t* p = flex_parent(row, 5);
                lv_obj_set_flex_align(p, LV_FLEX_ALIGN_START, c.place, LV_FLEX_ALIGN_START);
                lv_obj_t* kids[3];
                for(int i = 0; i < 3; i++) {
                    kids[i] = flex_child(p, row, MAIN[i], CROSS[i]);
                }
                if(c.margins) {
                    lv_obj_set_style_margin_top(kids[1], row ? 3 : 0, 0);
                    lv_obj_set_style_margin_bottom(kids[1], row ? 1 : 0, 0);
                    lv_obj_set_style_margin_left(kids[1], row ? 0 : 3, 0);
                    lv_obj_set_style_margin_right(kids[1], row ? 0 : 1, 0);
                }
                lv_obj_update_layout(p);
                const int32_t main[3] = {3, 18, 43};
                for(int i = 0; i < 3; i++) {
                    EXPECT_EQ(box(kids[i]), flow_box(row, main[i], c.cross[i], MAIN[i], CROSS[i]))
                        << c.name << (row ? " row" : " column") << " child " << i;
                }
                lv_obj_delete(p);
            }
        }
    });
}

// A row of 100 with gaps of 5; the first child does not grow, the others grow by their weights and
// their own widths (40) do not count; the middle one may have bounds.
TEST(LvFlex, GrowSharesTheFreeSpaceByWeightWithAnExactTotal) {
    run([] {
        lv_display_create(160, 120);
        struct Case {
            const char* name;
            uint8_t grow[2];
            int32_t first_w;     // the fixed child's width
            int32_t margin_left; // of the last child
            lv_flex_align_t place;
            int32_t min_w, max_w; // of the middle child
            const char* expected[3];
        };
        constexpr int32_t NO_MAX = LV_COORD_MAX;
        const Case cases[] = {
            // 80 by 1:2: the cut after the first is floor(80 / 3) = 26, the second gets the 54 left
            {"1:2 with a remainder",
             {1, 2},
             10,
             0,
             LV_FLEX_ALIGN_START,
             0,
             NO_MAX,
             {"3,2 10x6", "18,2 26x6", "49,2 54x6"}},
            {"1:1 of an odd space",
             {1, 1},
             11,
             0,
             LV_FLEX_ALIGN_START,
             0,
             NO_MAX,
             {"3,2 11x6", "19,2 39x6", "63,2 40x6"}},
            // the grower's margin is taken from the space first: 78 by 1:2
            {"a grower's margin",
             {1, 2},
             10,
             2,
             LV_FLEX_ALIGN_START,
             0,
             NO_MAX,
             {"3,2 10x6", "18,2 26x6", "51,2 52x6"}},
            // nothing is left to share: the growers get 0 and the main place moves nothing (start)
            {"overflow",
             {1, 2},
             120,
             0,
             LV_FLEX_ALIGN_START,
             0,
             NO_MAX,
             {"3,2 120x6", "128,2 0x6", "133,2 0x6"}},
            // growers fill the track: the main place has nothing to place
            {"with a main place",
             {1, 2},
             10,
             0,
             LV_FLEX_ALIGN_END,
             0,
             NO_MAX,
             {"3,2 10x6", "18,2 26x6", "49,2 54x6"}},
            // weights of 0: the children keep their own widths
            {"no weight",
             {0, 0},
             10,
             0,
             LV_FLEX_ALIGN_START,
             0,
             NO_MAX,
             {"3,2 10x6", "18,2 40x6", "63,2 40x6"}},
            // 26 is above the maximum of 20: held there, the last takes the 60 left
            {"a maximum", {1, 2}, 10, 0, LV_FLEX_ALIGN_START, 0, 20, {"3,2 10x6", "18,2 20x6", "43,2 60x6"}},
            {"a maximum in percent",
             {1, 2},
             10,
             0,
             LV_FLEX_ALIGN_START,
             0,
             LV_PCT(10),
             {"3,2 10x6", "18,2 10x6", "33,2 70x6"}},
            // 26 is below the minimum of 40: held there, the last takes the 40 left
            {"a minimum",
             {1, 2},
             10,
             0,
             LV_FLEX_ALIGN_START,
             40,
             NO_MAX,
             {"3,2 10x6", "18,2 40x6", "63,2 40x6"}},
            // no space at all: the minimum still holds and the row overflows further
            {"a minimum in an overflow",
             {1, 2},
             120,
             0,
             LV_FLEX_ALIGN_START,
             10,
             NO_MAX,
             {"3,2 120x6", "128,2 10x6", "143,2 0x6"}},
        };
        for(const Case& c : cases) {
            lv_obj_t* p = flex_parent(true, 5);
            lv_obj_set_flex_align(p, c.place, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
            lv_obj_t* kids[3] = {bare(p, c.first_w, 6), bare(p, 40, 6), bare(p, 40, 6)};
            lv_obj_set_flex_grow(kids[1], c.grow[0]);
            lv_obj_set_flex_grow(kids[2], c.grow[1]);
            lv_obj_set_style_min_width(kids[1], c.min_w, 0);
            lv_obj_set_style_max_width(kids[1], c.max_w, 0);
            lv_obj_set_style_margin_left(kids[2], c.margin_left, 0);
            lv_obj_update_layout(p);
            for(int i = 0; i < 3; i++) {
                EXPECT_EQ(box(kids[i]), c.expected[i]) << c.name << " child " << i;
            }
            lv_obj_delete(p);
        }
    });
}

// A grow weight set after a layout takes effect at the next one; a column grows heights.
TEST(LvFlex, GrowInAColumnAndAfterALayout) {
    run([] {
        lv_display_create(160, 120);
        lv_obj_t* p = flex_parent(false, 5);
        lv_obj_t* a = bare(p, 6, 10);
        lv_obj_t* b = bare(p, 6, 10);
        lv_obj_update_layout(p);
        EXPECT_EQ(box(b), "2,18 6x10");
        lv_obj_set_flex_grow(b, 1);
        lv_obj_update_layout(p);
        EXPECT_EQ(box(a), "2,3 6x10");
        EXPECT_EQ(box(b), "2,18 6x85");
    });
}

// On the main axis the margins widen each child's margin box and the gap lies between the boxes;
// negative margins (as the themes use) pull the neighbours closer.
TEST(LvFlex, MainAxisMarginsAddToTheGaps) {
    run([] {
        lv_display_create(160, 120);
        struct Case {
            const char* name;
            int32_t before, after; // the middle child's margins on the main axis
            lv_flex_align_t place;
            int32_t main[3];
        };
        const Case cases[] = {
            {"none", 0, 0, LV_FLEX_ALIGN_START, {3, 18, 43}},
            {"positive", 4, 2, LV_FLEX_ALIGN_START, {3, 22, 49}},
            {"negative before", -2, 0, LV_FLEX_ALIGN_START, {3, 16, 41}},
            {"negative before and after", -1, -2, LV_FLEX_ALIGN_START, {3, 17, 40}},
            // the margin box of the middle child is 26 wide: 24 left
            {"centred margin boxes", 4, 2, LV_FLEX_ALIGN_CENTER, {15, 34, 61}},
            // 24 left in 2 parts: the last ends at 103 exactly
            {"between", 4, 2, LV_FLEX_ALIGN_SPACE_BETWEEN, {3, 34, 73}},
        };
        for(const bool row : {true, false}) {
            for(const Case& c : cases) {
                lv_obj_t* p = flex_parent(row, 5);
                lv_obj_set_flex_align(p, c.place, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
                lv_obj_t* kids[3];
                for(int i = 0; i < 3; i++) {
                    kids[i] = flex_child(p, row, MAIN[i], CROSS[i]);
                }
                if(row) {
                    lv_obj_set_style_margin_left(kids[1], c.before, 0);
                    lv_obj_set_style_margin_right(kids[1], c.after, 0);
                } else {
                    lv_obj_set_style_margin_top(kids[1], c.before, 0);
                    lv_obj_set_style_margin_bottom(kids[1], c.after, 0);
                }
                lv_obj_update_layout(p);
                for(int i = 0; i < 3; i++) {
                    EXPECT_EQ(box(kids[i]), flow_box(row, c.main[i], 2, MAIN[i], CROSS[i]))
                        << c.name << (row ? " row" : " column") << " child " << i;
                }
                lv_obj_delete(p);
            }
        }
    });
}

// A parent sized by its content: the margin boxes and gaps along the flow, the largest margin box
// across, and the parent's paddings.
TEST(LvFlex, ContentSizedParentFitsItsFlexContent) {
    run([] {
        lv_display_create(160, 120);
        struct Case {
            const char* name;
            lv_flex_flow_t flow;
            int32_t gap;
            const char* parent;
        };
        // Children 10x5, 20x8 (margins 3 above, 1 below, 4 left, -2 right), 30x6 growing by 1.
        const Case cases[] = {
            // 10 + 5 + (4 + 20 - 2) + 5 + 30 = 72 wide, 8 + 3 + 1 = 12 high; paddings 3, 3, 2, 2
            {"row", LV_FLEX_FLOW_ROW, 5, "0,0 78x16"},
            {"row without gaps", LV_FLEX_FLOW_ROW, 0, "0,0 68x16"},
            // the widest margin box is the third child, 30; 5 + 5 + (3 + 8 + 1) + 5 + 6 = 33 high
            {"column", LV_FLEX_FLOW_COLUMN, 5, "0,0 36x37"},
        };
        for(const Case& c : cases) {
            lv_obj_t* p = bare(lv_screen_active(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
            lv_obj_set_style_pad_left(p, 3, 0);
            lv_obj_set_style_pad_right(p, 3, 0);
            lv_obj_set_style_pad_top(p, 2, 0);
            lv_obj_set_style_pad_bottom(p, 2, 0);
            lv_obj_set_flex_flow(p, c.flow);
            lv_obj_set_style_pad_row(p, c.gap, 0);
            lv_obj_set_style_pad_column(p, c.gap, 0);
            bare(p, 10, 5);
            lv_obj_t* m = bare(p, 20, 8);
            lv_obj_set_style_margin_top(m, 3, 0);
            lv_obj_set_style_margin_bottom(m, 1, 0);
            lv_obj_set_style_margin_left(m, 4, 0);
            lv_obj_set_style_margin_right(m, -2, 0);
            lv_obj_t* g = bare(p, 30, 6);
            lv_obj_set_flex_grow(g, 1);
            lv_obj_update_layout(p);
            EXPECT_EQ(box(p), c.parent) << c.name;
            // The growing child gets back exactly its own size.
            EXPECT_EQ(lv_obj_get_width(g), 30) << c.name;
            EXPECT_EQ(lv_obj_get_height(g), 6) << c.name;
            lv_obj_delete(p);
        }
    });
}

// A child sized in percent of a content-sized flex parent does not count in the parent's size; it takes
// its percentage of the size found without it (and may overflow it).
TEST(LvFlex, PercentChildrenDoNotSizeAContentSizedParent) {
    run([] {
        lv_display_create(160, 120);
        lv_obj_t* p = bare(lv_screen_active(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(p, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_pad_column(p, 5, 0);
        lv_obj_t* pct = bare(p, LV_PCT(50), LV_PCT(100));
        lv_obj_t* fixed = bare(p, 20, 8);
        lv_obj_update_layout(p);
        // 0 + 5 + 20 = 25 wide, 8 high: the first child is 12 x 8 and pushes the second to 17
        EXPECT_EQ(box(p), "0,0 25x8");
        EXPECT_EQ(box(pct), "0,0 12x8");
        EXPECT_EQ(box(fixed), "17,0 20x8");
        // a second pass keeps the same boxes
        lv_obj_mark_layout_as_dirty(p);
        lv_obj_update_layout(p);
        EXPECT_EQ(box(p), "0,0 25x8");
        EXPECT_EQ(box(fixed), "17,0 20x8");
    });
}

// HIDDEN children take no space; IGNORE_LAYOUT and FLOATING ones keep their own alignment and
// position; only the IGNORE_LAYOUT one counts in a content-sized parent.
TEST(LvFlex, HiddenIgnoredAndFloatingChildrenAreLeftOut) {
    run([] {
        lv_display_create(160, 120);
        lv_obj_t* p = bare(lv_screen_active(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_left(p, 3, 0);
        lv_obj_set_style_pad_right(p, 3, 0);
        lv_obj_set_style_pad_top(p, 2, 0);
        lv_obj_set_style_pad_bottom(p, 2, 0);
        lv_obj_set_layout(p, LV_LAYOUT_FLEX); // the default flow is a row
        lv_obj_set_style_pad_column(p, 5, 0);
        lv_obj_t* a = bare(p, 10, 5);
        lv_obj_t* hidden = bare(p, 50, 50);
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        lv_obj_t* ignored = bare(p, 20, 8);
        lv_obj_add_flag(ignored, LV_OBJ_FLAG_IGNORE_LAYOUT);
        lv_obj_set_pos(ignored, 60, 1);
        lv_obj_t* floating = bare(p, 30, 30);
        lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
        lv_obj_set_pos(floating, 100, 0);
        lv_obj_t* b = bare(p, 30, 6);
        lv_obj_update_layout(p);
        EXPECT_EQ(box(a), "3,2 10x5");
        EXPECT_EQ(box(b), "18,2 30x6");
        EXPECT_EQ(box(ignored), "63,3 20x8");
        EXPECT_EQ(box(floating), "103,2 30x30");
        // the flex content is 45 x 6; the ignored child reaches 80 x 9
        EXPECT_EQ(box(p), "0,0 86x13");

        lv_obj_remove_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        lv_obj_update_layout(p);
        EXPECT_EQ(box(hidden), "18,2 50x50");
        EXPECT_EQ(box(b), "73,2 30x6");
        EXPECT_EQ(box(p), "0,0 106x54");
    });
}

// The reverse flows take the children from the last; placement still starts at the main start.
TEST(LvFlex, ReverseFlowsTakeTheChildrenFromTheLast) {
    run([] {
        lv_display_create(160, 120);
        for(const bool row : {true, false}) {
            lv_obj_t* p = flex_parent(row, 5);
            lv_obj_set_flex_flow(p, row ? LV_FLEX_FLOW_ROW_REVERSE : LV_FLEX_FLOW_COLUMN_REVERSE);
            lv_obj_t* kids[3];
            for(int i = 0; i < 3; i++) {
                kids[i] = flex_child(p, row, MAIN[i], CROSS[i]);
            }
            lv_obj_update_layout(p);
            const int32_t main[3] = {63, 38, 3};
            for(int i = 0; i < 3; i++) {
                EXPECT_EQ(box(kids[i]), flow_box(row, main[i], 2, MAIN[i], CROSS[i]))
                    << (row ? "row" : "column") << " child " << i;
            }
            lv_obj_delete(p);
        }
    });
}

// The engine is installed by lv_init and removed by lv_deinit; the pass sends LAYOUT_CHANGED after it
// placed the children.
TEST(LvFlex, InstalledByInitAndReportsItsLayout) {
    run([] {
        EXPECT_NE(lv_layout_get_engine(LV_LAYOUT_FLEX), nullptr);
        lv_display_create(160, 120);
        lv_obj_t* p = flex_parent(true, 5);
        lv_obj_t* a = bare(p, 10, 5);
        lv_obj_t* b = bare(p, 10, 5);
        static std::vector<std::string> seen;
        seen.clear();
        lv_obj_add_event_cb(
            p,
            [](lv_event_t* e) {
                auto* obj = lv_event_get_current_target_obj(e);
                seen.push_back(box(lv_obj_get_child(obj, 1)));
            },
            LV_EVENT_LAYOUT_CHANGED, nullptr);
        lv_obj_update_layout(p);
        EXPECT_EQ(box(a), "3,2 10x5");
        EXPECT_EQ(seen, std::vector<std::string>{"18,2 10x5"});
        (void)b;
        lv_deinit();
        EXPECT_EQ(lv_layout_get_engine(LV_LAYOUT_FLEX), nullptr);
        lv_init();
    });
}
