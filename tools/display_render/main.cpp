// display-render: shows a frame file through a display service and writes what the panel shows as PNG.
//
//   display-render front FRAME OUT.png [--brightness PERCENT] [--scale N]
//   display-render back FRAME OUT.png [--scale N]
//
// FRAME is a raw frame as the GUI hands it over (front: 72 x 16 pixels of blue, green, red, 3456 bytes;
// back: 160 x 80 grey bytes, 12800 bytes) or a PNG of that size. The image boots on the simulated device
// with the display service (and, for the front, a stand-in power record that reports a battery); the
// picture is decoded from the panel model, not from the frame.

#include "back_display.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "firmware.h"
#include "front_display.h"
#include "led_matrix_model.h"
#include "pellin.h"
#include "png_image.h"
#include "power_i.h"
#include "ssd1320_model.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Job {
    bool front = true;
    std::vector<uint8_t> frame;
    std::string out;
    int brightness = 100;
    unsigned scale = 1;
    bool written = false;
    std::string error;
};
Job job;
Power power_record{};

int usage() {
    fprintf(stderr, "usage: display-render front|back FRAME OUT.png [--brightness PERCENT] [--scale N]\n");
    return 64;
}

bool load_frame(const std::string& path, bool front, std::vector<uint8_t>* frame) {
    const size_t w = front ? 72 : 160, h = front ? 16 : 80;
    if(path.size() > 4 && path.substr(path.size() - 4) == ".png") {
        PngImage img;
        std::string error;
        if(!png_image_read_rgba(path, &img, &error) || img.width != w || img.height != h) {
            fprintf(stderr, "display-render: %s: %s\n", path.c_str(),
                    error.empty() ? "not the panel's size" : error.c_str());
            return false;
        }
        for(size_t i = 0; i < w * h; i++) {
            const uint8_t* p = &img.data[i * 4];
            if(front) {
                frame->insert(frame->end(), {p[2], p[1], p[0]});
            } else {
                frame->push_back((uint8_t)((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8));
            }
        }
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    frame->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if(frame->size() != w * h * (front ? 3 : 1)) {
        fprintf(stderr, "display-render: %s holds %zu bytes, not %zu\n", path.c_str(), frame->size(),
                w * h * (front ? 3 : 1));
        return false;
    }
    return true;
}

// The power record with a battery: enough for the front display to start.
int32_t power_stand_in(void*) {
    power_record.message_queue = zeli_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power_record.event_pubsub = zeli_pubsub_alloc();
    zeli_record_create(RECORD_POWER, &power_record);
    for(;;) {
        PowerMessage m;
        zeli_check(zeli_message_queue_get(power_record.message_queue, &m, ZeliWaitForever) == ZeliStatusOk);
        if(m.type == PowerMessageTypeIsBatteryReady) {
            *m.param_bool = true;
        }
        if(m.lock) {
            zeli_event_flag_set(m.lock, POWER_API_LOCK_DONE);
        }
    }
}

int32_t render(void*) {
    if(job.front) {
        FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(zeli_record_open(RECORD_FRONT_DISPLAY));
        front_display_set_brightness(srv, FrontDisplayBrightness{(uint8_t)job.brightness});
        front_display_draw(srv, job.frame.data());
        zeli_delay_ms(20);
        job.written = led_matrix_model_write_png(job.out, job.scale);
    } else {
        BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(zeli_record_open(RECORD_BACK_DISPLAY));
        back_display_draw(srv, job.frame.data());
        zeli_delay_ms(30);
        job.written = ssd1320_model_write_png(job.out, job.scale);
    }
    kern_end_run(KernExitNone);
}

} // namespace

int main(int argc, char** argv) {
    if(argc < 4) {
        return usage();
    }
    const std::string which = argv[1];
    if(which != "front" && which != "back") {
        return usage();
    }
    job.front = which == "front";
    job.out = argv[3];
    for(int i = 4; i < argc; i++) {
        const std::string a = argv[i];
        if(a == "--brightness" && i + 1 < argc) {
            job.brightness = atoi(argv[++i]);
        } else if(a == "--scale" && i + 1 < argc) {
            job.scale = (unsigned)atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if(job.brightness < 0 || job.brightness > 100 || job.scale < 1 || job.scale > 32) {
        return usage();
    }
    if(!load_frame(argv[2], job.front, &job.frame)) {
        return 1;
    }
    static const PellinInternalApplication front_table[] = {
        {power_stand_in, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
        {front_display_srv, "FrontDisplaySrv", "front_display", 4096, PellinInternalApplicationFlagDefault},
        {render, "Render", "render", 4096, PellinInternalApplicationFlagDefault},
    };
    static const PellinInternalApplication back_table[] = {
        {back_display_srv, "BackDisplaySrv", "back_display", 4096, PellinInternalApplicationFlagDefault},
        {render, "Render", "render", 4096, PellinInternalApplicationFlagDefault},
    };
    if(job.front) {
        pellin_set_tables(front_table, 3, nullptr, 0);
    } else {
        pellin_set_tables(back_table, 2, nullptr, 0);
    }
    std::string folder = (std::filesystem::temp_directory_path() / "display-render-XXXXXX").string();
    if(!mkdtemp(folder.data())) {
        fprintf(stderr, "display-render: no temporary folder\n");
        return 1;
    }
    FirmwareBootConfig cfg{};
    cfg.device_folder = folder.c_str();
    cfg.time_limit_ns = 10ull * 1000000000ull;
    FirmwareBootResult result = firmware_boot(&cfg);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if(result.crashed || !job.written) {
        fprintf(stderr, "display-render: the run ended with %s%s\n", kern_exit_name(result.exit),
                result.crashed ? " after a crash" : "");
        return 1;
    }
    return 0;
}
