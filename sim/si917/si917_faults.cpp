// The stand-in's entries of the fault plan.

#include "fault_plan.h"
#include "si917_standin.h"

#include <cstring>

namespace {

Si917StandinConfig& config() {
    return *si917_standin_config();
}

// "all", or session numbers separated by ':' ("1", "1:3").
bool parse_sessions(const char* value, Si917StandinSessions* out, std::string* error) {
    Si917StandinSessions set{false, {}};
    if(strcmp(value, "all") == 0) {
        set.all = true;
        *out = set;
        return true;
    }
    std::string text = value;
    size_t start = 0;
    while(start <= text.size()) {
        size_t end = text.find(':', start);
        if(end == std::string::npos) {
            end = text.size();
        }
        unsigned long long n = 0;
        if(!fault_plan_parse_uint(text.substr(start, end - start).c_str(), 0xFFFFFFFFull, &n) || n == 0) {
            *error = "sessions are \"all\" or numbers from 1 separated by ':'";
            return false;
        }
        set.sessions.push_back((uint32_t)n);
        start = end + 1;
    }
    *out = set;
    return true;
}

bool number(const char* value, unsigned long long max, uint32_t* out, std::string* error) {
    unsigned long long n = 0;
    if(!fault_plan_parse_uint(value, max, &n)) {
        *error = "a number up to " + std::to_string(max);
        return false;
    }
    *out = (uint32_t)n;
    return true;
}

bool rate(const char* value, double* out, std::string* error) {
    if(!fault_plan_parse_rate(value, out)) {
        *error = "a rate from 0 to 1";
        return false;
    }
    return true;
}

const FaultPlanEntry entries[] = {
    {"coproc-silent", "SESSIONS",
     "bootloader sessions (all, or 1:3...) that fall silent (see coproc-silent-at)",
     [](const char* v, std::string* e, void*) { return parse_sessions(v, &config().silent, e); }, nullptr},
    {"coproc-silent-at", "STAGE", "where silent sessions stop: boot, menu, baud, kermit or install",
     [](const char* v, std::string* e, void*) {
         static const char* const names[] = {"boot", "menu", "baud", "kermit", "install"};
         for(int i = 0; i < 5; i++) {
             if(strcmp(v, names[i]) == 0) {
                 config().silent_at = (Si917StandinStage)i;
                 return true;
             }
         }
         *e = "one of boot, menu, baud, kermit, install";
         return false;
     },
     nullptr},
    {"coproc-install-fail", "SESSIONS", "sessions whose install reports \"Upgradation Failed\"",
     [](const char* v, std::string* e, void*) { return parse_sessions(v, &config().install_fail, e); },
     nullptr},
    {"coproc-install-delay", "MS", "time from the end of the upload to the install result (default 2000)",
     [](const char* v, std::string* e, void*) { return number(v, 3600000, &config().install_delay_ms, e); },
     nullptr},
    {"coproc-answer-delay", "US", "time from a command to the start of its answer (default 200)",
     [](const char* v, std::string* e, void*) { return number(v, 10000000, &config().answer_delay_us, e); },
     nullptr},
    {"coproc-split", "BYTES", "texts go out in pieces of this many bytes",
     [](const char* v, std::string* e, void*) { return number(v, 1000000, &config().split_bytes, e); },
     nullptr},
    {"coproc-split-gap", "US", "silence between the pieces (default 2000)",
     [](const char* v, std::string* e, void*) { return number(v, 10000000, &config().split_gap_us, e); },
     nullptr},
    {"coproc-drop", "RATE", "characters lost on the co-processor's line, either way",
     [](const char* v, std::string* e, void*) { return rate(v, &config().drop_rate, e); }, nullptr},
    {"coproc-dup", "RATE", "characters duplicated on the co-processor's line",
     [](const char* v, std::string* e, void*) { return rate(v, &config().dup_rate, e); }, nullptr},
    {"coproc-corrupt", "RATE", "characters with a flipped bit on the co-processor's line",
     [](const char* v, std::string* e, void*) { return rate(v, &config().corrupt_rate, e); }, nullptr},
    {"coproc-seed", "N", "seed of the line faults (default 1)",
     [](const char* v, std::string* e, void*) {
         unsigned long long n = 0;
         if(!fault_plan_parse_uint(v, ~0ull, &n)) {
             *e = "a number";
             return false;
         }
         config().seed = n;
         return true;
     },
     nullptr},
    {"coproc-power-cut", "N", "the N-th Kermit packet the co-processor takes since power-on cuts the power",
     [](const char* v, std::string* e, void*) {
         unsigned long long n = 0;
         if(!fault_plan_parse_uint(v, ~0ull, &n) || n == 0) {
             *e = "a number from 1";
             return false;
         }
         config().power_cut_packet = n;
         return true;
     },
     nullptr},
    {"coproc-kermit-maxl", "N", "longest normal Kermit packet the bootloader accepts (default 94)",
     [](const char* v, std::string* e, void*) { return number(v, 94, &config().kermit_maxl, e); }, nullptr},
    {"coproc-kermit-maxlx", "N", "longest extended Kermit packet it accepts (default 9024)",
     [](const char* v, std::string* e, void*) { return number(v, 9024, &config().kermit_maxlx, e); },
     nullptr},
    {"coproc-kermit-no-long", nullptr, "the bootloader takes no extended-length packets",
     [](const char*, std::string*, void*) {
         config().kermit_long = false;
         return true;
     },
     nullptr},
    {"coproc-kermit-check1", nullptr, "the bootloader knows block check type 1 only (no 16-bit CRC)",
     [](const char*, std::string*, void*) {
         config().kermit_crc = false;
         return true;
     },
     nullptr},
    {"coproc-kermit-no-repeat", nullptr, "the bootloader takes no repeat counts (it answers a blank REPT)",
     [](const char*, std::string*, void*) {
         config().kermit_repeat = false;
         return true;
     },
     nullptr},
    {"coproc-kermit-ack", "STYLE", "its Send-Init answer: short (13 characters) or full (standard fields)",
     [](const char* v, std::string* e, void*) {
         if(strcmp(v, "short") == 0 || strcmp(v, "full") == 0) {
             config().kermit_ack = strcmp(v, "full") == 0 ? Si917StandinAckFull : Si917StandinAckShort;
             return true;
         }
         *e = "short or full";
         return false;
     },
     nullptr},
};

} // namespace

void si917_standin_register_faults(void) {
    fault_plan_register(entries, sizeof(entries) / sizeof(entries[0]));
}
