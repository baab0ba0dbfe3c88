#include "sdcard_model.h"

#include "device.h"
#include "host_kernel.h"
#include "sdcard_image.h"

#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include <unistd.h>

namespace {

constexpr uint64_t kClockNs = 20; // 50 MHz
constexpr uint64_t kCommandNs = 104 * kClockNs;
constexpr uint64_t kNoResponseNs = kCommandNs + 64 * kClockNs;
constexpr uint64_t kBlockNs = 1042 * kClockNs;
constexpr uint64_t kReadAccessNs = 250000;
constexpr uint64_t kReadGapNs = 2000;
constexpr uint64_t kWriteStatusNs = 2000;
constexpr uint64_t kWriteBusyNs = 500000;
constexpr uint64_t kIdentifyNs = 25000000;
constexpr uint64_t kProbeTimeoutNs = 1000000;

constexpr SdcardIdentity kDefaultIdentity = {
    0x5A, {'Z', 'L', 0}, {'H', 'S', 'T', 'S', 'D', 0}, 1, 0, 0x5EED0001u, 6, 2025,
};

struct Pending {
    bool active = false;
    bool has_event = false;
    uint64_t event_id = 0;
    SdcardResult result = SdcardResultOk;
    SdcardModelDone done = nullptr;
    void* context = nullptr;
};

// The card's states that the host's order is checked against (the SD physical layer's names).
enum class State { Idle, Transfer, Data, Receive, Programming };

const char* state_name(State state) {
    switch(state) {
        case State::Idle:
            return "idle (not identified)";
        case State::Transfer:
            return "tran";
        case State::Data:
            return "data (a multi-block read not stopped)";
        case State::Receive:
            return "rcv (a multi-block write not stopped)";
        case State::Programming:
            return "prg (programming, busy)";
    }
    return "?";
}

struct Card {
    bool loaded = false;
    int fd = -1;
    uint64_t blocks = 0;
    SdcardModelStats stats{};
    Pending pending;
    State state = State::Idle;
    uint64_t busy_until_ns = 0; // end of programming
    // The window each block was last read and written in (absent: never).
    uint32_t window = 1;
    std::unordered_map<uint32_t, uint32_t> read_window;
    std::unordered_map<uint32_t, uint32_t> write_window;
};

Card card;

void count_first(std::unordered_map<uint32_t, uint32_t>& seen, uint32_t block, uint64_t* count) {
    uint32_t& window = seen[block];
    if(window != card.window) {
        window = card.window;
        (*count)++;
    }
}

SdcardFaultPlan plan{};
SdcardIdentity identity = kDefaultIdentity;

void forget_card() {
    if(card.fd >= 0) {
        close(card.fd);
    }
    card = Card{};
}

// The first access after a power-on starts from what the image file holds.
void ensure_loaded() {
    if(card.loaded) {
        return;
    }
    forget_card();
    card.loaded = true;
    card.fd = sdcard_image_open(hostdev_path(SDCARD_MODEL_FILE), &card.blocks);
}

bool present() {
    return card.fd >= 0 && card.blocks > 0 && !plan.no_card && !card.stats.removed && !card.stats.hung;
}

void on_complete(void*) {
    Pending p = card.pending;
    card.pending = Pending{};
    if(p.done) {
        p.done(p.result, p.context);
    }
}

[[noreturn]] void misuse(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
void misuse(const char* command, const char* format, ...) {
    char why[200];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof(why), format, args);
    va_end(args);
    hostdev_fail("SD card: %s in state %s: %s", command, state_name(card.state), why);
}

// Programming ends by itself when its time has passed.
void settle() {
    if(card.state == State::Programming && kern_time_ns() >= card.busy_until_ns) {
        card.state = State::Transfer;
    }
}

void check_idle_bus(const char* command) {
    ensure_loaded();
    settle();
    if(card.pending.active) {
        misuse(command, "the previous command is still in progress");
    }
}

void begin(const char* command, SdcardModelDone done, void* context) {
    check_idle_bus(command);
    card.pending.active = true;
    card.pending.done = done;
    card.pending.context = context;
    card.stats.commands++;
}

// A data transfer command: only an identified card, not busy, with no multi-block transfer left open,
// takes one, and only of whole blocks of its block length inside its capacity.
void check_transfer(const char* command, uint32_t address, uint32_t count, uint32_t block_size) {
    switch(card.state) {
        case State::Transfer:
            break;
        case State::Idle:
            misuse(command, "no data transfer before the card is identified");
        case State::Data:
        case State::Receive:
            misuse(command, "the multi-block transfer before it needs a stop command (CMD12) first");
        case State::Programming:
            misuse(command,
                   "the card is busy programming for another %llu ns; wait for the busy signal's end",
                   (unsigned long long)(card.busy_until_ns - kern_time_ns()));
    }
    if(block_size != SDCARD_MODEL_BLOCK_SIZE) {
        misuse(command, "a block size of %u bytes; the card's block length is %u", block_size,
               SDCARD_MODEL_BLOCK_SIZE);
    }
    if(count == 0 || (uint64_t)address + count > card.blocks) {
        misuse(command, "%u blocks from block %u pass the card's %llu blocks", count, address,
               (unsigned long long)card.blocks);
    }
}

void spin(uint64_t ns) {
    card.stats.busy_ns += ns;
    kern_busy_until_ns(kern_time_ns() + ns);
}

void finish_at(uint64_t at_ns, SdcardResult result) {
    const uint64_t now = kern_time_ns();
    card.stats.busy_ns += at_ns - now;
    if(result != SdcardResultOk) {
        card.stats.failures++;
    }
    card.pending.result = result;
    card.pending.has_event = true;
    card.pending.event_id = kern_event_schedule(at_ns, SDCARD_MODEL_IRQ, on_complete, nullptr);
}

// The card stops answering in the middle of a transfer: nothing more happens.
void stall() {
    card.stats.hung = true;
    card.stats.failures++;
}

void transfer(bool write, uint32_t address, uint32_t count, uint8_t* read_buffer,
              const uint8_t* write_buffer) {
    const uint64_t start = kern_time_ns();
    if(!present()) {
        finish_at(start + kNoResponseNs, SdcardResultNoResponse);
        return;
    }
    kern_note_progress(); // a transfer with the card counts as progress for the stall watch
    uint64_t t = start + kCommandNs + (write ? 0 : kReadAccessNs);
    for(uint32_t i = 0; i < count; i++) {
        const uint64_t number = ++card.stats.block_transfers;
        const uint32_t block = address + i;
        if(plan.stall_at_transfer == number) {
            stall();
            return;
        }
        if(plan.remove_at_transfer == number) {
            card.stats.removed = true;
            finish_at(t + kBlockNs, SdcardResultNoResponse);
            return;
        }
        t += kBlockNs;
        if(write) {
            t += kWriteStatusNs;
            if(sdcard_fault_plan_is_write_error(&plan, block)) {
                finish_at(t, SdcardResultWriteError);
                return;
            }
            if(plan.power_cut_at_write == card.stats.blocks_written + 1) {
                card.stats.failures++;
                kern_end_run(KernExitPowerOff);
            }
            sdcard_image_write(card.fd, block, write_buffer + (size_t)i * SDCARD_MODEL_BLOCK_SIZE);
            card.stats.blocks_written++;
            count_first(card.write_window, block, &card.stats.first_writes);
        } else {
            if(sdcard_fault_plan_is_read_error(&plan, block)) {
                finish_at(t, SdcardResultDataCrc);
                return;
            }
            sdcard_image_read(card.fd, block, read_buffer + (size_t)i * SDCARD_MODEL_BLOCK_SIZE);
            card.stats.blocks_read++;
            count_first(card.read_window, block, &card.stats.first_reads);
            if(i + 1 < count) {
                t += kReadGapNs;
            }
        }
    }
    if(write && count == 1) {
        card.busy_until_ns = t + kWriteBusyNs;
    }
    finish_at(t, SdcardResultOk);
}

void start_transfer(bool write, uint32_t address, uint32_t count, uint32_t block_size, uint8_t* read_buffer,
                    const uint8_t* write_buffer, SdcardModelDone done, void* context) {
    const char* command = write ? (count == 1 ? "CMD24 (write a block)" : "CMD25 (write blocks)")
                                : (count == 1 ? "CMD17 (read a block)" : "CMD18 (read blocks)");
    begin(command, done, context);
    if(present()) {
        check_transfer(command, address, count, block_size);
        card.state = count > 1 ? (write ? State::Receive : State::Data)
                               : (write ? State::Programming : State::Transfer);
    }
    transfer(write, address, count, read_buffer, write_buffer);
}

} // namespace

void sdcard_model_power_on(void) {
    forget_card();
}

void sdcard_model_start_identify(bool emmc, SdcardCardInfo* info, SdcardModelDone done, void* context) {
    begin(emmc ? "CMD0, CMD1 (eMMC identification)" : "CMD0, CMD8, ACMD41 (SD identification)", done,
          context);
    const uint64_t now = kern_time_ns();
    card.state = State::Idle;
    if(emmc || !present()) {
        finish_at(now + kProbeTimeoutNs, SdcardResultNoResponse);
        return;
    }
    if(info) {
        info->identity = identity;
        info->block_count = card.blocks > UINT32_MAX ? UINT32_MAX : (uint32_t)card.blocks;
        info->block_size = SDCARD_MODEL_BLOCK_SIZE;
    }
    card.state = State::Transfer;
    finish_at(now + kIdentifyNs, SdcardResultOk);
}

void sdcard_model_start_read(uint32_t address, uint32_t count, uint32_t block_size, void* buffer,
                             SdcardModelDone done, void* context) {
    start_transfer(false, address, count, block_size, static_cast<uint8_t*>(buffer), nullptr, done, context);
}

void sdcard_model_start_write(uint32_t address, uint32_t count, uint32_t block_size, const void* buffer,
                              SdcardModelDone done, void* context) {
    start_transfer(true, address, count, block_size, nullptr, static_cast<const uint8_t*>(buffer), done,
                   context);
}

SdcardResult sdcard_model_stop_transfer(void) {
    const char* command = "CMD12 (stop transmission)";
    check_idle_bus(command);
    if(!present()) {
        spin(kNoResponseNs);
        return SdcardResultNoResponse;
    }
    if(card.state == State::Data) {
        card.state = State::Transfer;
    } else if(card.state == State::Receive) {
        card.state = State::Programming;
        card.busy_until_ns = kern_time_ns() + kCommandNs + kWriteBusyNs;
    } else {
        misuse(command, "no multi-block transfer to stop");
    }
    spin(kCommandNs);
    return SdcardResultOk;
}

SdcardResult sdcard_model_set_block_length(uint32_t length) {
    const char* command = "CMD16 (set block length)";
    check_idle_bus(command);
    if(!present()) {
        spin(kNoResponseNs);
        return SdcardResultNoResponse;
    }
    if(card.state != State::Transfer) {
        misuse(command, "the card takes it in state tran only");
    }
    if(length != SDCARD_MODEL_BLOCK_SIZE) {
        misuse(command, "a block length of %u bytes; a high-capacity card's is fixed at %u", length,
               SDCARD_MODEL_BLOCK_SIZE);
    }
    spin(kCommandNs);
    return SdcardResultOk;
}

void sdcard_model_start_busy_wait(SdcardModelDone done, void* context) {
    const char* command = "a wait for the end of busy";
    check_idle_bus(command);
    if(card.state == State::Data || card.state == State::Receive) {
        misuse(command, "the multi-block transfer needs a stop command (CMD12) first");
    }
    card.pending.active = true;
    card.pending.done = done;
    card.pending.context = context;
    const uint64_t now = kern_time_ns();
    const uint64_t end = card.state == State::Programming ? card.busy_until_ns : now;
    finish_at(end, SdcardResultOk);
}

void sdcard_model_abort(void) {
    ensure_loaded();
    if(card.pending.active && card.pending.has_event) {
        kern_event_cancel(card.pending.event_id);
    }
    card.pending = Pending{};
}

bool sdcard_model_is_busy(void) {
    ensure_loaded();
    return card.pending.active;
}

bool sdcard_model_is_inserted(void) {
    ensure_loaded();
    return card.fd >= 0 && !plan.no_card && !card.stats.removed;
}

void sdcard_model_set_identity(const SdcardIdentity* id) {
    identity = id ? *id : kDefaultIdentity;
}

void sdcard_model_get_identity(SdcardIdentity* id) {
    *id = identity;
}

void sdcard_model_set_fault_plan(const SdcardFaultPlan* p) {
    plan = p ? *p : SdcardFaultPlan{};
}

void sdcard_model_get_fault_plan(SdcardFaultPlan* p) {
    *p = plan;
}

void sdcard_model_begin_window(void) {
    card.window++;
}

void sdcard_model_get_stats(SdcardModelStats* stats) {
    ensure_loaded();
    *stats = card.stats;
}

// The whole of one transfer as the host drives it: command, data, the stop after several blocks, and the
// programming a write ends with.
uint64_t sdcard_model_transfer_ns(bool write, uint32_t count) {
    if(count == 0) {
        return kCommandNs;
    }
    uint64_t t = kCommandNs + count * kBlockNs + (count > 1 ? kCommandNs : 0);
    if(write) {
        t += count * kWriteStatusNs + kWriteBusyNs;
    } else {
        t += kReadAccessNs + (count - 1) * kReadGapNs;
    }
    return t;
}
