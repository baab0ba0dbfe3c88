#include "fault_plan.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<FaultPlanEntry>& registry() {
    static std::vector<FaultPlanEntry> entries;
    return entries;
}

const FaultPlanEntry* find(const std::string& name) {
    for(const FaultPlanEntry& e : registry()) {
        if(name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

void fault_plan_register(const FaultPlanEntry* entries, size_t count) {
    for(size_t i = 0; i < count; i++) {
        if(!find(entries[i].name)) {
            registry().push_back(entries[i]);
        }
    }
}

bool fault_plan_apply(const char* plan, std::string* error) {
    std::string text = plan ? plan : "";
    size_t start = 0;
    while(start <= text.size()) {
        size_t end = text.find(',', start);
        if(end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if(item.empty()) {
            *error = "empty fault entry";
            return false;
        }
        const size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        const FaultPlanEntry* entry = find(name);
        if(!entry) {
            *error = "unknown fault " + name;
            return false;
        }
        const bool has_value = equals != std::string::npos;
        if(has_value != (entry->value != nullptr)) {
            *error = has_value ? "fault " + name + " takes no value"
                               : "fault " + name + " needs a value (" + entry->value + ")";
            return false;
        }
        const std::string value = has_value ? item.substr(equals + 1) : std::string();
        std::string why;
        if(!entry->apply(has_value ? value.c_str() : nullptr, &why, entry->context)) {
            *error = "fault " + item + ": " + (why.empty() ? "bad value" : why);
            return false;
        }
    }
    return true;
}

std::string fault_plan_help(void) {
    std::string out;
    for(const FaultPlanEntry& e : registry()) {
        std::string left = std::string("  ") + e.name + (e.value ? std::string("=") + e.value : "");
        if(left.size() < 30) {
            left.resize(30, ' ');
        } else {
            left += "  ";
        }
        out += left + e.help + "\n";
    }
    return out;
}

bool fault_plan_parse_uint(const char* value, unsigned long long max, unsigned long long* out) {
    if(!value || !*value || *value == '-' || *value == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(value, &end, 0);
    if(errno || *end || v > max) {
        return false;
    }
    *out = v;
    return true;
}

bool fault_plan_parse_rate(const char* value, double* out) {
    if(!value || !*value) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double v = strtod(value, &end);
    if(errno || *end || !std::isfinite(v) || v < 0 || v > 1) {
        return false;
    }
    *out = v;
    return true;
}
