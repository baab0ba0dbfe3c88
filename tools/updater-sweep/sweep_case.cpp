#include "sweep_case.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// splitmix64: a fixed generator, so a sample is the same with every standard library.
uint64_t next_random(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string xml_escape(const std::string& text) {
    std::string out;
    for(char c : text) {
        switch(c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters other than tab and newline are not allowed in XML 1.0.
                if((unsigned char)c < 0x20 && c != '\n' && c != '\t') {
                    out += '?';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

const char* const kKindNames[] = {"flash-power-cut", "card-power-cut", "coproc-power-cut", "line-faults",
                                  "plans"};
constexpr int kKinds = sizeof(kKindNames) / sizeof(kKindNames[0]);

} // namespace

bool sweep_kind_parse(const std::string& name, SweepKind* kind) {
    for(int k = 0; k < kKinds; k++) {
        if(name == kKindNames[k]) {
            *kind = (SweepKind)k;
            return true;
        }
    }
    return false;
}

const char* sweep_kind_name(SweepKind kind) {
    return (int)kind >= 0 && (int)kind < kKinds ? kKindNames[kind] : "?";
}

std::vector<uint64_t> sweep_case_points(uint64_t total, uint64_t every, uint64_t sample, uint64_t seed) {
    std::vector<uint64_t> points;
    if(every == 0) {
        every = 1;
    }
    for(uint64_t n = 1; n <= total; n += every) {
        points.push_back(n);
    }
    if(sample != 0 && sample < points.size()) {
        // The first `sample` places of a Fisher-Yates shuffle.
        uint64_t state = seed;
        for(size_t i = 0; i < sample; i++) {
            const size_t j = i + (size_t)(next_random(&state) % (points.size() - i));
            std::swap(points[i], points[j]);
        }
        points.resize(sample);
        std::sort(points.begin(), points.end());
    }
    return points;
}

std::string sweep_case_name(SweepKind kind, uint64_t point) {
    return std::string(sweep_kind_name(kind)) + "=" + std::to_string(point);
}

std::string sweep_result_json(const SweepResult& r) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "case", r.name.c_str());
    cJSON_AddStringToObject(o, "kind", sweep_kind_name(r.kind));
    cJSON_AddNumberToObject(o, "point", (double)r.point);
    cJSON_AddStringToObject(o, "result", r.failures.empty() ? "pass" : "fail");
    cJSON_AddNumberToObject(o, "cut_status", r.cut_status);
    cJSON_AddNumberToObject(o, "completion_status", r.completion_status);
    cJSON_AddStringToObject(o, "error", r.error.c_str());
    cJSON* failures = cJSON_AddArrayToObject(o, "failures");
    for(const std::string& f : r.failures) {
        cJSON_AddItemToArray(failures, cJSON_CreateString(f.c_str()));
    }
    cJSON_AddStringToObject(o, "reproduce", r.reproduce.c_str());
    cJSON_AddStringToObject(o, "logs", r.logs.c_str());
    char* text = cJSON_PrintUnformatted(o);
    std::string line = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(o);
    return line;
}

bool sweep_result_parse(const std::string& line, SweepResult* r) {
    cJSON* o = cJSON_Parse(line.c_str());
    if(o == nullptr) {
        return false;
    }
    auto text = [&](const char* key) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key);
        return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
    };
    auto number = [&](const char* key, double fallback) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key);
        return cJSON_IsNumber(item) ? item->valuedouble : fallback;
    };
    bool ok = sweep_kind_parse(text("kind"), &r->kind) && number("point", 0) >= 1 && !text("case").empty();
    if(ok) {
        r->point = (uint64_t)number("point", 0);
        r->name = text("case");
        r->error = text("error");
        r->cut_status = (int)number("cut_status", -1);
        r->completion_status = (int)number("completion_status", -1);
        r->reproduce = text("reproduce");
        r->logs = text("logs");
        r->failures.clear();
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(o, "failures")) {
            if(cJSON_IsString(item)) {
                r->failures.push_back(item->valuestring);
            }
        }
        // A line that says "fail" without a reason still fails.
        if(text("result") != "pass" && r->failures.empty()) {
            r->failures.push_back("failed");
        }
    }
    cJSON_Delete(o);
    return ok;
}

std::map<std::string, SweepResult> sweep_results_read(const std::string& path, SweepKind kind) {
    std::map<std::string, SweepResult> results;
    std::ifstream in(path);
    for(std::string line; std::getline(in, line);) {
        SweepResult r;
        if(sweep_result_parse(line, &r) && r.kind == kind) {
            results[r.name] = r;
        }
    }
    return results;
}

std::string sweep_junit(SweepKind kind, const std::vector<SweepResult>& results) {
    size_t failures = 0;
    for(const SweepResult& r : results) {
        failures += r.failures.empty() ? 0 : 1;
    }
    const std::string suite = std::string("updater-sweep ") + sweep_kind_name(kind);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
           std::to_string(failures) + "\">\n";
    xml += "  <testsuite name=\"" + xml_escape(suite) + "\" tests=\"" + std::to_string(results.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\">\n";
    for(const SweepResult& r : results) {
        xml += "    <testcase classname=\"" + std::string(sweep_kind_name(kind)) + "\" name=\"" +
               xml_escape(r.name) + "\"";
        if(r.failures.empty()) {
            xml += "/>\n";
            continue;
        }
        std::string body;
        for(const std::string& f : r.failures) {
            body += f + "\n";
        }
        body += "reproduce: " + r.reproduce + "\n";
        if(!r.logs.empty()) {
            body += "logs: " + r.logs + "\n";
        }
        xml += ">\n      <failure message=\"" + xml_escape(r.failures.front()) + "\">" + xml_escape(body) +
               "</failure>\n    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}
