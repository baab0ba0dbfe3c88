#include "sweep_list.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The stage figures' names of the two uploads; a line starts with the name, padded, then "<start> s
// <duration> s".
const char* const kUploadStages[] = {"Writing 917 Radio FW", "Writing 917 FW"};

// The milliseconds a time sweep cuts at, [first, last) of each upload.
struct Window {
    uint64_t first_ms, end_ms;
};

std::vector<Window> windows(const SweepTotals& totals) {
    std::vector<Window> out;
    for(const auto& [start, duration] : totals.uploads) {
        const uint64_t first = (uint64_t)std::llround(start * 1000);
        const uint64_t end = (uint64_t)std::llround((start + duration) * 1000);
        if(end > first) {
            out.push_back({first, end});
        }
    }
    return out;
}

} // namespace

bool sweep_totals_parse(const std::string& err, SweepTotals* totals) {
    bool found = false;
    std::stringstream ss(err);
    totals->uploads.clear();
    for(std::string line; std::getline(ss, line);) {
        unsigned long long flash = 0, card = 0, packets = 0;
        double simulated = 0;
        const int models = sscanf(line.c_str(),
                                  "updater-sim: models: %llu flash operations, %llu card blocks written, "
                                  "%llu co-processor packets",
                                  &flash, &card, &packets);
        if(models >= 2) {
            totals->flash_operations = flash;
            totals->card_blocks_written = card;
            totals->coproc_packets = models == 3 ? packets : 0;
            found = true;
        } else if(sscanf(line.c_str(), "simulation speed: %lf s simulated", &simulated) == 1) {
            totals->simulated_s = simulated;
        }
        for(const char* stage : kUploadStages) {
            double start = 0, duration = 0;
            if(line.rfind(stage, 0) == 0 && line.size() > strlen(stage) && line[strlen(stage)] == ' ' &&
               sscanf(line.c_str() + strlen(stage), " %lf s %lf s", &start, &duration) == 2) {
                totals->uploads.emplace_back(start, duration);
            }
        }
    }
    return found;
}

uint64_t sweep_list_size(const SweepListOptions& options, const SweepTotals& totals) {
    switch(options.kind) {
        case SweepKindFlashPowerCut:
            return totals.flash_operations;
        case SweepKindCardPowerCut:
            return totals.card_blocks_written;
        case SweepKindCoprocPowerCut:
            if(options.by_time) {
                uint64_t n = 0;
                for(const Window& w : windows(totals)) {
                    n += w.end_ms - w.first_ms;
                }
                return n;
            }
            return totals.coproc_packets;
        case SweepKindLineFaults:
            return options.seeds;
        case SweepKindPlans:
            return options.plans.size();
    }
    return 0;
}

uint64_t sweep_list_point(const SweepListOptions& options, const SweepTotals& totals, uint64_t index) {
    if(options.kind != SweepKindCoprocPowerCut || !options.by_time) {
        return index;
    }
    uint64_t left = index - 1;
    for(const Window& w : windows(totals)) {
        if(left < w.end_ms - w.first_ms) {
            return w.first_ms + left;
        }
        left -= w.end_ms - w.first_ms;
    }
    return 0;
}

bool sweep_list_case(const SweepListOptions& options, uint64_t point, SweepCase* out, std::string* error) {
    SweepCase c;
    c.kind = options.kind;
    c.point = point;
    if(options.kind == SweepKindCoprocPowerCut && options.by_time) {
        // A run that ends at its time limit is a power-on cut short at that moment: the models keep what
        // they wrote until then.
        char seconds[32];
        snprintf(seconds, sizeof(seconds), "%llu.%03llu", (unsigned long long)(point / 1000),
                 (unsigned long long)(point % 1000));
        c.by_time = true;
        c.name = std::string(sweep_kind_name(c.kind)) + "@" + seconds + "s";
        c.args = {"--until", seconds};
    } else if(options.kind == SweepKindLineFaults) {
        const std::string& r = options.rate;
        c.name = "coproc-drop=" + r + ",coproc-corrupt=" + r + ",coproc-dup=" + r +
                 ",coproc-seed=" + std::to_string(point);
        c.args = {"--fault", c.name};
    } else if(options.kind == SweepKindPlans) {
        if(point == 0 || point > options.plans.size()) {
            *error = "the list holds " + std::to_string(options.plans.size()) + " plans, not " +
                     std::to_string(point);
            return false;
        }
        for(const std::string& plan : options.plans[point - 1]) {
            c.name += (c.name.empty() ? "" : " ") + plan;
            c.args.insert(c.args.end(), {"--fault", plan});
        }
    } else {
        c.name = sweep_case_name(c.kind, point);
        c.args = {"--fault", c.name};
    }
    *out = c;
    return true;
}

bool sweep_plans_read(const std::string& path, std::vector<std::vector<std::string>>* plans,
                      std::string* error) {
    std::ifstream in(path);
    if(!in.is_open()) {
        *error = "cannot read the plans " + path + ": " + strerror(errno);
        return false;
    }
    plans->clear();
    for(std::string line; std::getline(in, line);) {
        std::stringstream words(line.substr(0, line.find('#')));
        std::vector<std::string> plan;
        for(std::string w; words >> w;) {
            plan.push_back(w);
        }
        if(!plan.empty()) {
            plans->push_back(plan);
        }
    }
    if(plans->empty()) {
        *error = "the plans " + path + " hold no plan";
        return false;
    }
    return true;
}
