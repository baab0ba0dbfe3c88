// Figures of the co-processor update, each beside its reference, measured in the same run:
//   - line efficiency (file bytes / bytes on the line, both directions) of the firmware's Kermit sender
//     and of G-Kermit sending the same file to the same receiver (C-Kermit, "kermit -r", on a pty), for
//     random, all-zero and all-0xFF data; 1.0 is the limit of a line that carries one file byte per
//     10-bit character. The receiver takes packets as long as the bootloader's (C-Kermit's "-e 9024";
//     its default is about 4000), so that each sender's packets are as long as they are on the device's
//     line: the firmware's sender reads one chunk per data packet, half the packet's length, and a run of
//     zeros costs four characters per 94 bytes, so the packet length bounds its gain on padding;
//   - simulated upload time of 1 MiB into the co-processor stand-in at 921600, 460800 and 230400 baud,
//     against the floor of bytes x 10 / baud.

#include "card_image.h"
#include "firmware_sender.h"
#include "pty_relay.h"
#include "si917_standin.h"
#include "sl_updater.h"
#include "storage_run.h"
#include "zeli_hal_power_917.h"
#include "zeli_hal_serial.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kSize = 1024 * 1024;

std::string make_data(const std::string& kind) {
    if(kind == "all zeros") {
        return std::string(kSize, '\0');
    }
    if(kind == "all 0xFF") {
        return std::string(kSize, '\xFF');
    }
    std::mt19937 random(7);
    std::string s(kSize, '\0');
    for(char& c : s) {
        c = (char)(random() & 0xFF);
    }
    return s;
}

bool same_file(const fs::path& folder, const std::string& original) {
    for(const auto& entry : fs::directory_iterator(folder)) {
        if(entry.is_regular_file()) {
            return system(("cmp -s '" + entry.path().string() + "' '" + original + "'").c_str()) == 0;
        }
    }
    return false;
}

struct Line {
    bool ok = false;
    uint64_t forward = 0;
    uint64_t back = 0;
};

const std::vector<std::string> receiver = {"kermit", "-Y", "-e", "9024", "-i", "-r", "-q"};

Line ours(const std::string& file, const fs::path& folder) {
    Line line;
    fs::remove_all(folder);
    fs::create_directories(folder);
    PtyRelay relay;
    std::string error;
    if(!relay.start(receiver, folder.string(), PtyRelayFaults{}, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return line;
    }
    const FirmwareSendResult sent = firmware_kermit_send(file, relay.sender_path(), 921600, 600);
    relay.wait(30);
    line.ok = sent.done && same_file(folder, file);
    line.forward = relay.forward;
    line.back = relay.back;
    return line;
}

Line gkermit(const std::string& file, const fs::path& folder) {
    Line line;
    fs::remove_all(folder);
    fs::create_directories(folder);
    PtyRelay relay;
    std::string error;
    if(!relay.start(receiver, folder.string(), PtyRelayFaults{}, &error) ||
       !relay.spawn_sender({"gkermit", "-i", "-q", "-s", file}, fs::path(file).parent_path().string(),
                           &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return line;
    }
    relay.wait(600);
    line.ok = relay.sender_status() == 0 && same_file(folder, file);
    line.forward = relay.forward;
    line.back = relay.back;
    return line;
}

void efficiency_figures(const fs::path& work) {
    printf("Kermit line efficiency, 1 MiB to C-Kermit (kermit -e 9024 -r) on a pty; limit 1.000 (one file "
           "byte per\n"
           "10-bit character on the line)\n");
    printf("  %-10s  %-8s  %12s  %10s  %10s  %s\n", "data", "sender", "to receiver", "back", "efficiency",
           "identical");
    for(const std::string kind : {"random", "all zeros", "all 0xFF"}) {
        const std::string file = (work / "data.bin").string();
        std::ofstream(file, std::ios::binary) << make_data(kind);
        for(const char* sender : {"firmware", "G-Kermit"}) {
            const Line l = std::string(sender) == "firmware" ? ours(file, work / "received")
                                                             : gkermit(file, work / "received");
            const double total = (double)(l.forward + l.back);
            printf("  %-10s  %-8s  %12llu  %10llu  %10.3f  %s\n", kind.c_str(), sender,
                   (unsigned long long)l.forward, (unsigned long long)l.back, total > 0 ? kSize / total : 0.0,
                   l.ok ? "yes" : "NO");
        }
    }
}

void upload_figures(const fs::path& work) {
    const fs::path device = work / "device";
    fs::create_directories(device);
    std::string error;
    if(!card_make(card_path(device.string()), CardLayout{}, &error)) {
        fprintf(stderr, "card: %s\n", error.c_str());
        return;
    }
    const std::string data = make_data("random");
    card_write_file(card_path(device.string()), "/ext/image.rps",
                    std::vector<uint8_t>(data.begin(), data.end()));
    si917_standin_attach(ZeliHalSerialIdUsart2, ZELI_HAL_GPIO_917_RST_PORT, ZELI_HAL_GPIO_917_RST_PIN,
                         ZELI_HAL_GPIO_917_SWO_PORT, ZELI_HAL_GPIO_917_SWO_PIN);
    const fs::path results = work / "uploads.txt";
    StorageRunOptions options;
    options.device_folder = device.string();
    options.time_limit_ms = 3600000;
    storage_run(
        [&](Storage*) {
            std::ofstream out(results);
            SlUpdater* updater = sl_updater_alloc();
            for(uint8_t throttle = 0; throttle < 3; throttle++) {
                const SlUpdaterStatus status = sl_updater_run(updater, "/ext/image.rps", true, 30, throttle);
                const Si917StandinTransfer t = si917_standin_last_transfer();
                out << sl_updater_baudrate[throttle].baudrate << " " << (int)status << " "
                    << (t.end_ns - t.start_ns) << " " << t.line_to_standin << " " << t.line_from_standin
                    << "\n";
            }
            sl_updater_free(updater);
        },
        options);
    printf("\nSimulated upload of 1 MiB (random) into the co-processor stand-in, against the floor of\n"
           "bytes x 10 / baud\n");
    printf("  %8s  %8s  %10s  %9s  %6s  %12s  %6s\n", "baud", "result", "upload s", "floor s", "ratio",
           "line chars", "back");
    std::ifstream in(results);
    uint32_t baud;
    int status;
    uint64_t ns, to, from;
    while(in >> baud >> status >> ns >> to >> from) {
        const double floor = kSize * 10.0 / baud;
        printf("  %8u  %8s  %10.3f  %9.3f  %6.3f  %12llu  %6llu\n", baud, status == 0 ? "ok" : "FAILED",
               ns / 1e9, floor, ns / 1e9 / floor, (unsigned long long)to, (unsigned long long)from);
    }
}

} // namespace

int main() {
    const fs::path work = make_temp_folder("bench-coproc");
    if(!program_on_path("kermit") || !program_on_path("gkermit")) {
        fprintf(stderr, "bench_coproc: gkermit and kermit (ckermit) are needed\n");
        return 1;
    }
    efficiency_figures(work);
    upload_figures(work);
    remove_folder(work.string());
    return 0;
}
