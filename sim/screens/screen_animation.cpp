#include "screen_animation.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>

struct ScreenAnimation {
    uint32_t width = 0;
    uint32_t height = 0;
    WebPAnimEncoder* encoder = nullptr;
    WebPConfig config{};
    uint64_t shown_ns = 0; // the animation's clock: the shown durations of the screens so far
    bool ended = false;
    bool any_frame = false;
};

namespace {

int ms_of(uint64_t ns) {
    return (int)((ns + 500000) / 1000000);
}

void put(PngImage* img, uint32_t x, uint32_t y) {
    if(x >= img->width || y >= img->height) {
        return;
    }
    uint8_t* p = &img->data[((size_t)y * img->width + x) * 3];
    p[0] = 0xFF;
    p[1] = 0xB0;
    p[2] = 0x00;
}

} // namespace

ScreenAnimation* screen_animation_alloc(uint32_t width, uint32_t height) {
    ScreenAnimation* a = new ScreenAnimation();
    a->width = width;
    a->height = height;
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = 0; // for ever
    options.anim_params.bgcolor = 0xFF000000u;
    a->encoder = WebPAnimEncoderNew((int)width, (int)height, &options);
    WebPConfigInit(&a->config);
    // Lossless keeps every panel pixel; the fast method keeps long runs cheap to encode (flat pictures and
    // small changes from one screen to the next compress well anyway).
    a->config.lossless = 1;
    a->config.method = 0;
    a->config.quality = 25;
    return a;
}

void screen_animation_free(ScreenAnimation* a) {
    if(a) {
        WebPAnimEncoderDelete(a->encoder);
        delete a;
    }
}

uint64_t screen_animation_shown_ns(uint64_t duration_ns, bool* shortened) {
    *shortened = duration_ns > SCREEN_ANIMATION_IDLE_NS;
    return *shortened ? SCREEN_ANIMATION_IDLE_SHOWN_NS : duration_ns;
}

void screen_animation_mark(PngImage* frame) {
    // Two triangles pointing right, 5 pixels high, in the housing's bottom margin at the right.
    const uint32_t top = frame->height - 7;
    for(uint32_t t = 0; t < 2; t++) {
        const uint32_t left = frame->width - 16 + 5 * t;
        for(uint32_t row = 0; row < 5; row++) {
            const uint32_t reach = row < 3 ? row : 4 - row;
            for(uint32_t col = 0; col <= reach; col++) {
                put(frame, left + col, top + row);
            }
        }
    }
}

bool screen_animation_add(ScreenAnimation* a, const PngImage& frame, uint64_t duration_ns,
                          std::string* error) {
    if(!a->encoder || a->ended || frame.channels != 3 || frame.width != a->width ||
       frame.height != a->height) {
        *error = "the animation takes no such frame";
        return false;
    }
    bool shortened = false;
    const uint64_t shown = screen_animation_shown_ns(duration_ns, &shortened);
    const int start_ms = ms_of(a->shown_ns);
    a->shown_ns += shown;
    if(ms_of(a->shown_ns) == start_ms) {
        return true; // not a single millisecond of it would be shown
    }
    PngImage marked;
    const PngImage* picture = &frame;
    if(shortened) {
        marked = frame;
        screen_animation_mark(&marked);
        picture = &marked;
    }
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = (int)a->width;
    pic.height = (int)a->height;
    pic.use_argb = 1;
    bool ok = WebPPictureImportRGB(&pic, picture->data.data(), (int)a->width * 3) != 0;
    ok = ok && WebPAnimEncoderAdd(a->encoder, &pic, start_ms, &a->config) != 0;
    a->any_frame = a->any_frame || ok;
    WebPPictureFree(&pic);
    if(!ok) {
        *error = std::string("the WebP encoder refused a frame: ") + WebPAnimEncoderGetError(a->encoder);
    }
    return ok;
}

bool screen_animation_write(ScreenAnimation* a, const std::string& path, size_t* bytes, std::string* error) {
    if(!a->encoder || !a->any_frame) {
        *error = a->encoder ? "no screen lasted a millisecond" : "no WebP encoder";
        return false;
    }
    if(!a->ended) {
        a->ended = true;
        WebPAnimEncoderAdd(a->encoder, nullptr, ms_of(a->shown_ns), nullptr);
    }
    WebPData data;
    WebPDataInit(&data);
    if(!WebPAnimEncoderAssemble(a->encoder, &data)) {
        *error = std::string("the WebP encoder cannot assemble the animation: ") +
                 WebPAnimEncoderGetError(a->encoder);
        return false;
    }
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(data.bytes, 1, data.size, f) == data.size;
    ok = f && fclose(f) == 0 && ok;
    if(!ok) {
        *error = "cannot write " + path;
    }
    *bytes = data.size;
    WebPDataClear(&data);
    return ok;
}
