// What the screens cost: the demo update (the device folder updater-sim makes when none is there) run by
// updater-sim twice, headless and with its screens (a PNG per screen and the run's animation), each on a
// fresh demo folder; their simulation speeds side by side, then the screen run's own figures (the GUI
// task's share of the CPU, the heap's peak against the heap) as updater-sim prints them.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Run {
    int status = -1;
    std::string text; // standard error
    double simulated = 0, wall = 0, speed = 0;
};

Run run(const std::string& args) {
    Run r;
    FILE* p = popen(("'" UPDATER_SIM_EXE "' " + args + " 2>&1 >/dev/null").c_str(), "r");
    if(!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        r.text.append(buf, n);
    }
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    static const std::regex speed(
        R"(simulation speed: ([0-9.]+) s simulated in ([0-9.]+) s of wall time, ([0-9.]+) simulated)");
    std::smatch m;
    if(std::regex_search(r.text, m, speed)) {
        r.simulated = std::stod(m[1]);
        r.wall = std::stod(m[2]);
        r.speed = std::stod(m[3]);
    }
    return r;
}

// The whole line that holds `needle`.
std::string line_of(const std::string& text, const std::string& needle) {
    const size_t at = text.find(needle);
    if(at == std::string::npos) {
        return "(no line with \"" + needle + "\")";
    }
    const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/bench-screens-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if(!root) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = root;
    const Run headless = run("--headless --device '" + dir + "/headless'");
    // The screen run shows its success and restart screens after the update: it gets twice the headless
    // run's simulated time as a bound, in case it never resets.
    char until[64];
    snprintf(until, sizeof(until), "%.3f", headless.simulated > 0 ? 2 * headless.simulated : 600.0);
    const Run screens =
        run("--device '" + dir + "/screens' --screens '" + dir + "/screens/screens' --until " + until);
    size_t pngs = 0, animation = 0;
    std::error_code ec;
    for(const auto& e : fs::directory_iterator(dir + "/screens/screens", ec)) {
        if(e.path().extension() == ".png") {
            pngs++;
        } else if(e.path().extension() == ".webp") {
            animation = (size_t)e.file_size();
        }
    }
    fs::remove_all(dir, ec);
    if(headless.speed <= 0 || screens.speed <= 0) {
        fprintf(stderr, "bench_screens: a run printed no figures\n--- headless\n%s--- screens\n%s",
                headless.text.c_str(), screens.text.c_str());
        return 1;
    }
    printf("The demo update, run by updater-sim headless and with its screens:\n\n");
    printf("%-34s %16s %16s\n", "", "headless", "with screens");
    printf("%-34s %14.3f s %14.3f s\n", "simulated time", headless.simulated, screens.simulated);
    printf("%-34s %14.3f s %14.3f s\n", "wall time", headless.wall, screens.wall);
    printf("%-34s %16.1f %16.1f\n", "simulated seconds per wall second", headless.speed, screens.speed);
    printf("%-34s %16d %16d\n", "exit status", headless.status, screens.status);
    printf("%-34s %16s %16zu\n", "screen PNGs", "-", pngs);
    printf("%-34s %16s %14zu B\n", "animation (screens.webp)", "-", animation);
    const bool gui_ran = screens.text.find("Gui task did not run") == std::string::npos;
    printf("\nwith screens:\n%s\n%s\n%s\n", line_of(screens.text, "Gui task").c_str(),
           gui_ran ? line_of(screens.text, "Gui task, simulated").c_str() : "",
           line_of(screens.text, "peak heap use").c_str());
    printf("headless:\n%s\n", line_of(headless.text, "peak heap use").c_str());
    return 0;
}
