#include "ssd1320_model.h"

#include "gpio_model.h"
#include "host_kernel.h"
#include "spi_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct Controller {
    bool clock_running = false;
    Ssd1320ModelState s{};
    uint8_t ram[160][160];
    std::vector<uint8_t> pending; // command being collected
    size_t expected = 0;
    std::vector<std::vector<uint8_t>> commands;
    uint64_t data_bytes = 0;
    uint64_t data_transfers = 0;
    uint32_t unknown = 0;
    uint64_t syncs = 0;
    std::vector<std::string> violations;
    // Sent since reset: the settings display on needs.
    bool sent_mux = false;
    bool sent_offset = false;
    bool sent_remap = false;
    bool wrapped = false; // data passed the window's end since the window was set
};

Controller ctl;
Ssd1320ModelWiring wiring{};
void (*observer)(void*) = nullptr;
void* observer_context = nullptr;

void tell_observer() {
    if(observer) {
        observer(observer_context);
    }
}

void on_supply(int, int, bool, void*) {
    tell_observer();
}

void on_frame_start(void*);

void violation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void violation(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ctl.violations.push_back(text);
    fprintf(stderr, "ssd1320: %s\n", text);
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for(uint8_t v : bytes) {
        snprintf(b, sizeof(b), out.empty() ? "%02X" : " %02X", v);
        out += b;
    }
    return out;
}

bool in_reset() {
    return kern_time_ns() < SSD1320_MODEL_RESET_NS;
}

void reset_state() {
    Ssd1320ModelState& s = ctl.s;
    s = Ssd1320ModelState{};
    s.contrast = 0x7F;
    s.mux = 159;
    s.col_end = 79;
    s.row_end = 159;
    for(int i = 1; i < 16; i++) {
        s.grey_table[i] = (uint8_t)(i * 4); // the linear table
    }
    // Noise in the RAM after power-up.
    uint32_t x = 0x12345678u;
    for(auto& row : ctl.ram) {
        for(auto& p : row) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            p = (uint8_t)(x & 0x0F);
        }
    }
}

// Parameters that follow each command byte of the controller.
int parameter_count(uint8_t c) {
    switch(c) {
        case 0x20: // memory addressing mode
        case 0x25: // portrait addressing
        case 0x81: // contrast
        case 0xA2: // display start line
        case 0xA8: // multiplex ratio
        case 0xAD: // IREF selection
        case 0xBC: // pre-charge voltage
        case 0xD3: // display offset
        case 0xD5: // clock divider / oscillator
        case 0xD9: // phase lengths
        case 0xDA: // SEG pins hardware configuration
        case 0xDB: // VCOMH deselect level
        case 0xFD: // command lock
            return 1;
        case 0x21: // column address
        case 0x22: // row address
            return 2;
        case 0xD8: // display enhancement
            return 3;
        case 0xBE: // grey-scale table, levels 1 to 15
            return 15;
        case 0xA0:
        case 0xA1: // segment remap
        case 0xA4:
        case 0xA5: // entire display from RAM / on
        case 0xA6:
        case 0xA7: // normal / inverse
        case 0xAE:
        case 0xAF: // display off / on
        case 0xBF: // linear grey-scale table
        case 0xC0:
        case 0xC8: // COM scan direction
        case 0xE3: // no operation
            return 0;
        default:
            return -1;
    }
}

// A window command's addresses: inside the RAM, start not after end.
bool window_fits(const std::vector<uint8_t>& c, uint8_t last) {
    if(c[1] > last || c[2] > last || c[1] > c[2]) {
        violation("window %s outside the RAM (0-%u) or backwards", hex_bytes(c).c_str(), last);
        return false;
    }
    return true;
}

// Whether the controller takes the command in its present state.
bool accepted(const std::vector<uint8_t>& c) {
    const Ssd1320ModelState& s = ctl.s;
    if(s.locked && c[0] != 0xFD) {
        violation("command %s while the command lock is set: ignored", hex_bytes(c).c_str());
        return false;
    }
    if(c[0] == 0xAF) {
        if(!ssd1320_model_panel_supply()) {
            violation("display on (AF) without the panel supply");
        }
        if(!ctl.sent_mux || !ctl.sent_offset || !ctl.sent_remap) {
            violation("display on (AF) before the configuration:%s%s%s not sent since reset",
                      ctl.sent_mux ? "" : " multiplex ratio", ctl.sent_offset ? "" : " display offset",
                      ctl.sent_remap ? "" : " segment remap");
        }
    }
    if(c[0] == 0x21) {
        return window_fits(c, 79);
    }
    if(c[0] == 0x22) {
        return window_fits(c, 159);
    }
    return true;
}

void apply(const std::vector<uint8_t>& c) {
    Ssd1320ModelState& s = ctl.s;
    if(!accepted(c)) {
        return;
    }
    ctl.commands.push_back(c);
    switch(c[0]) {
        case 0xFD:
            s.locked = (c[1] & 0x04) != 0;
            break;
        case 0x20:
            s.addressing = c[1] & 0x01;
            break;
        case 0x21:
            s.col_start = c[1];
            s.col_end = c[2];
            s.col = s.col_start;
            ctl.wrapped = false;
            break;
        case 0x22:
            s.row_start = c[1];
            s.row_end = c[2];
            s.row = s.row_start;
            ctl.wrapped = false;
            break;
        case 0x81:
            s.contrast = c[1];
            break;
        case 0xA0:
        case 0xA1:
            s.segment_remap = c[0] == 0xA1;
            ctl.sent_remap = true;
            break;
        case 0xA2:
            s.start_line = (uint8_t)(c[1] % 160);
            break;
        case 0xA4:
        case 0xA5:
            s.entire_on = c[0] == 0xA5;
            break;
        case 0xA6:
        case 0xA7:
            s.inverse = c[0] == 0xA7;
            break;
        case 0xA8:
            s.mux = (uint8_t)(c[1] > 159 ? 159 : c[1]);
            ctl.sent_mux = true;
            break;
        case 0xAE:
        case 0xAF:
            s.display_on = c[0] == 0xAF;
            break;
        case 0xBE:
            for(int i = 0; i < 15; i++) {
                s.grey_table[i + 1] = c[(size_t)i + 1];
            }
            break;
        case 0xBF:
            for(int i = 1; i < 16; i++) {
                s.grey_table[i] = (uint8_t)(i * 4);
            }
            break;
        case 0xC0:
        case 0xC8:
            s.com_remap = c[0] == 0xC8;
            break;
        case 0xD3:
            s.offset = (uint8_t)(c[1] % 160);
            ctl.sent_offset = true;
            break;
        default:
            break; // analogue and timing settings: no effect on the picture
    }
}

void write_data(uint8_t byte) {
    Ssd1320ModelState& s = ctl.s;
    ctl.data_bytes++;
    if(s.locked) {
        violation("RAM data while the command lock is set: ignored");
        return;
    }
    if(s.row == s.row_end && s.col == s.col_end && !ctl.wrapped) {
        // This byte fills the window's last place; one more starts over at the window's start.
        ctl.wrapped = true;
    } else if(ctl.wrapped && s.row == s.row_start && s.col == s.col_start) {
        violation("RAM data past the end of the window (columns %u-%u, rows %u-%u): it wraps to the start",
                  s.col_start, s.col_end, s.row_start, s.row_end);
        ctl.wrapped = false;
    }
    ctl.ram[s.row][2 * s.col] = byte & 0x0F;
    ctl.ram[s.row][2 * s.col + 1] = byte >> 4;
    if(s.addressing == 0) {
        if(s.col >= s.col_end) {
            s.col = s.col_start;
            s.row = s.row >= s.row_end ? s.row_start : (uint8_t)(s.row + 1);
        } else {
            s.col++;
        }
    } else {
        if(s.row >= s.row_end) {
            s.row = s.row_start;
            s.col = s.col >= s.col_end ? s.col_start : (uint8_t)(s.col + 1);
        } else {
            s.row++;
        }
    }
}

void on_spi(const uint8_t* data, size_t size, uint64_t start_ns, void* context) {
    (void)start_ns;
    (void)context;
    if(!ctl.clock_running) {
        ctl.clock_running = true;
        kern_event_schedule(kern_time_ns() + SSD1320_MODEL_FRAME_NS, 0, on_frame_start, nullptr);
    }
    const bool is_data = gpio_model_read(wiring.dc.port, wiring.dc.pin);
    if(in_reset()) {
        violation("%s of %zu bytes before the reset release: ignored",
                  is_data ? "data" : "a command transfer", size);
        return;
    }
    if(is_data) {
        ctl.data_transfers++;
        if(!ctl.pending.empty()) {
            violation("data while command %s waits for %zu more parameters", hex_bytes(ctl.pending).c_str(),
                      ctl.expected + 1 - ctl.pending.size());
        }
    }
    for(size_t i = 0; i < size; i++) {
        const uint8_t b = data[i];
        if(is_data) {
            write_data(b);
            continue;
        }
        if(ctl.pending.empty()) {
            const int n = parameter_count(b);
            if(n < 0) {
                ctl.unknown++;
                violation("unknown command byte %02X: skipped", b);
                continue;
            }
            ctl.pending.push_back(b);
            ctl.expected = (size_t)n;
        } else {
            ctl.pending.push_back(b);
        }
        if(ctl.pending.size() == ctl.expected + 1) {
            apply(ctl.pending);
            ctl.pending.clear();
        }
    }
    if(!is_data && !ctl.pending.empty()) {
        violation("the transfer ended with command %s waiting for %zu more parameters",
                  hex_bytes(ctl.pending).c_str(), ctl.expected + 1 - ctl.pending.size());
    }
    tell_observer();
}

void on_frame_end(void*) {
    gpio_model_drive(wiring.frame_sync.port, wiring.frame_sync.pin, GpioModelDriveLow);
}

void on_frame_start(void*) {
    ctl.syncs++;
    gpio_model_drive(wiring.frame_sync.port, wiring.frame_sync.pin, GpioModelDriveHigh);
    const uint64_t now = kern_time_ns();
    kern_event_schedule(now + SSD1320_MODEL_FR_PULSE_NS, 0, on_frame_end, nullptr);
    kern_event_schedule(now + SSD1320_MODEL_FRAME_NS, 0, on_frame_start, nullptr);
}

} // namespace

void ssd1320_model_power_on(const Ssd1320ModelWiring* board) {
    wiring = *board;
    ctl = Controller{};
    reset_state();
    spi_model_set_sink(wiring.spi, on_spi, nullptr);
    gpio_model_watch(wiring.vcc_enable.port, wiring.vcc_enable.pin, on_supply, nullptr);
    gpio_model_drive(wiring.frame_sync.port, wiring.frame_sync.pin, GpioModelDriveLow);
}

const Ssd1320ModelState* ssd1320_model_state(void) {
    return &ctl.s;
}

bool ssd1320_model_panel_supply(void) {
    return gpio_model_read(wiring.vcc_enable.port, wiring.vcc_enable.pin);
}

uint8_t ssd1320_model_ram(int x, int y) {
    return ctl.ram[y][x];
}

const std::vector<std::vector<uint8_t>>& ssd1320_model_commands(void) {
    return ctl.commands;
}

uint64_t ssd1320_model_data_bytes(void) {
    return ctl.data_bytes;
}

uint64_t ssd1320_model_data_transfers(void) {
    return ctl.data_transfers;
}

uint32_t ssd1320_model_unknown_commands(void) {
    return ctl.unknown;
}

const std::vector<std::string>& ssd1320_model_violations(void) {
    return ctl.violations;
}

uint64_t ssd1320_model_frame_syncs(void) {
    return ctl.syncs;
}

void ssd1320_model_set_observer(void (*fn)(void* context), void* context) {
    observer = fn;
    observer_context = context;
}
