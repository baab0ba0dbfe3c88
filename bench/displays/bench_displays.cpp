// Instructions per frame of the display encoders and the .anim decoder, counted by callgrind so that the
// figure does not depend on the machine's load, against the budget of 1 ms of a 160 MHz Cortex-M33
// (160,000 instructions, a rough bound: host instructions are not the device's).
//
// Run without arguments: the program runs itself under valgrind for each kernel with 1 and 1 + N frames and
// prints the difference per frame. With --work KIND FRAMES it is the measured side.

#include "anim_encoder.h"
#include "anim_file/anim_file.h"
#include "back_display.h"
#include "core/thread.h"
#include "firmware.h"
#include "front_display_driver.h"
#include "pellin.h"

#include "callgrind_count.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kBudget = 160000;
constexpr int kFrames = 20;

// A 72 x 16 frame that changes with `i` and has black areas, as GUI frames have.
void make_front_frame(uint8_t* f, int i) {
    for(int p = 0; p < 72 * 16; p++) {
        const int x = p % 72, y = p / 72;
        const bool lit = ((x + i) / 6 + y / 4) % 3 != 0;
        f[3 * p + 0] = lit ? (uint8_t)(x * 3 + i) : 0;
        f[3 * p + 1] = lit ? (uint8_t)(y * 16) : 0;
        f[3 * p + 2] = lit ? (uint8_t)(255 - x * 3) : 0;
    }
}

void work_front(int frames) {
    static FrontDisplayDriver d;
    static uint8_t frame[FRONT_DISPLAY_FRAME_SIZE];
    make_front_frame(frame, 0);
    CALLGRIND_START_INSTRUMENTATION;
    front_display_gamma_lut_generate(d.gamma_lut, 100, FRONT_DISPLAY_GAMMA);
    front_display_index_lut_generate(d.index_lut);
    for(int i = 0; i < frames; i++) {
        frame[i % sizeof(frame)] ^= 0x5A;
        led_driver_encode_buffer(&d, frame);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

void work_front_tables(int frames) {
    static uint16_t gamma[256], index[FRONT_DISPLAY_SLOTS];
    CALLGRIND_START_INSTRUMENTATION;
    for(int i = 0; i < frames; i++) {
        front_display_gamma_lut_generate(gamma, (uint8_t)(100 - i % 50), FRONT_DISPLAY_GAMMA);
        front_display_index_lut_generate(index);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

void work_back(int frames) {
    static uint8_t src[BACK_DISPLAY_FRAME_L8_SIZE], dst[SSD1320_FRAME_SIZE];
    for(size_t i = 0; i < sizeof(src); i++) {
        src[i] = (uint8_t)(i * 7);
    }
    CALLGRIND_START_INSTRUMENTATION;
    for(int i = 0; i < frames; i++) {
        src[i] ^= 0x11;
        buffer_l8_to_l4(dst, src);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

// The .anim decoder runs on the device heap, so inside a boot of the image.
struct MemFile {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};
const AnimFileSource mem_source = {
    [](void* c, void* buffer, size_t size) -> size_t {
        MemFile* f = static_cast<MemFile*>(c);
        const size_t n = f->pos >= f->bytes.size() ? 0 : std::min(size, f->bytes.size() - f->pos);
        memcpy(buffer, f->bytes.data() + f->pos, n);
        f->pos += n;
        return n;
    },
    [](void* c, uint32_t offset) -> bool {
        static_cast<MemFile*>(c)->pos = offset;
        return true;
    },
    [](void* c) -> uint64_t { return static_cast<MemFile*>(c)->bytes.size(); },
    nullptr,
};
MemFile anim_file;
int anim_frames = 0;
bool anim_ok = true;

// A 72 x 16 spinner-like animation: a lit arc that moves, most pixels unchanged from frame to frame.
std::vector<uint8_t> make_animation(int frames, AnimFileColorFormat format) {
    std::vector<AnimEncodeFrame> out;
    for(int i = 0; i < frames; i++) {
        AnimEncodeFrame f;
        f.pixels.assign(72 * 16, 0xFF000000u);
        for(int k = 0; k < 12; k++) {
            const int x = (i * 3 + k) % 72;
            for(int y = 4; y < 12; y++) {
                f.pixels[(size_t)(y * 72 + x)] = 0xFF000000u | (uint32_t)(k * 20) << 16 | 0x4080u;
            }
        }
        out.push_back(f);
    }
    return anim_encode({72, 16, format, 30}, out);
}

int32_t anim_service(void*) {
    AnimFile* anim = anim_file_alloc_source(&mem_source, &anim_file, AnimFileOptionNone);
    if(!anim) {
        anim_ok = false;
        kern_end_run(KernExitNone);
    }
    static uint32_t out[72 * 16];
    anim_file_set_out_buf(anim, 72, 16, out);
    anim_file_set_section(anim, AnimFilePlayFlagLoop, "default");
    CALLGRIND_START_INSTRUMENTATION;
    for(int i = 0; i < anim_frames; i++) {
        if(anim_file_frame(anim).flags & AnimFileFrameFlagError) {
            anim_ok = false;
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    anim_file_free(anim);
    kern_end_run(KernExitNone);
}

void work_anim(int frames, AnimFileColorFormat format) {
    anim_file.bytes = make_animation(48, format);
    anim_frames = frames;
    static const PellinInternalApplication table[] = {
        {anim_service, "Bench", "bench", 8192, PellinInternalApplicationFlagDefault}};
    pellin_set_tables(table, 1, nullptr, 0);
    std::string folder = (std::filesystem::temp_directory_path() / "bench-anim-XXXXXX").string();
    if(!mkdtemp(folder.data())) {
        exit(1);
    }
    FirmwareBootConfig cfg{};
    cfg.device_folder = folder.c_str();
    cfg.time_limit_ns = 60ull * 1000000000ull;
    firmware_boot(&cfg);
    std::filesystem::remove_all(folder);
    if(!anim_ok) {
        fprintf(stderr, "bench: the animation did not decode\n");
        exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if(argc == 4 && strcmp(argv[1], "--work") == 0) {
        const std::string kind = argv[2];
        const int frames = atoi(argv[3]);
        if(kind == "front") {
            work_front(frames);
        } else if(kind == "front-tables") {
            work_front_tables(frames);
        } else if(kind == "back") {
            work_back(frames);
        } else if(kind == "anim-bgr888") {
            work_anim(frames, AnimFileColorFormatBgr888);
        } else if(kind == "anim-bgra8888") {
            work_anim(frames, AnimFileColorFormatBgra8888);
        } else if(kind == "anim-gray4") {
            work_anim(frames, AnimFileColorFormatGray4);
        } else {
            return 64;
        }
        return 0;
    }
    struct Item {
        const char* kind;
        const char* what;
    };
    const Item items[] = {
        {"front", "front encode (gamma and slot tables once, then bit stream per frame)"},
        {"front-tables", "front gamma and slot tables, rebuilt (per brightness change)"},
        {"back", "back 8-bit to 4-bit packing"},
        {"anim-bgr888", ".anim decode, 72 x 16 BGR888 delta frames"},
        {"anim-bgra8888", ".anim decode, 72 x 16 BGRA8888 delta frames"},
        {"anim-gray4", ".anim decode, 72 x 16 grey delta frames"},
    };
    printf("instructions per frame (callgrind: a run of 1 + %d frames less a run of 1, over %d), budget %ld "
           "(1 ms at 160 MHz)\n",
           kFrames, kFrames, kBudget);
    int status = 0;
    for(const Item& item : items) {
        CallgrindFigure figure;
        if(!callgrind_per_repetition(argv[0], "bench-displays", item.kind, kFrames, &figure)) {
            status = 1;
            continue;
        }
        const long per_frame = figure.per, one = figure.first;
        printf("  %-72s %9ld  (%5.1f %% of budget; first frame with set-up %ld)\n", item.what, per_frame,
               100.0 * (double)per_frame / (double)kBudget, one);
    }
    return status;
}
