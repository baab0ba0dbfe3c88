#include "sdcard_model.h"

#include "device.h"
#include "host_kernel.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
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

struct Card {
    bool loaded = false;
    int fd = -1;
    uint64_t blocks = 0;
    SdcardModelStats stats{};
    Pending pending;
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
    const std::string path = hostdev_path(SDCARD_MODEL_FILE);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if(fd < 0) {
        if(errno == ENOENT) {
            return; // empty slot
        }
        hostdev_fail("cannot open the card image %s: %s", path.c_str(), strerror(errno));
    }
    struct stat st;
    if(fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        hostdev_fail("the card image %s is not a regular file", path.c_str());
    }
    card.fd = fd;
    card.blocks = (uint64_t)st.st_size / SDCARD_MODEL_BLOCK_SIZE;
}

bool present() {
    return card.fd >= 0 && card.blocks > 0 && !plan.no_card && !card.stats.removed && !card.stats.hung;
}

void read_block(uint64_t block, uint8_t* out) {
    const off_t offset = (off_t)(block * SDCARD_MODEL_BLOCK_SIZE);
    size_t done = 0;
    while(done < SDCARD_MODEL_BLOCK_SIZE) {
        ssize_t n = pread(card.fd, out + done, SDCARD_MODEL_BLOCK_SIZE - done, offset + (off_t)done);
        if(n < 0 && errno == EINTR) {
            continue;
        }
        if(n < 0) {
            hostdev_fail("cannot read the card image: %s", strerror(errno));
        }
        if(n == 0) {
            memset(out + done, 0, SDCARD_MODEL_BLOCK_SIZE - done); // past the end of a truncated file
            return;
        }
        done += (size_t)n;
    }
}

bool all_zero(const uint8_t* data) {
    for(uint32_t i = 0; i < SDCARD_MODEL_BLOCK_SIZE; i++) {
        if(data[i]) {
            return false;
        }
    }
    return true;
}

void write_block(uint64_t block, const uint8_t* data) {
    if(all_zero(data)) {
        // Zeros over zeros change nothing; skipping them keeps the image's holes.
        uint8_t current[SDCARD_MODEL_BLOCK_SIZE];
        read_block(block, current);
        if(all_zero(current)) {
            return;
        }
    }
    const off_t offset = (off_t)(block * SDCARD_MODEL_BLOCK_SIZE);
    size_t done = 0;
    while(done < SDCARD_MODEL_BLOCK_SIZE) {
        ssize_t n = pwrite(card.fd, data + done, SDCARD_MODEL_BLOCK_SIZE - done, offset + (off_t)done);
        if(n < 0 && errno == EINTR) {
            continue;
        }
        if(n <= 0) {
            hostdev_fail("cannot write the card image: %s", strerror(errno));
        }
        done += (size_t)n;
    }
}

void on_complete(void*) {
    Pending p = card.pending;
    card.pending = Pending{};
    if(p.done) {
        p.done(p.result, p.context);
    }
}

void begin(SdcardModelDone done, void* context) {
    ensure_loaded();
    if(card.pending.active) {
        hostdev_fail("an SD command was started while another one was in progress");
    }
    card.pending.active = true;
    card.pending.done = done;
    card.pending.context = context;
    card.stats.commands++;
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
    if(count == 0 || (uint64_t)address + count > card.blocks) {
        finish_at(start + kCommandNs, SdcardResultOutOfRange);
        return;
    }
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
            write_block(block, write_buffer + (size_t)i * SDCARD_MODEL_BLOCK_SIZE);
            card.stats.blocks_written++;
            count_first(card.write_window, block, &card.stats.first_writes);
        } else {
            if(sdcard_fault_plan_is_read_error(&plan, block)) {
                finish_at(t, SdcardResultDataCrc);
                return;
            }
            read_block(block, read_buffer + (size_t)i * SDCARD_MODEL_BLOCK_SIZE);
            card.stats.blocks_read++;
            count_first(card.read_window, block, &card.stats.first_reads);
            if(i + 1 < count) {
                t += kReadGapNs;
            }
        }
    }
    if(count > 1) {
        t += kCommandNs;
    }
    if(write) {
        t += kWriteBusyNs;
    }
    finish_at(t, SdcardResultOk);
}

} // namespace

void sdcard_model_power_on(void) {
    forget_card();
}

void sdcard_model_start_identify(bool emmc, SdcardCardInfo* info, SdcardModelDone done, void* context) {
    begin(done, context);
    const uint64_t now = kern_time_ns();
    if(emmc || !present()) {
        finish_at(now + kProbeTimeoutNs, SdcardResultNoResponse);
        return;
    }
    if(info) {
        info->identity = identity;
        info->block_count = card.blocks > UINT32_MAX ? UINT32_MAX : (uint32_t)card.blocks;
        info->block_size = SDCARD_MODEL_BLOCK_SIZE;
    }
    finish_at(now + kIdentifyNs, SdcardResultOk);
}

void sdcard_model_start_read(uint32_t address, uint32_t count, void* buffer, SdcardModelDone done,
                             void* context) {
    begin(done, context);
    transfer(false, address, count, static_cast<uint8_t*>(buffer), nullptr);
}

void sdcard_model_start_write(uint32_t address, uint32_t count, const void* buffer, SdcardModelDone done,
                              void* context) {
    begin(done, context);
    transfer(true, address, count, nullptr, static_cast<const uint8_t*>(buffer));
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
