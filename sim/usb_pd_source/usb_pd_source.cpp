#include "usb_pd_source.h"

#include "host_kernel.h"
#include "ucpd_model.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

// Message types of the USB PD protocol.
enum : uint8_t {
    CtrlGoodCrc = 1,
    CtrlAccept = 3,
    CtrlReject = 4,
    CtrlPsRdy = 6,
    CtrlGetSourceCap = 7,
    CtrlGetSinkCap = 8,
    CtrlSoftReset = 13,
    CtrlNotSupported = 16,
    DataSourceCaps = 1,
    DataRequest = 2,
    DataSinkCaps = 4,
};

constexpr uint64_t ms = 1000000ull;
constexpr uint64_t us = 1000ull;
constexpr uint64_t t_vbus_on = 100 * ms;
constexpr uint64_t t_first_caps = 100 * ms;
constexpr uint64_t t_receive = 1100 * us;
constexpr uint64_t t_caps_timer = 150 * ms;
constexpr uint32_t n_caps_count = 50;
constexpr uint64_t t_sender_response = 27 * ms;
constexpr uint64_t t_src_transition = 30 * ms;
constexpr uint64_t t_pps_timeout = 15000 * ms;
constexpr uint64_t t_ps_hard_reset = 30 * ms;
constexpr uint64_t t_src_recover = 800 * ms;

UsbPdSourceConfig defaults() {
    UsbPdSourceConfig c{};
    c.attached = false;
    c.cc_line = 1;
    c.rp_level = 2;
    c.pd = true;
    c.revision = 3;
    c.objects = {UsbPdSourceObject{true, 5000, 5000, 3000}};
    return c;
}

UsbPdSourceConfig config = defaults();

// Kinds of the messages the source sends, for what follows their acknowledgement.
enum class Kind {
    Caps,
    Accept,
    AcceptSoftReset,
    Reject,
    PsRdy,
    SoftReset,
    GetSinkCap,
};

struct Outgoing {
    Kind kind;
    uint8_t type;
    std::vector<uint32_t> objects;
};

enum class State {
    Detached,
    Starting,    // VBUS coming up or capabilities pending
    WaitRequest, // capabilities acknowledged
    Ready,
    HardReset,
    Silent, // gave up on the capabilities
};

struct Timer {
    uint64_t id = 0;
};

struct Source {
    bool attached = false;
    State state = State::Detached;
    uint32_t vbus_mv = 0;
    uint8_t tx_id = 0;
    int rx_id = -1;
    uint32_t caps_count = 0;
    std::deque<Outgoing> queue;
    bool busy = false;
    Outgoing current{};
    uint32_t attempts = 0;
    UsbPdSourceContract contract{};
    UsbPdSourceContract pending{};
    bool awaiting_soft_reset_accept = false;
    Timer crc_timer, caps_timer, response_timer, transition_timer, pps_timer, vbus_timer, start_timer;
    UsbPdSourceStats stats{};
    std::vector<uint32_t> sink_caps;
    std::vector<uint32_t> requests;
    std::string journal;
    void (*listener)(void*) = nullptr;
    void* listener_context = nullptr;
};

Source src;

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
    char line[200];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    src.journal += std::to_string(kern_time_ns() / ms) + " " + line + "\n";
}

void start(Timer& timer, uint64_t delay_ns, KernEventHandler handler) {
    if(timer.id) {
        kern_event_cancel(timer.id);
    }
    timer.id = kern_event_schedule(kern_time_ns() + delay_ns, 0, handler, &timer);
}

void stop(Timer& timer) {
    if(timer.id) {
        kern_event_cancel(timer.id);
        timer.id = 0;
    }
}

// Marks a timer as fired; every handler starts with it.
void fired(void* context) {
    static_cast<Timer*>(context)->id = 0;
}

void set_vbus(uint32_t mv) {
    if(src.vbus_mv == mv) {
        return;
    }
    src.vbus_mv = mv;
    note("vbus %u mV", mv);
    if(src.listener) {
        src.listener(src.listener_context);
    }
}

uint16_t header(uint8_t type, uint8_t objects, uint8_t id) {
    const uint16_t revision = config.revision >= 3 ? 2 : 1;
    return (uint16_t)(type | (1u << 5) | (revision << 6) | (1u << 8) | ((uint16_t)(id & 7) << 9) |
                      ((uint16_t)(objects & 7) << 12));
}

uint32_t object_word(const UsbPdSourceObject& o, bool first) {
    if(o.fixed) {
        uint32_t w = ((o.min_mv / 50) & 0x3FF) << 10 | ((o.max_ma / 10) & 0x3FF);
        if(first) {
            w |= 1u << 27; // unconstrained power
        }
        return w;
    }
    return (3u << 30) | (((o.max_mv / 100) & 0xFF) << 17) | (((o.min_mv / 100) & 0xFF) << 8) |
           ((o.max_ma / 50) & 0x7F);
}

void send_wire(uint8_t type, const std::vector<uint32_t>& objects, uint8_t id) {
    uint8_t buffer[2 + 4 * USB_PD_SOURCE_MAX_OBJECTS];
    const size_t n = std::min(objects.size(), (size_t)USB_PD_SOURCE_MAX_OBJECTS);
    const uint16_t h = header(type, (uint8_t)n, id);
    buffer[0] = (uint8_t)h;
    buffer[1] = (uint8_t)(h >> 8);
    for(size_t i = 0; i < n; i++) {
        for(int b = 0; b < 4; b++) {
            buffer[2 + 4 * i + b] = (uint8_t)(objects[i] >> (8 * b));
        }
    }
    ucpd_model_far_send(UCPD_MODEL_ORDSET_SOP, buffer, 2 + 4 * n, false);
}

void start_next();
void begin_hard_reset(bool send);

void on_crc_timeout(void* context) {
    fired(context);
    if(!src.busy) {
        return;
    }
    const uint32_t retries = config.revision >= 3 ? 2 : 3;
    if(src.attempts <= retries) {
        src.stats.retries++;
        src.attempts++;
        send_wire(src.current.type, src.current.objects, src.tx_id);
        start(src.crc_timer, ucpd_model_frame_ns(2 + 4 * src.current.objects.size()) + t_receive + ms,
              on_crc_timeout);
        return;
    }
    src.busy = false;
    const Kind kind = src.current.kind;
    if(kind == Kind::Caps) {
        src.caps_count++;
        if(src.caps_count < n_caps_count) {
            start(src.caps_timer, t_caps_timer, [](void* c) {
                fired(c);
                if(src.state == State::Starting) {
                    src.queue.push_back(Outgoing{Kind::Caps, DataSourceCaps, {}});
                    start_next();
                }
            });
        } else {
            note("no answer to the capabilities, silent");
            src.state = State::Silent;
        }
        start_next();
        return;
    }
    note("no GoodCRC, hard reset");
    begin_hard_reset(true);
}

void caps_objects(std::vector<uint32_t>* objects) {
    objects->clear();
    for(size_t i = 0; i < config.objects.size() && i < USB_PD_SOURCE_MAX_OBJECTS; i++) {
        objects->push_back(object_word(config.objects[i], i == 0));
    }
}

void start_next() {
    if(src.busy || src.queue.empty() || !src.attached) {
        return;
    }
    src.current = src.queue.front();
    src.queue.pop_front();
    if(src.current.kind == Kind::Caps) {
        caps_objects(&src.current.objects);
        src.stats.caps_sent++;
    }
    src.busy = true;
    src.attempts = 1;
    send_wire(src.current.type, src.current.objects, src.tx_id);
    start(src.crc_timer, ucpd_model_frame_ns(2 + 4 * src.current.objects.size()) + t_receive + ms,
          on_crc_timeout);
}

void send(Kind kind, uint8_t type) {
    src.queue.push_back(Outgoing{kind, type, {}});
    start_next();
}

void start_pps_timer() {
    start(src.pps_timer, t_pps_timeout, [](void* c) {
        fired(c);
        if(src.contract.explicit_contract && src.contract.programmable) {
            note("no request within 15 s, hard reset");
            begin_hard_reset(true);
        }
    });
}

void on_sent(const Outgoing& out) {
    switch(out.kind) {
        case Kind::Caps:
            note("capabilities acknowledged");
            src.caps_count = 0;
            src.state = State::WaitRequest;
            start(src.response_timer, t_sender_response, [](void* c) {
                fired(c);
                note("no request, hard reset");
                begin_hard_reset(true);
            });
            break;
        case Kind::Accept:
            src.stats.accepts++;
            start(src.transition_timer, t_src_transition, [](void* c) {
                fired(c);
                set_vbus(src.pending.voltage_mv);
                send(Kind::PsRdy, CtrlPsRdy);
            });
            break;
        case Kind::PsRdy:
            src.stats.ps_rdy++;
            src.contract = src.pending;
            src.contract.explicit_contract = true;
            src.state = State::Ready;
            note("contract %s position %u %u mV %u mA", src.contract.programmable ? "pps" : "fixed",
                 src.contract.position, src.contract.voltage_mv, src.contract.current_ma);
            if(src.contract.programmable) {
                start_pps_timer();
            } else {
                stop(src.pps_timer);
            }
            break;
        case Kind::AcceptSoftReset:
            src.state = State::Starting;
            send(Kind::Caps, DataSourceCaps);
            break;
        case Kind::SoftReset:
            src.awaiting_soft_reset_accept = true;
            start(src.response_timer, t_sender_response, [](void* c) {
                fired(c);
                if(src.awaiting_soft_reset_accept) {
                    src.awaiting_soft_reset_accept = false;
                    note("soft reset not accepted, hard reset");
                    begin_hard_reset(true);
                }
            });
            break;
        case Kind::Reject:
        case Kind::GetSinkCap:
            break;
    }
}

void on_goodcrc(uint8_t id) {
    if(!src.busy || id != src.tx_id) {
        return;
    }
    stop(src.crc_timer);
    src.tx_id = (uint8_t)((src.tx_id + 1) & 7);
    src.busy = false;
    const Outgoing done = src.current;
    on_sent(done);
    start_next();
}

void on_request(uint32_t rdo) {
    src.stats.requests++;
    src.requests.push_back(rdo);
    stop(src.response_timer);
    const uint32_t position = rdo >> 28;
    bool ok = !config.reject_requests && position >= 1 && position <= config.objects.size();
    UsbPdSourceContract offer{};
    if(ok) {
        const UsbPdSourceObject& o = config.objects[position - 1];
        offer.position = (uint8_t)position;
        offer.programmable = !o.fixed;
        if(o.fixed) {
            offer.voltage_mv = o.min_mv;
            offer.current_ma = ((rdo >> 10) & 0x3FF) * 10;
            ok = offer.current_ma <= o.max_ma;
        } else {
            offer.voltage_mv = ((rdo >> 9) & 0xFFF) * 20;
            offer.current_ma = (rdo & 0x7F) * 50;
            ok = offer.voltage_mv >= o.min_mv && offer.voltage_mv <= o.max_mv && offer.current_ma <= o.max_ma;
        }
    }
    note("request %08X %s", rdo, ok ? "accepted" : "rejected");
    if(!ok) {
        src.stats.rejects++;
        if(src.state == State::WaitRequest) {
            src.state = State::Ready;
        }
        send(Kind::Reject, CtrlReject);
        return;
    }
    src.pending = offer;
    if(src.contract.explicit_contract && src.contract.programmable) {
        start_pps_timer();
    }
    send(Kind::Accept, CtrlAccept);
}

void reset_protocol() {
    src.tx_id = 0;
    src.rx_id = -1;
    src.queue.clear();
    src.busy = false;
    stop(src.crc_timer);
}

void on_soft_reset_received() {
    src.stats.soft_resets_received++;
    note("soft reset received");
    stop(src.response_timer);
    stop(src.caps_timer);
    reset_protocol();
    send(Kind::AcceptSoftReset, CtrlAccept);
}

void on_message(uint8_t ordset, const uint8_t* data, size_t size, void*) {
    if(ordset != UCPD_MODEL_ORDSET_SOP || size < 2 || !src.attached || !config.pd) {
        return;
    }
    const uint16_t h = (uint16_t)(data[0] | data[1] << 8);
    const uint8_t type = h & 0x1F;
    const uint8_t count = (h >> 12) & 7;
    const uint8_t id = (h >> 9) & 7;
    if(count == 0 && type == CtrlGoodCrc) {
        on_goodcrc(id);
        return;
    }
    if(config.no_goodcrc) {
        // As if the message had arrived damaged: no acknowledgement, no reaction.
        note("message %u not acknowledged", type);
        return;
    }
    // The acknowledgement goes out at once, ahead of anything the source has queued.
    src.stats.goodcrc_sent++;
    const uint16_t ack = header(CtrlGoodCrc, 0, id);
    const uint8_t ack_bytes[2] = {(uint8_t)ack, (uint8_t)(ack >> 8)};
    ucpd_model_far_send(UCPD_MODEL_ORDSET_SOP, ack_bytes, 2, false);
    if(count == 0 && type == CtrlSoftReset) {
        on_soft_reset_received();
        return;
    }
    if((int)id == src.rx_id) {
        note("repeated message %u ignored", id);
        return;
    }
    src.rx_id = id;
    if(size < 2 + 4u * count) {
        note("short message");
        return;
    }
    auto object = [&](int i) {
        const uint8_t* p = data + 2 + 4 * i;
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    };
    if(count == 0) {
        switch(type) {
            case CtrlAccept:
                if(src.awaiting_soft_reset_accept) {
                    src.awaiting_soft_reset_accept = false;
                    stop(src.response_timer);
                    note("soft reset accepted");
                    src.state = State::Starting;
                    send(Kind::Caps, DataSourceCaps);
                }
                break;
            case CtrlReject:
                src.stats.rejects_received++;
                note("reject received");
                break;
            case CtrlNotSupported:
                src.stats.not_supported_received++;
                note("not supported received");
                if(src.awaiting_soft_reset_accept) {
                    src.awaiting_soft_reset_accept = false;
                    stop(src.response_timer);
                    note("soft reset not accepted, hard reset");
                    begin_hard_reset(true);
                }
                break;
            case CtrlGetSourceCap:
                src.state = State::Starting;
                send(Kind::Caps, DataSourceCaps);
                break;
            default:
                note("control message %u", type);
                break;
        }
        return;
    }
    switch(type) {
        case DataRequest:
            on_request(object(0));
            break;
        case DataSinkCaps:
            src.sink_caps.clear();
            for(int i = 0; i < count; i++) {
                src.sink_caps.push_back(object(i));
            }
            note("sink capabilities (%u)", count);
            break;
        default:
            note("data message %u", type);
            break;
    }
}

void stop_all_timers() {
    stop(src.crc_timer);
    stop(src.caps_timer);
    stop(src.response_timer);
    stop(src.transition_timer);
    stop(src.pps_timer);
    stop(src.vbus_timer);
    stop(src.start_timer);
}

void schedule_first_caps() {
    if(!config.pd) {
        return;
    }
    src.state = State::Starting;
    src.caps_count = 0;
    start(src.start_timer, t_first_caps, [](void* c) {
        fired(c);
        send(Kind::Caps, DataSourceCaps);
    });
}

void begin_hard_reset(bool send_it) {
    stop_all_timers();
    reset_protocol();
    ucpd_model_far_flush();
    src.awaiting_soft_reset_accept = false;
    if(send_it) {
        src.stats.hard_resets_sent++;
        ucpd_model_far_hard_reset();
    }
    src.contract = UsbPdSourceContract{};
    src.state = State::HardReset;
    note("hard reset %s", send_it ? "sent" : "received");
    start(src.vbus_timer, t_ps_hard_reset, [](void* c) {
        fired(c);
        set_vbus(0);
        start(src.vbus_timer, t_src_recover, [](void* c2) {
            fired(c2);
            set_vbus(5000);
            schedule_first_caps();
        });
    });
}

void on_hard_reset(void*) {
    if(!src.attached || !config.pd) {
        return;
    }
    src.stats.hard_resets_received++;
    begin_hard_reset(false);
}

const UcpdModelFarEnd far_end = {on_message, on_hard_reset};

void attach(bool at_power_on) {
    src.attached = true;
    src.state = State::Starting;
    ucpd_model_attach_far_end(&far_end, nullptr);
    ucpd_model_far_set_cc(config.cc_line, config.rp_level);
    note("attached");
    if(at_power_on) {
        set_vbus(5000);
        schedule_first_caps();
        return;
    }
    start(src.vbus_timer, t_vbus_on, [](void* c) {
        fired(c);
        set_vbus(5000);
        schedule_first_caps();
    });
}

bool parse_number(const char*& p, double* value) {
    char* end = nullptr;
    *value = strtod(p, &end);
    if(end == p || !std::isfinite(*value) || *value < 0) {
        return false;
    }
    p = end;
    return true;
}

bool parse_object(const std::string& text, UsbPdSourceObject* object) {
    const char* p = text.c_str();
    double a = 0, b = 0, amps = 0;
    if(!parse_number(p, &a)) {
        return false;
    }
    bool fixed = true;
    if(*p == '-') {
        p++;
        fixed = false;
        if(!parse_number(p, &b)) {
            return false;
        }
    }
    if(*p++ != 'V' || !parse_number(p, &amps) || *p++ != 'A' || *p) {
        return false;
    }
    object->fixed = fixed;
    object->min_mv = (uint32_t)std::lround(a * 1000);
    object->max_mv = (uint32_t)std::lround((fixed ? a : b) * 1000);
    object->max_ma = (uint32_t)std::lround(amps * 1000);
    return true;
}

} // namespace

UsbPdSourceConfig* usb_pd_source_config(void) {
    return &config;
}

void usb_pd_source_config_reset(void) {
    config = defaults();
}

bool usb_pd_source_parse(const char* text, UsbPdSourceConfig* out, std::string* error) {
    UsbPdSourceConfig c = defaults();
    const std::string t = text ? text : "";
    if(t == "none") {
        c.attached = false;
        *out = c;
        return true;
    }
    c.attached = true;
    if(t == "default" || t == "1.5A" || t == "3A") {
        c.pd = false;
        c.rp_level = t == "default" ? 1 : t == "1.5A" ? 2 : 3;
        c.objects.clear();
        *out = c;
        return true;
    }
    const size_t colon = t.find(':');
    const std::string kind = t.substr(0, colon);
    if((kind != "pd" && kind != "pd2") || colon == std::string::npos) {
        *error = "a source is none, default, 1.5A, 3A, pd:OBJECTS or pd2:OBJECTS";
        return false;
    }
    c.revision = kind == "pd2" ? 2 : 3;
    c.objects.clear();
    std::string list = t.substr(colon + 1);
    if(list.rfind("flip,", 0) == 0) {
        c.cc_line = 2;
        list = list.substr(5);
    }
    size_t start = 0;
    while(start <= list.size()) {
        size_t end = list.find(',', start);
        if(end == std::string::npos) {
            end = list.size();
        }
        UsbPdSourceObject o{};
        const std::string item = list.substr(start, end - start);
        if(!parse_object(item, &o)) {
            *error = "object \"" + item + "\" is neither VOLTSVAMPSA nor MIN-MAXVAMPSA";
            return false;
        }
        const bool fits = o.fixed ? o.min_mv % 50 == 0 && o.min_mv <= 1023 * 50 && o.max_ma % 10 == 0 &&
                                        o.max_ma <= 1023 * 10
                                  : o.min_mv % 100 == 0 && o.max_mv % 100 == 0 && o.min_mv < o.max_mv &&
                                        o.max_mv <= 255 * 100 && o.max_ma % 50 == 0 && o.max_ma <= 127 * 50;
        if(!fits) {
            *error = "object \"" + item +
                     "\" does not fit its fields (fixed: 50 mV and 10 mA steps; "
                     "programmable: 100 mV and 50 mA steps)";
            return false;
        }
        if(!o.fixed && c.revision < 3) {
            *error = "programmable supplies need PD revision 3.0";
            return false;
        }
        c.objects.push_back(o);
        start = end + 1;
    }
    if(c.objects.size() > USB_PD_SOURCE_MAX_OBJECTS) {
        *error = "at most 7 objects";
        return false;
    }
    if(!c.objects[0].fixed || c.objects[0].min_mv != 5000) {
        *error = "the first object is the fixed 5 V supply";
        return false;
    }
    *out = c;
    return true;
}

void usb_pd_source_power_on(void) {
    void (*listener)(void*) = src.listener;
    void* listener_context = src.listener_context;
    src = Source{};
    src.listener = listener;
    src.listener_context = listener_context;
    ucpd_model_attach_far_end(&far_end, nullptr);
    ucpd_model_far_set_cc(0, 0);
    if(config.attached) {
        attach(true);
    }
}

void usb_pd_source_attach(void) {
    if(!src.attached) {
        attach(false);
    }
}

void usb_pd_source_detach(void) {
    if(!src.attached) {
        return;
    }
    stop_all_timers();
    reset_protocol();
    ucpd_model_far_flush();
    src.attached = false;
    src.state = State::Detached;
    src.contract = UsbPdSourceContract{};
    src.awaiting_soft_reset_accept = false;
    ucpd_model_far_set_cc(0, 0);
    note("detached");
    set_vbus(0);
}

bool usb_pd_source_is_attached(void) {
    return src.attached;
}

uint32_t usb_pd_source_vbus_mv(void) {
    return src.vbus_mv;
}

uint32_t usb_pd_source_current_limit_ma(void) {
    if(!src.attached || src.vbus_mv == 0) {
        return 0;
    }
    if(src.contract.explicit_contract) {
        return src.contract.current_ma;
    }
    return config.rp_level == 3 ? 3000 : config.rp_level == 2 ? 1500 : 500;
}

void usb_pd_source_set_vbus_listener(void (*listener)(void* context), void* context) {
    src.listener = listener;
    src.listener_context = context;
}

void usb_pd_source_send_hard_reset(void) {
    if(src.attached && config.pd) {
        begin_hard_reset(true);
    }
}

void usb_pd_source_send_soft_reset(void) {
    if(!src.attached || !config.pd) {
        return;
    }
    src.stats.soft_resets_sent++;
    note("soft reset sent");
    reset_protocol();
    src.queue.push_back(Outgoing{Kind::SoftReset, CtrlSoftReset, {}});
    start_next();
}

void usb_pd_source_send_get_sink_cap(void) {
    if(src.attached && config.pd) {
        send(Kind::GetSinkCap, CtrlGetSinkCap);
    }
}

void usb_pd_source_send_raw(const uint8_t* data, size_t size, bool corrupt) {
    ucpd_model_far_send(UCPD_MODEL_ORDSET_SOP, data, size, corrupt);
}

UsbPdSourceContract usb_pd_source_contract(void) {
    return src.contract;
}

void usb_pd_source_get_stats(UsbPdSourceStats* stats) {
    if(stats) {
        *stats = src.stats;
    }
}

std::vector<uint32_t> usb_pd_source_sink_capabilities(void) {
    return src.sink_caps;
}

std::vector<uint32_t> usb_pd_source_requests(void) {
    return src.requests;
}

std::string usb_pd_source_journal(void) {
    return src.journal;
}
