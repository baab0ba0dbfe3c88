/*
 * Plays the co-processor's end of a UART link: a state machine, handle(), takes the characters the
 * chip sends and queues texts or Kermit packets that return one frame at a time. A rising reset
 * line with boot-select low starts a session, and kernel events carry it through booting, rate
 * changes, timeouts and installing. Incoming frames pass through the UartReceiver to on_char,
 * where line faults are applied, and then to handle; outgoing bytes pass through tx_bytes and
 * tx_kick. Everything shares the single object s, which si917_standin_attach must wire to a USART
 * and its pins first.
 */
#include "si917_standin.h"

#include "device.h"
#include "gpio_model.h"
#include "host_kernel.h"
#include "si917_kermit_peer.h"
#include "si917_kermit_rx.h"
#include "uart_line.h"
#include "usart_model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>

namespace {

constexpr uint32_t kBootloaderRate = 115200;
constexpr uint64_t kBootTimeNs = 5000000;    // from reset release until the bootloader listens
constexpr uint64_t kRateSwitchNs = 100000;   // from a rate choice until the new rate is in force
constexpr uint64_t kMenuRedrawNs = 10000000; // from the rate confirmation to the menu's prompt

const char* const kWakePrompt = "\r\nSiWx917 bootloader\r\nEnter 'U' to continue\r\n";
const char* const kMenu = "\r\n"
                          "B  Burn NWP Firmware\r\n"
                          "4  Burn M4 Firmware\r\n"
                          "b  Change UART Baud Rate\r\n"
                          "\r\n"
                          "Enter Next Command\r\n";
const char* const kPrompt = "\r\nEnter Next Command\r\n";
const char* const kRates = "\r\n"
                           "0 9600\r\n"
                           "1 38400\r\n"
                           "2 230400\r\n"
                           "3 460800\r\n"
                           "4 921600\r\n"
                           "5 115200\r\n";
// Indexed by the digit typed at the rate list, so its order must match the lines of kRates: '4'
// gives kRateOfChoice[4], 921600.
const uint32_t kRateOfChoice[] = {9600, 38400, 230400, 460800, 921600, 115200};

// A bootloader session runs Booting, WaitWake, WaitU, Menu; the rate change and the upload each
// branch off Menu and return to it. Silent is left only through the reset line or a power-on.
// States that handle() does not list drop whatever arrives.
enum class State {
    Stopped,
    App,
    Booting,
    WaitWake,
    WaitU,
    Menu,
    BaudChoice,
    BaudSwitching,
    BaudWaitLeader,
    BaudConfirm,
    ImageSlot,
    Kermit,
    Installing,
    Silent,
};

// One queue entry: either a silence of pause_ns or one byte. Keeping both in one queue preserves
// their order, so a gap falls exactly between the characters it was queued between.
struct TxItem {
    bool pause;
    uint64_t pause_ns;
    uint8_t byte;
};

Si917StandinConfig default_config() {
    // The braces zero every field not set below, so the drop, duplicate and corrupt rates and the
    // power-cut packet start at 0, which means no such fault.
    Si917StandinConfig c{};
    c.answer_delay_us = 200;
    c.split_bytes = 0;
    c.split_gap_us = 2000;
    c.install_delay_ms = 2000;
    c.silent = Si917StandinSessions{false, {}};
    c.silent_at = Si917StandinStageBoot;
    c.install_fail = Si917StandinSessions{false, {}};
    c.seed = 1;
    c.kermit_maxl = 94;
    c.kermit_maxlx = 9024;
    c.kermit_long = true;
    c.kermit_crc = true;
    c.kermit_repeat = true;
    c.kermit_ack = Si917StandinAckShort;
    return c;
}

struct Standin {
    bool attached = false;
    bool watching = false;
    UsartModel* usart = nullptr;
    int reset_port = 0, reset_pin = 0, boot_port = 0, boot_pin = 0;
    Si917StandinConfig config = default_config();

    // Since power-on.
    bool powering = false;
    // Changed by line events, timer events and received characters alike; each timer handler
    // checks it again before acting, because the session may have moved on since the event was
    // scheduled.
    State state = State::App;
    uint32_t session = 0;
    uint32_t installs = 0;
    uint64_t packets = 0; // Kermit packets taken, every transfer together
    bool silent_session = false;
    bool fail_session = false;
    std::string journal;
    std::mt19937_64 random;
    uint32_t rate = kBootloaderRate;
    UartReceiver receiver;
    // Transmitter.
    std::deque<TxItem> tx;
    // True while a character or a pause is in progress. Exactly one tx_event is then pending, and
    // its handler starts the next queue entry.
    bool tx_busy = false;
    uint64_t tx_event = 0;
    // End of the last frame in picoseconds, while kernel time is in nanoseconds. The next frame
    // may not start before it.
    uint64_t line_free_ps = 0;
    // Timers.
    uint64_t boot_event = 0;
    uint64_t switch_event = 0;
    uint32_t pending_rate = 0;
    uint64_t install_event = 0;
    uint64_t kermit_event = 0;
    // 0 means no timeout is running. The deadline is kept apart from kermit_event, so it can move
    // later without cancelling the event.
    uint64_t kermit_deadline_ns = 0;
    // The last delay the receiver asked for. It is kept while the transmitter is busy, so tx_done
    // can start the timeout once the line is idle.
    uint32_t kermit_timer_ms = 0;
    // The image.
    bool nwp = true;
    int slot = 0;
    Si917KermitReceiver kermit;
    Si917StandinTransfer transfer{};
    // A receiver of the host's in the built-in receiver's place, and whether its transfer paces the run.
    Si917KermitPeer* peer = nullptr;
    // Remembers whether this code is attached to the kernel as an outside peer, so that pace()
    // attaches and detaches in pairs.
    bool pacing = false;
};

Standin s;

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Texts longer than 255 characters are cut. The time is rounded down to whole milliseconds, so an
// event at 1999999 ns is logged as 1.
void note(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    s.journal += std::to_string(kern_time_ns() / 1000000) + " " + text + "\n";
}

bool chance(double rate) {
    // A rate of 0 draws no random number, so faults that are switched off do not shift the
    // sequence the enabled ones see for a given seed.
    if(rate <= 0) {
        return false;
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(s.random) < rate;
}

bool in_sessions(const Si917StandinSessions& set, uint32_t session) {
    return set.all || std::find(set.sessions.begin(), set.sessions.end(), session) != set.sessions.end();
}

bool silent_from(Si917StandinStage stage) {
    return s.silent_session && s.config.silent_at == stage;
}

// An id of 0 stands for no pending event. Clearing it after cancelling makes a second call
// harmless and lets a later arm see that nothing is scheduled.
void cancel(uint64_t* id) {
    if(*id) {
        kern_event_cancel(*id);
        *id = 0;
    }
}

// Transmitter: one character on the line at a time, pauses between pieces.

void tx_kick();

void kermit_arm(uint32_t ms);

void tx_done(void*) {
    s.tx_event = 0;
    s.tx_busy = false;
    tx_kick();
    // The queue has drained during a transfer, so the timeout kermit_arm held back starts counting
    // now. Checking before tx_kick() would start it while characters still wait.
    if(!s.tx_busy && s.tx.empty() && s.state == State::Kermit && s.kermit_timer_ms) {
        kermit_arm(s.kermit_timer_ms);
    }
}

// Starts queue entries until one occupies the line, then leaves the rest to tx_done. Calling it
// while busy does nothing, so callers may kick after every append.
void tx_kick() {
    while(!s.tx_busy && !s.tx.empty()) {
        TxItem item = s.tx.front();
        s.tx.pop_front();
        if(item.pause) {
            s.tx_busy = true;
            s.tx_event = kern_event_schedule(kern_time_ns() + item.pause_ns, 0, tx_done, nullptr);
            return;
        }
        // A lost character takes no line time here: the loop goes straight on to the next entry.
        if(chance(s.config.drop_rate)) {
            continue;
        }
        uint8_t byte = item.byte;
        if(chance(s.config.corrupt_rate)) {
            byte ^= (uint8_t)(1u << (s.random() % 8));
        }
        // The copy goes to the front so it follows its original directly. It carries any bit
        // already flipped, and is itself subject to loss, corruption and doubling when its turn
        // comes.
        if(chance(s.config.dup_rate)) {
            s.tx.push_front(TxItem{false, 0, byte});
        }
        UsartModelFrame frame{};
        frame.start_ps = std::max(kern_time_ns() * 1000, s.line_free_ps);
        frame.bit_ps = usart_model_bit_ps(s.rate);
        frame.word = byte;
        frame.word_bits = 8;
        frame.parity = USART_MODEL_PARITY_NONE;
        frame.stop_half_bits = 2;
        s.line_free_ps = uart_frame_end_ps(frame);
        kern_note_progress(); // co-processor traffic counts as progress for the stall watch
        // The image prompt is counted too, as far as it is still going out: handle() enters the
        // Kermit state right after queueing it.
        if(s.state == State::Kermit) {
            s.transfer.line_from_standin++;
        }
        usart_model_rx_frame(s.usart, &frame);
        s.tx_busy = true;
        // Rounded up to the next nanosecond so the event never fires before the frame ends:
        // 86805001 ps becomes 86806 ns.
        s.tx_event = kern_event_schedule((s.line_free_ps + 999) / 1000, 0, tx_done, nullptr);
    }
}

void tx_stop() {
    s.tx.clear();
    cancel(&s.tx_event);
    s.tx_busy = false;
}

// Only queues the silence; a following tx_bytes() starts the transmitter. A length of 0 adds
// nothing.
void tx_pause(uint64_t ns) {
    if(ns) {
        s.tx.push_back(TxItem{true, ns, 0});
    }
}

void tx_bytes(const std::string& bytes, bool split = true) {
    for(size_t i = 0; i < bytes.size(); i++) {
        // With split_bytes 4, a text of 10 characters gets pauses before indexes 4 and 8 and goes
        // out as 4, 4 and 2. Kermit packets pass split = false and stay whole.
        if(split && s.config.split_bytes && i > 0 && i % s.config.split_bytes == 0) {
            tx_pause((uint64_t)s.config.split_gap_us * 1000);
        }
        s.tx.push_back(TxItem{false, 0, (uint8_t)bytes[i]});
    }
    tx_kick();
}

// An answer to what was just received.
void answer(const std::string& text) {
    // The delay is a queue entry, so if earlier output is still going out it counts from the end
    // of that output, not from now.
    tx_pause((uint64_t)s.config.answer_delay_us * 1000);
    tx_bytes(text);
}

void set_rate(uint32_t rate) {
    // Both directions change together. Characters still queued go out at the new rate, because
    // tx_kick reads it for each frame.
    s.rate = rate;
    s.receiver.configure(usart_model_bit_ps(rate), 8, USART_MODEL_PARITY_NONE);
}

// Kermit timer: one pending event that moves to the latest deadline.

void kermit_check();

void kermit_timer_event(void*) {
    // Cleared first, so that a kermit_arm() call made from inside timeout() can schedule a new
    // event.
    s.kermit_event = 0;
    if(!s.kermit_deadline_ns || s.state != State::Kermit) {
        return;
    }
    // The deadline moved while this event was pending. Armed at 0 ms for 2000 and again at 1500,
    // the event fires at 2000, finds the deadline at 3500 and schedules itself there.
    if(kern_time_ns() < s.kermit_deadline_ns) {
        s.kermit_event = kern_event_schedule(s.kermit_deadline_ns, 0, kermit_timer_event, nullptr);
        return;
    }
    // Cleared before timeout(), not after, or a new deadline set by the receiver during that call
    // would be wiped out.
    s.kermit_deadline_ns = 0;
    s.kermit.timeout();
    // The timeout may have been the one that made the receiver give up, so its result is looked at
    // here as well as after each character.
    kermit_check();
}

// The receiver's timeout counts from the end of what it is still sending.
void kermit_arm(uint32_t ms) {
    s.kermit_timer_ms = ms;
    // Only the delay is stored while output is pending; tx_done calls back with it when the last
    // character has left. An event already scheduled finds a deadline of 0 and ends quietly.
    if(s.tx_busy || !s.tx.empty()) {
        s.kermit_deadline_ns = 0;
        return;
    }
    s.kermit_deadline_ns = ms ? kern_time_ns() + (uint64_t)ms * 1000000 : 0;
    if(ms && !s.kermit_event) {
        s.kermit_event = kern_event_schedule(s.kermit_deadline_ns, 0, kermit_timer_event, nullptr);
    }
}

void install_done(void*);

// A receiver of the host's answers on the wall clock: while it has the line, the run keeps pace with it.
void pace(bool on) {
    if(on && !s.pacing) {
        kern_external_peer_attach();
    } else if(!on && s.pacing) {
        kern_external_peer_detach();
    }
    s.pacing = on;
}

// Gives both kinds of receiver one result type, so kermit_check can treat them alike. Anything
// from the peer other than Done or Failed counts as still running.
Si917KermitReceiver::Result kermit_result() {
    if(!s.peer) {
        return s.kermit.result();
    }
    switch(s.peer->result()) {
        case Si917KermitPeer::Result::Done:
            return Si917KermitReceiver::Result::Done;
        case Si917KermitPeer::Result::Failed:
            return Si917KermitReceiver::Result::Failed;
        default:
            return Si917KermitReceiver::Result::Running;
    }
}

void kermit_check() {
    if(s.state != State::Kermit) {
        return;
    }
    // The built-in receiver counts as past its first data packet once it holds file bytes; a host
    // receiver, whose data is not visible here, once more than two packets were forwarded. Output
    // already queued still goes out after the state becomes Silent.
    if(silent_from(Si917StandinStageKermit) &&
       (s.peer ? s.peer->forwarded() > 2 : !s.kermit.data().empty())) {
        note("silent");
        s.state = State::Silent;
        return;
    }
    const Si917KermitReceiver::Result result = kermit_result();
    if(result != Si917KermitReceiver::Result::Running) {
        pace(false);
    }
    // The host receiver keeps the file, so file_bytes, damaged_accepted and block_check stay at
    // the zeros set when the transfer began.
    if(s.peer && result == Si917KermitReceiver::Result::Done) {
        s.transfer.end_ns = kern_time_ns();
        s.transfer.done = true;
        note("kermit done: %u packets passed to the receiver, %llu line characters in, %llu out",
             s.peer->forwarded(), (unsigned long long)s.transfer.line_to_standin,
             (unsigned long long)s.transfer.line_from_standin);
        s.state = State::Installing;
        s.install_event = kern_event_schedule(kern_time_ns() + (uint64_t)s.config.install_delay_ms * 1000000,
                                              0, install_done, nullptr);
        return;
    }
    switch(result) {
        case Si917KermitReceiver::Result::Running:
            return;
        case Si917KermitReceiver::Result::Done:
            s.transfer.end_ns = kern_time_ns();
            s.transfer.file_bytes = s.kermit.data().size();
            s.transfer.damaged_accepted = s.kermit.damaged_accepted();
            s.transfer.block_check = s.kermit.block_check();
            s.transfer.done = true;
            note("kermit done: %zu bytes, %llu line characters in, %llu out, %u naks, %u damaged packets "
                 "taken, block check %d",
                 s.kermit.data().size(), (unsigned long long)s.transfer.line_to_standin,
                 (unsigned long long)s.transfer.line_from_standin, s.kermit.naks(),
                 s.transfer.damaged_accepted, s.transfer.block_check);
            if(silent_from(Si917StandinStageInstall)) {
                note("silent");
                s.state = State::Silent;
                return;
            }
            s.state = State::Installing;
            s.install_event = kern_event_schedule(
                kern_time_ns() + (uint64_t)s.config.install_delay_ms * 1000000, 0, install_done, nullptr);
            return;
        case Si917KermitReceiver::Result::Failed:
            if(s.peer) {
                note("kermit failed: the receiver gave up");
            } else {
                note("kermit failed after %u naks (%u too long, %u bad checks)", s.kermit.naks(),
                     s.kermit.too_long(), s.kermit.bad_checks());
            }
            // A failed transfer leaves done false and end_ns 0 in the transfer record, and the
            // menu accepts another attempt without a reset.
            s.state = State::Menu;
            answer("\r\nUpgradation Failed\r\n");
            return;
    }
}

void install_done(void*) {
    s.install_event = 0;
    if(s.state != State::Installing) {
        return;
    }
    s.state = State::Menu;
    // Nothing is written to the device folder in this case, since the image never passed through
    // the built-in receiver.
    if(s.peer && !s.fail_session) {
        s.installs++;
        note("installed %s-%x (the receiver has it)", s.nwp ? "nwp" : "m4", s.slot);
        answer("\r\nUpgradation Successful\r\n");
        return;
    }
    const std::string& image = s.kermit.data();
    // An upload that completed without any file bytes is reported as failed, just like a session
    // chosen to fail.
    if(s.fail_session || image.empty()) {
        note("install failed");
        answer("\r\nUpgradation Failed\r\n");
        return;
    }
    char name[64];
    // The slot is written in lower-case hex: wireless image 10 becomes coproc/nwp-a.rps. A later
    // upload to the same slot uses the same name.
    snprintf(name, sizeof(name), "coproc/%s-%x.rps", s.nwp ? "nwp" : "m4", s.slot);
    std::error_code error;
    std::filesystem::create_directories(hostdev_path("coproc"), error);
    hostdev_store(name, image.data(), image.size());
    s.installs++;
    note("installed %s", name);
    answer("\r\nUpgradation Successful\r\n");
}

void switch_rate(void*) {
    s.switch_event = 0;
    // Characters that arrived during the switch were dropped, because BaudSwitching has no case in
    // handle().
    if(s.state != State::BaudSwitching) {
        return;
    }
    set_rate(s.pending_rate);
    note("rate %u", s.pending_rate);
    s.state = silent_from(Si917StandinStageBaud) ? State::Silent : State::BaudWaitLeader;
}

int hex_digit(uint8_t c) {
    if(c >= '0' && c <= '9') {
        return c - '0';
    }
    if(c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if(c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Advances the session by one received character. Answers are queued, not sent at once, so the
// state has usually moved on before the first character of the answer is on the line.
void handle(uint8_t c, bool framing_error, bool damaged) {
    switch(s.state) {
        case State::WaitWake:
            // Any character wakes the bootloader, even a damaged one or one with a framing error.
            // The prompt is queued before a silent session goes quiet, so it still appears.
            answer(kWakePrompt);
            s.state = silent_from(Si917StandinStageMenu) ? State::Silent : State::WaitU;
            return;
        case State::WaitU:
            if(c == 'U') {
                answer(kMenu);
                s.state = State::Menu;
            }
            return;
        case State::Menu:
            if(c == 'b') {
                answer(kRates);
                s.state = State::BaudChoice;
            } else if(c == 'B' || c == '4') {
                s.nwp = c == 'B';
                answer(s.nwp ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n");
                s.state = State::ImageSlot;
            }
            return;
        case State::BaudChoice:
            if(c >= '0' && c <= '5') {
                s.pending_rate = kRateOfChoice[c - '0'];
                s.state = State::BaudSwitching;
                s.switch_event = kern_event_schedule(kern_time_ns() + kRateSwitchNs, 0, switch_rate, nullptr);
            }
            return;
        case State::BaudWaitLeader:
            // A framing error suggests the sender is not yet at the new rate, so such a character
            // is not answered and the state waits for a clean 'U'.
            if(c == 'U' && !framing_error) {
                answer("U");
                s.state = State::BaudConfirm;
            }
            return;
        case State::BaudConfirm:
            if(c == 'U' && !framing_error) {
                answer("\r\nBaud Rate was updated successfully!\r\n");
                // The menu comes back a moment later.
                tx_pause(kMenuRedrawNs);
                // Follows the confirmation and the pause in the same queue, so the 10 ms count
                // from the confirmation's last character.
                tx_bytes(kPrompt);
                s.state = State::Menu;
            }
            return;
        case State::ImageSlot: {
            const int slot = hex_digit(c);
            // Slot 0 exists for the wireless image but not for M4. A refused character leaves the
            // state as it is, and the next one is tried as the image number.
            if(slot < 0 || (!s.nwp && slot == 0)) {
                return;
            }
            s.slot = slot;
            note("image %s %x", s.nwp ? "nwp" : "m4", slot);
            answer(s.nwp ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps) ");
            // Set before the receiver starts, because tx_done begins a held-back timeout only in
            // this state. A timer armed while the prompt is going out therefore counts from the
            // prompt's end.
            s.state = State::Kermit;
            s.transfer = Si917StandinTransfer{};
            s.transfer.start_ns = kern_time_ns();
            if(s.peer) {
                char name[32];
                snprintf(name, sizeof(name), "%s-%X.RPS", s.nwp ? "NWP" : "M4", slot);
                s.peer->begin(name);
                pace(true);
                return;
            }
            Si917KermitReceiver::Settings settings;
            settings.maxl = s.config.kermit_maxl;
            settings.maxlx = s.config.kermit_maxlx;
            settings.long_packets = s.config.kermit_long;
            settings.crc = s.config.kermit_crc;
            settings.repeat = s.config.kermit_repeat;
            settings.ack_style = s.config.kermit_ack == Si917StandinAckFull
                                     ? Si917KermitReceiver::AckStyle::Full
                                     : Si917KermitReceiver::AckStyle::Short;
            s.kermit.start(settings);
            return;
        }
        case State::Kermit: {
            if(s.peer) {
                s.peer->from_device(c);
            } else {
                // The count is compared around each feed so that s.packets runs on across
                // transfers. Packets handled by a host receiver are not added to it.
                const uint32_t taken = s.kermit.accepted();
                s.kermit.feed(c, damaged);
                s.packets += s.kermit.accepted() - taken;
                // The first condition limits the test to the character that completed a packet. A
                // setting of 0 never matches, as the total is at least 1 by then.
                if(s.kermit.accepted() != taken && s.packets == s.config.power_cut_packet) {
                    kern_end_run(KernExitPowerOff);
                }
            }
            kermit_check();
            return;
        }
        default:
            return;
    }
}

void on_char(const UartChar* received, void*) {
    kern_note_progress();
    if(s.state == State::Kermit) {
        // Counted before the fault draws: a character that is then lost still counts, and a
        // doubled one counts once.
        s.transfer.line_to_standin++;
    }
    if(chance(s.config.drop_rate)) {
        if(s.state == State::Kermit) {
            // Tells the receiver about the gap, which it could not see from the characters that do
            // arrive.
            s.kermit.lost();
        }
        return;
    }
    uint8_t byte = (uint8_t)received->word;
    bool damaged = false;
    if(chance(s.config.corrupt_rate)) {
        byte ^= (uint8_t)(1u << (s.random() % 8));
        damaged = true;
    }
    const bool doubled = chance(s.config.dup_rate);
    handle(byte, received->framing_error, damaged);
    if(doubled) {
        // The copy meets whatever state the first one led to: a doubled 'U' in WaitWake brings the
        // prompt and then, as the answer to it, the menu.
        handle(byte, received->framing_error, true);
    }
}

void boot_done(void*) {
    s.boot_event = 0;
    if(s.state != State::Booting) {
        return;
    }
    s.state = silent_from(Si917StandinStageBoot) ? State::Silent : State::WaitWake;
    if(s.state == State::Silent) {
        note("silent");
    }
}

// Brings every activity to a halt, so that no event of the old session can fire into the next one.
// The state is left to the caller.
void stop_everything() {
    if(s.peer) {
        s.peer->abort();
    }
    pace(false);
    tx_stop();
    cancel(&s.boot_event);
    cancel(&s.switch_event);
    cancel(&s.install_event);
    cancel(&s.kermit_event);
    s.kermit_deadline_ns = 0;
    s.kermit_timer_ms = 0;
    s.receiver.reset();
}

void on_line(int port, int pin, bool level, void*) {
    // Ignores the edges that power-on itself causes, and all edges after a detach, since the pin
    // watches stay registered.
    if(s.powering || !s.attached) {
        return;
    }
    if(port == s.boot_port && pin == s.boot_pin) {
        // The level matters only when reset rises, where it is read afresh; changes at other times
        // are just logged.
        note("boot-select %s", level ? "high" : "low");
        return;
    }
    if(port != s.reset_port || pin != s.reset_pin) {
        return;
    }
    if(!level) {
        note("reset");
        stop_everything();
        s.state = State::Stopped;
        return;
    }
    if(gpio_model_read(s.boot_port, s.boot_pin)) {
        note("application");
        s.state = State::App;
        return;
    }
    s.session++;
    // Decided once per session, so changing the session lists later affects the next reset, not
    // the session under way.
    s.silent_session = in_sessions(s.config.silent, s.session);
    s.fail_session = in_sessions(s.config.install_fail, s.session);
    note("bootloader session %u", s.session);
    // An earlier session may have left another rate in force; each bootloader start goes back to
    // 115200.
    set_rate(kBootloaderRate);
    s.state = State::Booting;
    s.boot_event = kern_event_schedule(kern_time_ns() + kBootTimeNs, 0, boot_done, nullptr);
}

void peer_tx_frame(const UsartModelFrame* frame, void*) {
    // Frames are passed on even while the part is stopped or running its application; handle()
    // drops the characters by state.
    s.receiver.frame(*frame);
}

void peer_power_on(void*) {
    // Events of an earlier run are gone with it.
    s.tx.clear();
    s.tx_busy = false;
    s.tx_event = s.boot_event = s.switch_event = s.install_event = s.kermit_event = 0;
    s.kermit_deadline_ns = 0;
    s.kermit_timer_ms = 0;
    s.pacing = false; // the kernel starts every run without outside peers
    s.line_free_ps = 0;
    s.receiver = UartReceiver{};
    // The receiver was just replaced by a fresh one, so its sink and rate have to be set again.
    s.receiver.set_sink(on_char, nullptr);
    set_rate(kBootloaderRate);
    s.state = State::App;
    s.session = 0;
    s.installs = 0;
    s.packets = 0;
    s.journal.clear();
    // Reseeding at each power-on makes a run with the same settings and traffic meet the same line
    // faults.
    s.random.seed(s.config.seed);
    s.transfer = Si917StandinTransfer{};
    // The part's pull-ups hold both lines high while the chip leaves them alone.
    s.powering = true;
    gpio_model_drive(s.boot_port, s.boot_pin, GpioModelDriveHigh);
    gpio_model_drive(s.reset_port, s.reset_pin, GpioModelDriveHigh);
    s.powering = false;
}

const UsartModelPeer peer = {peer_tx_frame, peer_power_on, nullptr};

} // namespace

Si917StandinConfig* si917_standin_config(void) {
    // Points at the live settings. Fault rates and delays apply from their next use, Kermit
    // settings are copied when a transfer starts, and the seed is read at power-on.
    return &s.config;
}

void si917_standin_config_reset(void) {
    s.config = default_config();
}

void si917_standin_attach(int usart_index, int reset_port, int reset_pin, int boot_port, int boot_pin) {
    s.usart = usart_model_get(usart_index);
    s.reset_port = reset_port;
    s.reset_pin = reset_pin;
    s.boot_port = boot_port;
    s.boot_pin = boot_pin;
    // Kermit packets go out at once: the answer delay is the menu's.
    s.kermit.send = [](const std::string& bytes) { tx_bytes(bytes, false); };
    s.kermit.arm_timer = [](uint32_t ms) { kermit_arm(ms); };
    usart_model_connect(s.usart, &peer, nullptr);
    if(!s.watching) {
        gpio_model_watch(reset_port, reset_pin, on_line, nullptr);
        gpio_model_watch(boot_port, boot_pin, on_line, nullptr);
        s.watching = true;
    }
    s.attached = true;
}

void si917_standin_detach(void) {
    if(s.attached) {
        // Comes before the disconnect so that no queued character is sent to the port once
        // something else is connected there.
        stop_everything();
        usart_model_connect(s.usart, nullptr, nullptr);
        s.attached = false;
    }
}

bool si917_standin_use_kermit_peer(const char* path, std::string* error) {
    Si917KermitPeer* peer = new Si917KermitPeer();
    // On failure s.peer is left untouched. On success s.peer owns the object until
    // si917_standin_close_kermit_peer deletes it.
    if(!peer->open(path, error)) {
        delete peer;
        return false;
    }
    // The receiver's packets go out at once, as the built-in receiver's do.
    peer->to_device = [](const std::string& bytes) { tx_bytes(bytes, false); };
    s.peer = peer;
    return true;
}

void si917_standin_close_kermit_peer(uint32_t wait_ms) {
    if(s.peer) {
        s.peer->close(wait_ms);
        delete s.peer;
        // Later transfers go to the built-in receiver again, and a second call does nothing.
        s.peer = nullptr;
    }
}

uint64_t si917_standin_packets(void) {
    return s.packets;
}

std::string si917_standin_journal(void) {
    return s.journal;
}

uint32_t si917_standin_sessions(void) {
    return s.session;
}

uint32_t si917_standin_installs(void) {
    return s.installs;
}

Si917StandinTransfer si917_standin_last_transfer(void) {
    // Returns a copy. During a transfer, or after one that failed or was cut off by a reset, done
    // is false and end_ns is 0.
    return s.transfer;
}
