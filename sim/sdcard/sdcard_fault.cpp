#include "sdcard_fault.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool parse_number(const char* text, uint64_t max, uint64_t* value) {
    if(!text || !*text || *text == '-' || *text == '+' || *text == ' ') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if(errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *value = v;
    return true;
}

// The text after "name=" when `item` starts with it, else null.
const char* argument_of(const char* item, const char* name) {
    size_t n = strlen(name);
    if(strncmp(item, name, n) != 0 || item[n] != '=') {
        return nullptr;
    }
    return item + n + 1;
}

bool add_block(uint32_t* blocks, uint32_t* count, const char* text) {
    uint64_t block;
    if(*count >= SDCARD_FAULT_MAX_BLOCKS || !parse_number(text, UINT32_MAX, &block)) {
        return false;
    }
    blocks[(*count)++] = (uint32_t)block;
    return true;
}

bool contains(const uint32_t* blocks, uint32_t count, uint32_t block) {
    for(uint32_t i = 0; i < count && i < SDCARD_FAULT_MAX_BLOCKS; i++) {
        if(blocks[i] == block) {
            return true;
        }
    }
    return false;
}

} // namespace

bool sdcard_fault_plan_add(SdcardFaultPlan* plan, const char* item) {
    if(!plan || !item) {
        return false;
    }
    if(strcmp(item, "card-absent") == 0) {
        plan->no_card = true;
        return true;
    }
    const char* arg;
    uint64_t n;
    if((arg = argument_of(item, "card-removed"))) {
        if(!parse_number(arg, UINT64_MAX, &n) || n == 0) {
            return false;
        }
        plan->remove_at_transfer = n;
        return true;
    }
    if((arg = argument_of(item, "card-stall"))) {
        if(!parse_number(arg, UINT64_MAX, &n) || n == 0) {
            return false;
        }
        plan->stall_at_transfer = n;
        return true;
    }
    if((arg = argument_of(item, "card-power-cut"))) {
        if(!parse_number(arg, UINT64_MAX, &n) || n == 0) {
            return false;
        }
        plan->power_cut_at_write = n;
        return true;
    }
    if((arg = argument_of(item, "card-read-error"))) {
        return add_block(plan->read_error_blocks, &plan->read_error_count, arg);
    }
    if((arg = argument_of(item, "card-write-error"))) {
        return add_block(plan->write_error_blocks, &plan->write_error_count, arg);
    }
    return false;
}

bool sdcard_fault_plan_is_read_error(const SdcardFaultPlan* plan, uint32_t block) {
    return plan && contains(plan->read_error_blocks, plan->read_error_count, block);
}

bool sdcard_fault_plan_is_write_error(const SdcardFaultPlan* plan, uint32_t block) {
    return plan && contains(plan->write_error_blocks, plan->write_error_count, block);
}
