// The classes of the image, canvas, bar and QR code widgets: names and bases a theme tells them apart by.
#include "image_widget_support.h"

#include <string>

namespace {

std::vector<std::string> applied; // the class names the theme saw, in order

void record_class(lv_theme_t*, lv_obj_t* obj) {
    applied.push_back(lv_obj_get_class(obj)->name);
}

} // namespace

TEST(LvWidgetClasses, EachCreateMakesAnObjectOfItsClassThatAThemeSees) {
    image_test_run([] {
        TestPanel p(LV_COLOR_FORMAT_RGB888, 72, 16);
        lv_theme_t theme{};
        lv_theme_set_apply_cb(&theme, record_class);
        lv_display_set_theme(p.disp, &theme);
        lv_obj_t* scr = lv_display_get_screen_active(p.disp);
        const struct {
            lv_obj_t* (*create)(lv_obj_t*);
            const lv_obj_class_t* cls;
            const char* name;
            const lv_obj_class_t* base;
        } cases[] = {
            {lv_image_create, &lv_image_class, "image", &lv_obj_class},
            {lv_canvas_create, &lv_canvas_class, "canvas", &lv_image_class},
            {lv_bar_create, &lv_bar_class, "bar", &lv_obj_class},
            {lv_qrcode_create, &lv_qrcode_class, "qrcode", &lv_obj_class},
        };
        applied.clear();
        for(const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_STREQ(c.cls->name, c.name);
            EXPECT_EQ(c.cls->base_class, c.base);
            lv_obj_t* obj = c.create(scr);
            EXPECT_TRUE(lv_obj_check_type(obj, c.cls));
            EXPECT_TRUE(lv_obj_has_class(obj, c.base));
            ASSERT_FALSE(applied.empty());
            EXPECT_EQ(applied.back(), c.name);
        }
        // A canvas is an image too, not the other way round.
        lv_obj_t* image = lv_image_create(scr);
        EXPECT_FALSE(lv_obj_has_class(image, &lv_canvas_class));
        // The bar's default size is the library's: 260 x 13; the image widget is not clickable.
        lv_obj_t* bar = lv_bar_create(scr);
        lv_obj_update_layout(bar);
        EXPECT_EQ(lv_obj_get_width(bar), 260);
        EXPECT_EQ(lv_obj_get_height(bar), 13);
        EXPECT_FALSE(lv_obj_has_flag(image, LV_OBJ_FLAG_CLICKABLE));
        lv_display_set_theme(p.disp, nullptr);
    });
}
