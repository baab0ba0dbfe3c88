#include "screen_window.h"

#include "led_matrix_model.h"
#include "ssd1320_model.h"

#include <SDL2/SDL.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Window {
    std::thread thread;
    std::mutex lock;
    std::condition_variable cv;
    bool started = false; // the thread has opened the window or given up
    bool open = false;
    bool closed = false; // by its user, or taken away
    bool quit = false;   // asked to end
    std::string error;
    PanelPictures latest;
    uint64_t shown = 0; // pictures handed in
    uint64_t drawn = 0; // of them, the last one drawn
    uint32_t wake_event = 0;
    void (*on_close)(void*) = nullptr;
    void* context = nullptr;
};

Window win;

void wake() {
    SDL_Event ev{};
    ev.type = win.wake_event;
    SDL_PushEvent(&ev);
}

void draw(SDL_Renderer* renderer, SDL_Texture* texture, const PanelPictures& pictures) {
    const PngImage img = panel_pictures_compose(pictures, SCREEN_WINDOW_SCALE);
    SDL_UpdateTexture(texture, nullptr, img.data.data(), (int)img.width * 3);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

void body() {
    // Ctrl-C keeps ending updater-sim as it does without a window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window system's own framebuffer, not a GPU driver's texture behind it: the pixels arrive as they
    // are drawn, on any display.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    PanelPictures pictures;
    {
        std::lock_guard<std::mutex> g(win.lock);
        pictures = win.latest;
    }
    const PngImage size = panel_pictures_compose(pictures, SCREEN_WINDOW_SCALE);
    bool ok = SDL_Init(SDL_INIT_VIDEO) == 0;
    ok = ok && (win.wake_event = SDL_RegisterEvents(1)) != (uint32_t)-1;
    ok = ok &&
         (window = SDL_CreateWindow(SCREEN_WINDOW_TITLE, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    (int)size.width, (int)size.height, SDL_WINDOW_SHOWN)) != nullptr;
    // The software renderer: one window pixel per picture pixel, the same on every display.
    ok = ok && (renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE)) != nullptr;
    ok = ok && (texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                            (int)size.width, (int)size.height)) != nullptr;
    {
        std::lock_guard<std::mutex> g(win.lock);
        win.started = true;
        win.open = ok;
        win.closed = !ok;
        if(!ok) {
            win.error = SDL_GetError();
        }
    }
    win.cv.notify_all();
    bool closed = !ok;
    while(ok) {
        uint64_t generation = 0;
        bool quit = false;
        {
            std::lock_guard<std::mutex> g(win.lock);
            quit = win.quit;
            generation = win.shown;
            if(generation != win.drawn) {
                pictures = win.latest;
            }
        }
        if(quit) {
            break;
        }
        if(!closed && generation != win.drawn) {
            draw(renderer, texture, pictures);
            std::lock_guard<std::mutex> g(win.lock);
            win.drawn = generation;
            win.cv.notify_all();
        }
        SDL_Event ev;
        if(!SDL_WaitEventTimeout(&ev, 100)) {
            continue;
        }
        const bool close =
            ev.type == SDL_QUIT || (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE);
        if(ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_EXPOSED && !closed) {
            draw(renderer, texture, pictures);
        }
        if(close && !closed) {
            closed = true;
            SDL_HideWindow(window);
            {
                std::lock_guard<std::mutex> g(win.lock);
                win.closed = true;
            }
            win.cv.notify_all();
            if(win.on_close) {
                win.on_close(win.context);
            }
        }
    }
    if(texture) {
        SDL_DestroyTexture(texture);
    }
    if(renderer) {
        SDL_DestroyRenderer(renderer);
    }
    if(window) {
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
}

} // namespace

#ifdef UPDATER_SANITIZE
// SDL talks to the session's message bus (screen saver, input methods) through libdbus, which keeps its
// allocations until a shutdown that SDL does not call: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif

bool screen_window_open(void (*on_close)(void* context), void* context, std::string* error) {
    win.on_close = on_close;
    win.context = context;
    win.latest.front_rgb.assign(LED_MATRIX_WIDTH * LED_MATRIX_HEIGHT * 3, 0);
    win.latest.back_grey.assign(SSD1320_MODEL_WIDTH * SSD1320_MODEL_HEIGHT, 0);
    win.shown = 1;
    win.thread = std::thread(body);
    std::unique_lock<std::mutex> g(win.lock);
    win.cv.wait(g, [] { return win.started; });
    if(!win.open) {
        *error = win.error;
        g.unlock();
        win.thread.join();
        return false;
    }
    return true;
}

void screen_window_show(const PanelPictures& pictures) {
    {
        std::lock_guard<std::mutex> g(win.lock);
        if(!win.open || win.closed) {
            return;
        }
        win.latest = pictures;
        win.shown++;
    }
    wake();
}

void screen_window_sync(void) {
    std::unique_lock<std::mutex> g(win.lock);
    win.cv.wait(g, [] { return !win.open || win.closed || win.drawn == win.shown; });
}

void screen_window_wait_closed(void) {
    std::unique_lock<std::mutex> g(win.lock);
    win.cv.wait(g, [] { return !win.open || win.closed; });
}

void screen_window_close(void) {
    {
        std::lock_guard<std::mutex> g(win.lock);
        if(!win.thread.joinable()) {
            return;
        }
        win.quit = true;
    }
    wake();
    win.thread.join();
    std::lock_guard<std::mutex> g(win.lock);
    win.open = false;
    win.closed = true;
}
