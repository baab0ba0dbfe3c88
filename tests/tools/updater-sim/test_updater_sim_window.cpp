// updater-sim --window on a virtual X display (Xvfb): the window, read back from the X server, shows exactly
// what the panel models show at the same moment and what the last screen's PNG holds; closing the window
// during a run powers the device off. Xvfb must be there (the test command installs it).

#include "png_image.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Xlib's macros (None, True, Status...) clash with the test framework's names: it comes after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

constexpr int kExitPowerOff = 5;
constexpr int kExitTimeLimit = 7;
constexpr int kBoundMs = 60000; // for anything the test waits on

struct Child {
    pid_t pid = -1;
    int out = -1; // what it writes to the descriptor watched
    std::string text;
};

// Starts `argv` with `extra_env`; its standard error (or the descriptor `watched_fd` names, as the
// program's argument "FD") comes back through a pipe.
Child spawn(std::vector<std::string> argv, const std::vector<std::string>& extra_env, bool watch_stderr) {
    int p[2];
    if(pipe(p) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    for(auto& a : argv) {
        if(a == "FD") {
            a = std::to_string(p[1]);
        }
    }
    Child c;
    c.pid = fork();
    if(c.pid == 0) {
        close(p[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if(watch_stderr) {
            dup2(p[1], STDERR_FILENO);
        } else {
            dup2(null, STDERR_FILENO);
        }
        for(const auto& e : extra_env) {
            putenv(strdup(e.c_str()));
        }
        std::vector<char*> args;
        for(auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(p[1]);
    c.out = p[0];
    return c;
}

// Reads what the child writes until `needle` is there (true), or it closes its end or the bound passes
// (false; `ended` tells which).
bool wait_for(Child* c, const std::string& needle, bool* ended = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while(c->text.find(needle) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd pfd{c->out, POLLIN, 0};
        if(left.count() <= 0 || poll(&pfd, 1, (int)left.count()) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = read(c->out, buf, sizeof(buf));
        if(n <= 0) {
            if(ended) {
                *ended = true;
            }
            return false;
        }
        c->text.append(buf, (size_t)n);
    }
    return true;
}

// Its exit status once it has closed its end; -1 (and it is killed) when that does not come within the
// bound.
int wait_exit(Child* c) {
    bool ended = false;
    wait_for(c, std::string(1, '\0'), &ended); // never written: reads until the end or the bound
    if(!ended) {
        kill(c->pid, SIGKILL);
    }
    int status = 0;
    waitpid(c->pid, &status, 0);
    close(c->out);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct VirtualDisplay {
    Child server;
    std::string name; // ":N"

    VirtualDisplay() {
        // Xvfb picks a free display number and writes it to the descriptor.
        server =
            spawn({"Xvfb", "-displayfd", "FD", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, false);
        if(wait_for(&server, "\n")) {
            name = ":" + server.text.substr(0, server.text.find('\n'));
        }
    }
    ~VirtualDisplay() {
        if(server.pid > 0) {
            kill(server.pid, SIGTERM);
            waitpid(server.pid, nullptr, 0);
            close(server.out);
        }
    }
};

Window find_window(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if(XFetchName(d, w, &name) && name) {
        const bool match = strcmp(name, title) == 0;
        XFree(name);
        if(match) {
            return w;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if(XQueryTree(d, w, &root, &parent, &children, &n)) {
        for(unsigned i = 0; i < n && !found; i++) {
            found = find_window(d, children[i], title);
        }
        XFree(children);
    }
    return found;
}

// The window's pixels as the X server holds them, RGB.
PngImage grab(Display* d, Window w) {
    XWindowAttributes attr;
    XGetWindowAttributes(d, w, &attr);
    PngImage img;
    XImage* x = XGetImage(d, w, 0, 0, (unsigned)attr.width, (unsigned)attr.height, AllPlanes, ZPixmap);
    if(!x) {
        ADD_FAILURE() << "XGetImage failed";
        return img;
    }
    img.width = (uint32_t)attr.width;
    img.height = (uint32_t)attr.height;
    img.channels = 3;
    const auto shift = [](unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; };
    for(int y = 0; y < attr.height; y++) {
        for(int xx = 0; xx < attr.width; xx++) {
            const unsigned long p = XGetPixel(x, xx, y);
            img.data.push_back((uint8_t)((p & x->red_mask) >> shift(x->red_mask)));
            img.data.push_back((uint8_t)((p & x->green_mask) >> shift(x->green_mask)));
            img.data.push_back((uint8_t)((p & x->blue_mask) >> shift(x->blue_mask)));
        }
    }
    XDestroyImage(x);
    return img;
}

// How many pixels of the RGB window picture differ from the PNG at `path`.
size_t differing(const PngImage& window, const std::string& path) {
    PngImage png;
    std::string error;
    if(!png_image_read_rgba(path, &png, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return SIZE_MAX;
    }
    if(png.width != window.width || png.height != window.height) {
        ADD_FAILURE() << path << " is " << png.width << "x" << png.height << ", the window " << window.width
                      << "x" << window.height;
        return SIZE_MAX;
    }
    size_t n = 0;
    for(size_t i = 0; i < (size_t)png.width * png.height; i++) {
        n += memcmp(&png.data[i * 4], &window.data[i * 3], 3) != 0;
    }
    return n;
}

void close_window(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

class UpdaterSimWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(display.name.empty()) << "Xvfb did not start (scripts/setup installs the xvfb package)";
        x = XOpenDisplay(display.name.c_str());
        ASSERT_NE(x, nullptr) << display.name;
        dir = make_temp_folder("updater-sim-window");
    }
    void TearDown() override {
        if(x) {
            XCloseDisplay(x);
        }
        remove_folder(dir);
    }
    Child run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<std::string> argv = {UPDATER_SIM_EXE, "--device", dir + "/device", "--window"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> all_env = {"DISPLAY=" + display.name};
        all_env.insert(all_env.end(), env.begin(), env.end());
        return spawn(argv, all_env, true);
    }
    VirtualDisplay display;
    Display* x = nullptr;
    std::string dir;
};

TEST_F(UpdaterSimWindow, ShowsWhatThePanelModelsShowAndTheLastScreensPng) {
    const std::string snapshot = dir + "/snapshot.png";
    Child sim = run({"--until", "1.5"}, {"UPDATER_SIM_WINDOW_SNAPSHOT=" + snapshot});
    ASSERT_TRUE(wait_for(&sim, "holds the run's last screen")) << sim.text;
    const Window w = find_window(x, DefaultRootWindow(x), "updater-sim");
    ASSERT_NE(w, 0u) << sim.text;
    const PngImage seen = grab(x, w);
    EXPECT_EQ(differing(seen, snapshot), 0u);
    // The recorder's last screen is the same picture at the same scale.
    std::vector<std::string> screens;
    for(const auto& e : fs::directory_iterator(dir + "/device/screens")) {
        if(e.path().extension() == ".png") {
            screens.push_back(e.path().string());
        }
    }
    ASSERT_FALSE(screens.empty());
    const std::string last = *std::max_element(screens.begin(), screens.end());
    EXPECT_EQ(differing(seen, last), 0u);
    // By then the executor shows its install screen, under the scene it named.
    EXPECT_NE(last.find("-install.png"), std::string::npos) << last;
    close_window(x, w);
    EXPECT_EQ(wait_exit(&sim), kExitTimeLimit) << sim.text;
}

TEST_F(UpdaterSimWindow, ClosingTheWindowPowersTheDeviceOff) {
    Child sim = run({}, {});
    ASSERT_TRUE(wait_for(&sim, "closing it powers the device off")) << sim.text;
    const Window w = find_window(x, DefaultRootWindow(x), "updater-sim");
    ASSERT_NE(w, 0u) << sim.text;
    close_window(x, w);
    EXPECT_EQ(wait_exit(&sim), kExitPowerOff) << sim.text;
    EXPECT_NE(sim.text.find("the run ended: power-off\n"), std::string::npos) << sim.text;
}

} // namespace
