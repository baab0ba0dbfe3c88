#include "model_faults.h"

#include "fault_plan.h"
#include "flash_model.h"
#include "sdcard_model.h"

#include <string>

namespace {

FlashFaultPlan flash_plan = {};
SdcardFaultPlan card_plan = {};

// A value the model refuses: the form it takes and what the entry does (for flash-error, the flags).
std::string refusal(const char* form, const char* help) {
    return std::string("the value is not ") + (form ? form : "empty") + "; " + help;
}

// The models parse their own items ("NAME=VALUE" or "NAME"); the registration only routes them.
bool add_flash(const char* name, const char* value, const char* form, const char* help, std::string* error) {
    const std::string item = std::string(name) + (value ? std::string("=") + value : "");
    if(!flash_fault_plan_add(&flash_plan, item.c_str())) {
        *error = refusal(form, help);
        return false;
    }
    flash_model_set_fault_plan(&flash_plan);
    return true;
}

bool add_card(const char* name, const char* value, const char* form, const char* help, std::string* error) {
    const std::string item = std::string(name) + (value ? std::string("=") + value : "");
    if(!sdcard_fault_plan_add(&card_plan, item.c_str())) {
        *error = refusal(form, help);
        return false;
    }
    sdcard_model_set_fault_plan(&card_plan);
    return true;
}

#define FLASH_ENTRY(name, value, help)                                                                       \
    {                                                                                                        \
        name, value, help,                                                                                   \
            [](const char* v, std::string* e, void*) { return add_flash(name, v, value, help, e); }, nullptr \
    }
#define CARD_ENTRY(name, value, help)                                                                        \
    {                                                                                                        \
        name, value, help,                                                                                   \
            [](const char* v, std::string* e, void*) { return add_card(name, v, value, help, e); }, nullptr  \
    }

const FaultPlanEntry entries[] = {
    FLASH_ENTRY("flash-power-cut", "N", "the N-th flash operation since power-on cuts the power"),
    FLASH_ENTRY("flash-error", "N[-M][:FLAG]",
                "flash operations N to M fail with FLAG (operr, progerr, wrperr, pgaerr, sizerr, pgserr)"),
    FLASH_ENTRY("flash-stall", "N", "the N-th flash operation never ends"),
    FLASH_ENTRY("flash-corrupt", "N", "the N-th flash operation, a programming, stores one bit wrong"),
    CARD_ENTRY("card-absent", nullptr, "no card in the slot"),
    CARD_ENTRY("card-removed", "N", "the card leaves the slot at its N-th block transfer"),
    CARD_ENTRY("card-stall", "N", "the transfer reaching the N-th block transfer never finishes"),
    CARD_ENTRY("card-power-cut", "N", "the N-th block written to the card since power-on cuts the power"),
    CARD_ENTRY("card-read-error", "BLOCK", "reading that block of the card fails (up to 16 blocks)"),
    CARD_ENTRY("card-write-error", "BLOCK", "writing that block of the card fails (up to 16 blocks)"),
};

} // namespace

void model_faults_register(void) {
    fault_plan_register(entries, sizeof(entries) / sizeof(entries[0]));
}
