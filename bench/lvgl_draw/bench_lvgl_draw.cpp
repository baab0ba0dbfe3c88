// Instructions per rectangle draw into the front (72 x 16 RGB888) and back (160 x 80 L8) buffers,
// counted by callgrind, against the frame budget of 1 ms of a 160 MHz Cortex-M33 (160,000 instructions, a
// rough bound: host instructions are not the device's).
//
// Run without arguments: the program runs itself under valgrind for each kind with 1 and 1 + N draws and
// prints the difference per draw. With --work KIND DRAWS it is the measured side.

#include "lvgl.h"

#include "callgrind_count.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kBudget = 160000;
constexpr int kDraws = 20;

uint8_t front_buf[72 * 16 * 3];
uint8_t back_buf[160 * 80];

lv_layer_t layer(bool front) {
    lv_layer_t l{};
    l.buf = front ? front_buf : back_buf;
    l.stride = front ? 72 * 3 : 160;
    l.color_format = front ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8;
    l.buf_area = front ? lv_area_t{0, 0, 71, 15} : lv_area_t{0, 0, 159, 79};
    l._clip_area = l.buf_area;
    return l;
}

struct Kind {
    const char* name;
    const char* what;
    bool front;
    lv_area_t coords;
    void (*style)(lv_draw_rect_dsc_t*);
};

const Kind kinds[] = {
    {"front-fill", "front, full screen, opaque", true, {0, 0, 71, 15}, [](lv_draw_rect_dsc_t*) {}},
    {"front-translucent",
     "front, full screen, opacity 51",
     true,
     {0, 0, 71, 15},
     [](lv_draw_rect_dsc_t* d) { d->bg_opa = 51; }},
    {"front-gradient",
     "front, full screen, horizontal gradient, radius 3",
     true,
     {0, 0, 71, 15},
     [](lv_draw_rect_dsc_t* d) {
         d->radius = 3;
         d->bg_grad.dir = LV_GRAD_DIR_HOR;
         d->bg_grad.stops[0].color = lv_color_hex(0x104224);
         d->bg_grad.stops[1].color = lv_color_hex(0x16A34A);
     }},
    {"back-fill", "back, full screen, opaque", false, {0, 0, 159, 79}, [](lv_draw_rect_dsc_t*) {}},
    {"back-translucent",
     "back, full screen, opacity 51",
     false,
     {0, 0, 159, 79},
     [](lv_draw_rect_dsc_t* d) { d->bg_opa = 51; }},
    {"back-rounded",
     "back, full screen, opaque, radius 4",
     false,
     {0, 0, 159, 79},
     [](lv_draw_rect_dsc_t* d) { d->radius = 4; }},
    {"back-fader",
     "back, 160 x 10 vertical black fade",
     false,
     {0, 70, 159, 79},
     [](lv_draw_rect_dsc_t* d) {
         d->bg_grad.dir = LV_GRAD_DIR_VER;
         d->bg_grad.stops[0] = {lv_color_black(), LV_OPA_TRANSP, 0};
         d->bg_grad.stops[1] = {lv_color_black(), LV_OPA_COVER, 255};
     }},
};

void work(const Kind& kind, int draws) {
    lv_layer_t l = layer(kind.front);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    kind.style(&dsc);
    CALLGRIND_START_INSTRUMENTATION;
    for(int i = 0; i < draws; i++) {
        dsc.bg_color = lv_color_hex(0x102030u * (uint32_t)(i + 1));
        lv_draw_rect(&l, &dsc, &kind.coords);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

} // namespace

int main(int argc, char** argv) {
    if(argc == 4 && strcmp(argv[1], "--work") == 0) {
        for(const Kind& kind : kinds) {
            if(strcmp(kind.name, argv[2]) == 0) {
                work(kind, atoi(argv[3]));
                printf("%u\n", (unsigned)(front_buf[7] + back_buf[7])); // the buffers are used
                return 0;
            }
        }
        return 64;
    }
    printf("instructions per draw (callgrind: a run of 1 + %d draws less a run of 1, over %d), budget %ld "
           "(1 ms at 160 MHz)\n",
           kDraws, kDraws, kBudget);
    int status = 0;
    for(const Kind& kind : kinds) {
        CallgrindFigure figure;
        if(!callgrind_per_repetition(argv[0], "bench-lvgl-draw", kind.name, kDraws, &figure)) {
            status = 1;
            continue;
        }
        const long per_draw = figure.per;
        printf("  %-56s %9ld  (%5.1f %% of budget)\n", kind.what, per_draw,
               100.0 * (double)per_draw / (double)kBudget);
    }
    return status;
}
