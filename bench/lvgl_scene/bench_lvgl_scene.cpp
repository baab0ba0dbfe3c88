// Instructions per full-screen render of an update screen on the front (72 x 16 RGB888) and the back
// (160 x 80 L8) display: the whole screen made dirty, then one refresh (layout, clear, draw every object,
// flush), counted by callgrind against the frame budget of 1 ms of a 160 MHz Cortex-M33 (160,000
// instructions, a rough bound: host instructions are not the device's).
//
// Run without arguments: the program runs itself under valgrind for each display with 1 and 1 + N renders
// and prints the difference per render. With --work KIND RENDERS it is the measured side: it boots the core
// runtime over the thin test board and renders in a thread of it.

#include "callgrind_count.h"
#include "core/core.h"
#include "core/thread.h"
#include "host_kernel.h"
#include "lvgl.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "lvgl_addons/fonts/builtin_fonts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr long kBudget = 160000;
constexpr int kRenders = 20;

struct Kind {
    const char* name;
    const char* what;
    int32_t w, h;
    lv_color_format_t cf;
    uint32_t px;
    void (*build)(lv_obj_t* screen);
};

lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    return obj;
}

lv_obj_t* text(lv_obj_t* parent, int32_t x, int32_t y, const char* s, const lv_font_t* font, uint32_t rgb) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_pos(label, x, y);
    lv_label_set_text(label, s);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(rgb), 0);
    return label;
}

// The front install screen: the progress bar along the bottom rows under the text.
void build_front(lv_obj_t* screen) {
    text(screen, 0, 1, "Installing update", &lv_font_vesk_regular_5, 0xFFFFFF);
    text(screen, 55, 1, "42%", &lv_font_vesk_regular_5, 0xFFFFFF);
    lv_obj_t* track = box(screen, 0, 12, 72, 4);
    lv_obj_set_style_bg_color(track, lv_color_hex(0x333333), 0);
    lv_obj_set_style_bg_opa(track, LV_OPA_COVER, 0);
    lv_obj_t* fill = box(track, 0, 0, 30, 4);
    lv_obj_set_style_bg_opa(fill, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(fill, lv_color_hex(0x104224), 0);
    lv_obj_set_style_bg_grad_color(fill, lv_color_hex(0x16A34A), 0);
    lv_obj_set_style_bg_grad_dir(fill, LV_GRAD_DIR_HOR, 0);
    // The fader that fades the end of a long headline into black before the percentage.
    lv_obj_t* fader = box(screen, 44, 0, 10, 12);
    lv_obj_set_style_bg_opa(fader, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(fader, lv_color_black(), 0);
    lv_obj_set_style_bg_grad_color(fader, lv_color_black(), 0);
    lv_obj_set_style_bg_main_opa(fader, LV_OPA_TRANSP, 0);
    lv_obj_set_style_bg_grad_opa(fader, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_grad_dir(fader, LV_GRAD_DIR_HOR, 0);
}

// The back install screen: a rounded translucent track with a rounded white fill.
void build_back(lv_obj_t* screen) {
    lv_obj_t* icon = lv_image_create(screen);
    lv_obj_set_pos(icon, 2, 20);
    lv_image_set_src(icon, &I_install_back_12x12);
    text(screen, 18, 20, "Installing update", &lv_font_vesk_regular_9, 0xFFFFFF);
    text(screen, 126, 20, "42%", &lv_font_vesk_regular_9, 0xFFFFFF);
    text(screen, 2, 61, "Writing flash", &lv_font_vesk_regular_7, 0xAAAAAA);
    lv_obj_t* track = box(screen, 2, 40, 144, 6);
    lv_obj_set_style_bg_opa(track, 51, 0);
    lv_obj_set_style_radius(track, 3, 0);
    lv_obj_t* fill = box(track, 0, 0, 60, 6);
    lv_obj_set_style_bg_opa(fill, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(fill, 3, 0);
}

const Kind kinds[] = {
    {"front", "front 72 x 16 RGB888: headline, percentage, fader, gradient bar", 72, 16,
     LV_COLOR_FORMAT_RGB888, 3, build_front},
    {"back", "back 160 x 80 L8: icon, headline, percentage, rounded bar, detail", 160, 80, LV_COLOR_FORMAT_L8,
     1, build_back},
};

const Kind* work_kind = nullptr;
int work_renders = 0;
uint32_t sink = 0;

void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    sink += px_map[7];
    lv_display_flush_ready(disp);
}

uint32_t tick_ms(void) {
    return (uint32_t)(kern_time_ns() / 1000000u);
}

int32_t render_thread(void* context) {
    (void)context;
    const Kind& kind = *work_kind;
    lv_tick_set_cb(tick_ms);
    lv_init();
    std::vector<uint8_t> buf((size_t)kind.w * kind.h * kind.px);
    lv_display_t* disp = lv_display_create(kind.w, kind.h);
    lv_display_set_color_format(disp, kind.cf);
    lv_display_set_flush_cb(disp, flush_cb);
    lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    kind.build(screen);
    lv_refr_now(disp); // the first layout and render, in both runs alike
    CALLGRIND_START_INSTRUMENTATION;
    for(int i = 0; i < work_renders; i++) {
        lv_inv_area(disp, nullptr);
        lv_refr_now(disp);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    kern_end_run(KernExitNone);
}

void boot_main(void* arg) {
    (void)arg;
    zeli_init();
    ZeliThread* thread = zeli_thread_alloc_ex("Render", 8192, render_thread, nullptr);
    zeli_thread_start(thread);
    zeli_run();
}

int work(const Kind& kind, int renders) {
    work_kind = &kind;
    work_renders = renders;
    KernConfig config{};
    config.time_limit_ns = 60ull * 1000000000ull;
    config.hooks = zeli_kernel_hooks();
    const KernExit exit = kern_boot(&config, boot_main, nullptr);
    printf("%u\n", (unsigned)sink); // the frames are used
    return exit == KernExitNone ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if(argc == 4 && strcmp(argv[1], "--work") == 0) {
        for(const Kind& kind : kinds) {
            if(strcmp(kind.name, argv[2]) == 0) {
                return work(kind, atoi(argv[3]));
            }
        }
        return 64;
    }
    printf(
        "instructions per full-screen render (callgrind: a run of 1 + %d renders less a run of 1, over %d), "
        "budget %ld (1 ms at 160 MHz)\n",
        kRenders, kRenders, kBudget);
    int status = 0;
    for(const Kind& kind : kinds) {
        CallgrindFigure figure;
        if(!callgrind_per_repetition(argv[0], "bench-lvgl-scene", kind.name, kRenders, &figure)) {
            status = 1;
            continue;
        }
        printf("  %-60s %9ld  (%5.1f %% of budget)\n", kind.what, figure.per,
               100.0 * (double)figure.per / (double)kBudget);
    }
    return status;
}
