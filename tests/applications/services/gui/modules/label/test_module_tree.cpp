// The heap after a tree of every module is built, laid out, drawn and deleted 100 times: the memory
// manager's free bytes come back to what they were.

#include "flex_box.h"
#include "flex_layout.h"
#include "image.h"
#include "label.h"
#include "label_test.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "overlap_fader.h"
#include "progress_bar.h"

namespace {

// A column holding a row (an image, a growing label with a fader on its left) and a progress bar, and a
// flex box with a label of its own.
void build_and_delete(TestPanel& panel, Widget* screen, int round) {
    FlexLayout* column = flex_layout_alloc(screen, FlexLayoutTypeColumn);
    FlexLayout* row = flex_layout_alloc(flex_layout_get_base(column), FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 10);
    Image* image = image_alloc(flex_layout_get_base(row));
    image_set_source(image, reinterpret_cast<const char*>(&I_error_front_8x8));
    Label* label = label_alloc(flex_layout_get_base(row));
    label_set_font(label, kFontA.c_str());
    label_set_text_fmt(label, "Installing update %d", round);
    flex_layout_set_child_widget_grow(row, label_get_base(label), 1);
    OverlapFader* fader = overlap_fader_alloc(flex_layout_get_base(row));
    widget_set_size(overlap_fader_get_base(fader), 4, 10);
    overlap_fader_align_to(fader, label_get_base(label), OverlapFaderSideLeft);
    ProgressBar* bar = progress_bar_alloc(flex_layout_get_base(column));
    widget_set_height(progress_bar_get_base(bar), 4);
    progress_bar_set_value(bar, round);
    FlexBox* box = flex_box_alloc(screen);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_spacing(box, 2);
    Label* small = label_alloc(flex_box_get_base(box));
    label_set_font(small, FONT_REGISTRY_PATH_REGULAR_5);
    label_set_text(small, "42%");
    panel.refresh();
    overlap_fader_realign(fader);
    flex_layout_free(column);
    flex_box_free(box);
}

} // namespace

TEST_F(LabelTest, AModuleTreeBuiltAndDeleted100TimesGivesBackItsMemory) {
    run_labels([](FontRegistry* registry, TestPanel& panel, Widget* screen) {
        // The first round leaves the registry's cached font (kept while the cache has room).
        build_and_delete(panel, screen, 0);
        EXPECT_EQ(font_references(registry, kFontA), 0u);
        const size_t heap = xPortGetFreeHeapSize();
        for(int round = 1; round <= 100; round++) {
            build_and_delete(panel, screen, round);
        }
        EXPECT_EQ(xPortGetFreeHeapSize(), heap);
        EXPECT_EQ(lv_obj_get_child_count(module_test_obj(screen)), 0u);
        EXPECT_EQ(font_references(registry, kFontA), 0u);
    });
}
