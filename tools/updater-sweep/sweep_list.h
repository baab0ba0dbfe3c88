#pragma once
// The cases of each kind of sweep, chosen from the figures of a complete run (the reference): every flash
// operation, every card block written, every Kermit packet the co-processor takes, every millisecond of the
// co-processor uploads, a range of seeds of the line faults, or the plans of a list.

#include "sweep_case.h"

#include <stdint.h>

#include <string>
#include <vector>

// What a complete run reports at its end on standard error.
struct SweepTotals {
    uint64_t flash_operations = 0;
    uint64_t card_blocks_written = 0;
    uint64_t coproc_packets = 0;
    double simulated_s = 0; // 0: not reported
    // The co-processor uploads (the stages "Writing 917 Radio FW" and "Writing 917 FW"): start and
    // duration in simulated seconds since power-on.
    std::vector<std::pair<double, double>> uploads;
};
// False when the models' counts are not there.
bool sweep_totals_parse(const std::string& err, SweepTotals* totals);

struct SweepListOptions {
    SweepKind kind = SweepKindFlashPowerCut;
    bool by_time = false;                        // coproc-power-cut: by the millisecond, not by the packet
    std::string rate = "0.00001";                // line-faults: each fault's rate, as written
    uint64_t seeds = 100;                        // line-faults: seeds 1 to this
    std::vector<std::vector<std::string>> plans; // plans: each case's --fault plans
};

// How many cases the kind has; case `index` (1 to that) is at point sweep_list_point(index).
uint64_t sweep_list_size(const SweepListOptions& options, const SweepTotals& totals);
uint64_t sweep_list_point(const SweepListOptions& options, const SweepTotals& totals, uint64_t index);

// The case at a point (a cut point, a millisecond, a seed, a plan's number). False with a reason when the
// kind has no such case (a plan number past the list).
bool sweep_list_case(const SweepListOptions& options, uint64_t point, SweepCase* out, std::string* error);

// Reads a list of plans: one case per line, its --fault plans separated by blanks; '#' starts a comment,
// blank lines are left out. False with a reason (the file does not open, it holds no plan).
bool sweep_plans_read(const std::string& path, std::vector<std::vector<std::string>>* plans,
                      std::string* error);
