// display-render: shows a frame file through a display service and writes what the panel shows as PNG.
//
//   display-render front FRAME OUT.png [--brightness PERCENT] [--scale N]
//   display-render back FRAME OUT.png [--scale N]
//
// Bad usage (--brightness for the back, which has no such setting, among it) exits with 64, a frame or an
// output that cannot be used with 1.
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
#include "tool_cli.h"
#include "ssd1320_model.h"

#include <cerrno>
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

const char kUsage[] =
    "usage: display-render front FRAME OUT.png [--brightness PERCENT] [--scale N]\n"
    "       display-render back FRAME OUT.png [--scale N]\n"
    "\n"
    "Shows FRAME on one display of the simulated device, through its display service, and writes what\n"
    "the panel then shows as a PNG (decoded from the panel model, not from the frame).\n"
    "  front          the 72 x 16 colour LED matrix\n"
    "  back           the 160 x 80 grey OLED\n"
    "  FRAME          a raw frame as the GUI hands it over (front: 72 x 16 pixels of 3 bytes, blue,\n"
    "                 green, red, rows from the top, 3456 bytes; back: 160 x 80 grey bytes, 12800 bytes),\n"
    "                 or a PNG of the panel's size (back: its luma) when the name ends in .png\n"
    "  --brightness P the front's brightness, 0 to 100 percent (default 100)\n"
    "  --scale N      each panel pixel as N x N pixels of the PNG, 1 to 32 (default 1)\n"
    "\n"
    "Exit status: 0 success, 1 a frame or the output could not be used, 64 bad usage.\n";

int usage(const std::string& reason) {
    return tool_cli_usage_error("display-render", reason);
}

// A whole decimal number from `low` to `high`, or -1.
long parse_whole(const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && v >= low && v <= high ? v : -1;
}

bool load_frame(const std::string& path, bool front, std::vector<uint8_t>* frame) {
    const size_t w = front ? 72 : 160, h = front ? 16 : 80;
    if(path.size() > 4 && path.substr(path.size() - 4) == ".png") {
        PngImage img;
        std::string error;
        if(!png_image_read_rgba(path, &img, &error)) {
            fprintf(stderr, "display-render: %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
        if(img.width != w || img.height != h) {
            fprintf(stderr, "display-render: %s is %u x %u pixels, not the panel's %zu x %zu\n", path.c_str(),
                    (unsigned)img.width, (unsigned)img.height, w, h);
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
    for(int i = 1; i < argc; i++) {
        if(tool_cli_is_help(argv[i])) {
            fputs(kUsage, stdout);
            return 0;
        }
    }
    if(argc < 4) {
        return usage("needs the display, a frame file and the PNG to write");
    }
    const std::string which = argv[1];
    if(which != "front" && which != "back") {
        return usage("the display is front or back, not " + which);
    }
    job.front = which == "front";
    job.out = argv[3];
    for(int i = 4; i < argc; i++) {
        const std::string a = argv[i];
        if(a == "--brightness" && i + 1 < argc) {
            if(!job.front) {
                // The back panel has a contrast setting, not a brightness: the option would do nothing.
                return usage("--brightness is for the front display only");
            }
            job.brightness = (int)parse_whole(argv[++i], 0, 100);
            if(job.brightness < 0) {
                return usage(std::string("--brightness takes a percentage from 0 to 100, not ") + argv[i]);
            }
        } else if(a == "--scale" && i + 1 < argc) {
            const long scale = parse_whole(argv[++i], 1, 32);
            if(scale < 0) {
                return usage(std::string("--scale takes a whole number from 1 to 32, not ") + argv[i]);
            }
            job.scale = (unsigned)scale;
        } else {
            return usage(a == "--brightness" || a == "--scale" ? a + " needs a value"
                                                               : "unknown option " + a);
        }
    }
    if(!load_frame(argv[2], job.front, &job.frame)) {
        return 1;
    }
    // The picture is written after the run: a folder that is not there is found before it.
    std::error_code folder_error;
    const std::filesystem::path out_folder = std::filesystem::path(job.out).parent_path();
    if(!out_folder.empty() && !std::filesystem::is_directory(out_folder, folder_error)) {
        fprintf(stderr, "display-render: cannot write %s: no folder %s\n", job.out.c_str(),
                out_folder.c_str());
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
    if(result.crashed || (!job.written && result.exit != KernExitNone)) {
        fprintf(stderr, "display-render: the run ended with %s%s before the picture was written\n",
                kern_exit_name(result.exit), result.crashed ? " after a crash" : "");
        return 1;
    }
    if(!job.written) {
        fprintf(stderr, "display-render: cannot write %s\n", job.out.c_str());
        return 1;
    }
    return 0;
}
