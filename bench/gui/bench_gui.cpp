// Instructions the GUI thread spends per rendered frame on each display: an update screen whose
// percentage and bar change once per refresh period, in a running image (storage, power, both display
// services, the GUI), counted by callgrind inside the graphics library's timer handler and what it calls
// (layout, drawing, the flush that hands the frame to the display service). Beside it: the share of the
// device's CPU (160 MHz) that this costs at one frame per refresh period (16 ms), and the 1 ms frame budget
// (160,000 instructions; a rough bound: host instructions are not the device's).
//
// Run without arguments: the program runs itself under valgrind for each display with 1 and 1 + N
// changes and prints the difference per change. With --work KIND CHANGES it is the measured side.

#include "back_display.h"
#include "callgrind_count.h"
#include "core/kernel.h"
#include "core/record.h"
#include "firmware.h"
#include "front_display.h"
#include "gui.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "lvgl_addons/fonts/builtin_fonts.h"
#include "pellin.h"
#include "power.h"
#include "storage.h"
#include "widget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr long kBudget = 160000;
constexpr int kChanges = 20;
constexpr double kInstructionsPerPeriod = 160e6 * LV_DEF_REFR_PERIOD / 1000.0;

bool work_front = true;
int work_changes = 0;

lv_obj_t* text(lv_obj_t* parent, int32_t x, int32_t y, const char* s, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_pos(label, x, y);
    lv_label_set_text(label, s);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    return label;
}

lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb, lv_opa_t opa) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(rgb), 0);
    lv_obj_set_style_bg_opa(obj, opa, 0);
    return obj;
}

// A widget's record begins with the graphics-layer object it is.
lv_obj_t* object(Widget* widget) {
    return reinterpret_cast<lv_obj_t*>(widget);
}

struct Scene {
    lv_obj_t* percent;
    lv_obj_t* fill;
};

Scene build(Gui* gui) {
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    Scene s{};
    if(work_front) {
        lv_obj_t* root = object(gui_layer_get_root_widget(main, GuiDisplayIdFront));
        text(root, 0, 0, "Installing update", &lv_font_vesk_regular_5);
        s.percent = text(root, 56, 0, "0%", &lv_font_vesk_regular_5);
        lv_obj_t* track = box(root, 0, 10, 72, 4, 0x333333, LV_OPA_COVER);
        s.fill = box(track, 0, 0, 0, 4, 0x16A34A, LV_OPA_COVER);
    } else {
        lv_obj_t* root = object(gui_layer_get_root_widget(main, GuiDisplayIdBack));
        lv_obj_t* icon = lv_image_create(root);
        lv_obj_set_pos(icon, 2, 20);
        lv_image_set_src(icon, &I_install_back_12x12);
        text(root, 18, 20, "Installing update", &lv_font_vesk_regular_9);
        s.percent = text(root, 110, 20, "0%", &lv_font_vesk_regular_9);
        lv_obj_t* track = box(root, 2, 40, 144, 6, 0xFFFFFF, 51);
        lv_obj_set_style_radius(track, 3, 0);
        s.fill = box(track, 0, 0, 0, 6, 0xFFFFFF, LV_OPA_COVER);
        lv_obj_set_style_radius(s.fill, 3, 0);
        text(root, 2, 61, "Writing flash", &lv_font_vesk_regular_7);
    }
    return s;
}

int32_t bench_service(void*) {
    Gui* gui = (Gui*)zeli_record_open(RECORD_GUI);
    gui_lock(gui);
    Scene s = build(gui);
    gui_unlock(gui);
    zeli_delay_ms(4 * LV_DEF_REFR_PERIOD); // the first render, in both runs alike
    CALLGRIND_START_INSTRUMENTATION;
    for(int i = 1; i <= work_changes; i++) {
        gui_lock(gui);
        lv_label_set_text_fmt(s.percent, "%d%%", i);
        lv_obj_set_width(s.fill, LV_PCT(i));
        gui_unlock(gui);
        zeli_delay_ms(LV_DEF_REFR_PERIOD);
    }
    zeli_delay_ms(2 * LV_DEF_REFR_PERIOD);
    CALLGRIND_STOP_INSTRUMENTATION;
    zeli_record_close(RECORD_GUI);
    kern_end_run(KernExitNone);
}

int work(bool front, int changes) {
    work_front = front;
    work_changes = changes;
    static const PellinInternalApplication table[] = {
        {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
        {power_srv_app, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
        {back_display_srv, "BackDisplaySrv", "back_display", 4096, PellinInternalApplicationFlagDefault},
        {front_display_srv, "FrontDisplaySrv", "front_display", 4096, PellinInternalApplicationFlagDefault},
        {gui_srv, "Gui", "gui", 8192, PellinInternalApplicationFlagDefault},
        {bench_service, "Bench", "bench", 8192, PellinInternalApplicationFlagDefault},
    };
    pellin_set_tables(table, sizeof table / sizeof table[0], nullptr, 0);
    std::string folder = (std::filesystem::temp_directory_path() / "bench-gui-XXXXXX").string();
    if(!mkdtemp(folder.data())) {
        return 1;
    }
    FirmwareBootConfig cfg{};
    cfg.device_folder = folder.c_str();
    cfg.time_limit_ns = 120ull * 1000000000ull;
    const FirmwareBootResult result = firmware_boot(&cfg);
    std::filesystem::remove_all(folder);
    return result.exit == KernExitNone && !result.crashed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if(argc == 4 && strcmp(argv[1], "--work") == 0) {
        if(strcmp(argv[2], "front") != 0 && strcmp(argv[2], "back") != 0) {
            return 64;
        }
        return work(strcmp(argv[2], "front") == 0, atoi(argv[3]));
    }
    printf("GUI thread instructions per rendered frame (callgrind inside lv_timer_handler: a run of 1 + %d "
           "changes less a run of 1, over %d), budget %ld (1 ms at 160 MHz)\n",
           kChanges, kChanges, kBudget);
    int status = 0;
    const char* kinds[][2] = {{"front", "front 72 x 16: the percentage and the bar change"},
                              {"back", "back 160 x 80: the percentage and the rounded bar change"}};
    for(const auto& kind : kinds) {
        CallgrindFigure figure;
        if(!callgrind_per_repetition(argv[0], "bench-gui", kind[0], kChanges, &figure,
                                     "--toggle-collect=lv_timer_handler*")) {
            status = 1;
            continue;
        }
        printf("  %-58s %9ld  (%5.1f %% of budget; %4.2f %% of the CPU at one frame per %d ms)\n", kind[1],
               figure.per, 100.0 * (double)figure.per / (double)kBudget,
               100.0 * (double)figure.per / kInstructionsPerPeriod, LV_DEF_REFR_PERIOD);
    }
    return status;
}
