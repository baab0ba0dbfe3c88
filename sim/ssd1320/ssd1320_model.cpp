#include "ssd1320_model.h"

#include "gpio_model.h"
#include "host_kernel.h"
#include "png_image.h"
#include "spi_model.h"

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

void apply(const std::vector<uint8_t>& c) {
    Ssd1320ModelState& s = ctl.s;
    ctl.commands.push_back(c);
    if(s.locked && !(c[0] == 0xFD)) {
        return;
    }
    switch(c[0]) {
        case 0xFD:
            s.locked = (c[1] & 0x04) != 0;
            break;
        case 0x20:
            s.addressing = c[1] & 0x01;
            break;
        case 0x21:
            s.col_start = (uint8_t)(c[1] % 80);
            s.col_end = (uint8_t)(c[2] % 80);
            s.col = s.col_start;
            break;
        case 0x22:
            s.row_start = (uint8_t)(c[1] % 160);
            s.row_end = (uint8_t)(c[2] % 160);
            s.row = s.row_start;
            break;
        case 0x81:
            s.contrast = c[1];
            break;
        case 0xA0:
        case 0xA1:
            s.segment_remap = c[0] == 0xA1;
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
            break;
        default:
            break; // analogue and timing settings: no effect on the picture
    }
}

void write_data(uint8_t byte) {
    Ssd1320ModelState& s = ctl.s;
    ctl.data_bytes++;
    if(s.locked) {
        return;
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
    if(is_data) {
        ctl.data_transfers++;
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

namespace {

// The level at (x, y) of the glass while the panel is lit.
uint8_t lit_grey4(int x, int y) {
    const Ssd1320ModelState& s = ctl.s;
    const int com = s.com_remap ? 159 - (40 + y) : 40 + y;
    const int line = (com + s.offset) % 160;
    if(line > s.mux) {
        return 0;
    }
    const int row = (line + s.start_line) % 160;
    const int seg = 159 - x;
    const int column = s.segment_remap ? 159 - seg : seg;
    uint8_t g = ctl.ram[row][column];
    if(s.entire_on) {
        g = 15;
    }
    if(s.inverse) {
        g = (uint8_t)(15 - g);
    }
    return g;
}

} // namespace

uint8_t ssd1320_model_grey4(int x, int y) {
    if(!ssd1320_model_panel_supply() || !ctl.s.display_on || x < 0 || x >= SSD1320_MODEL_WIDTH || y < 0 ||
       y >= SSD1320_MODEL_HEIGHT) {
        return 0;
    }
    return lit_grey4(x, y);
}

std::vector<uint8_t> ssd1320_model_picture(void) {
    std::vector<uint8_t> out(SSD1320_MODEL_WIDTH * SSD1320_MODEL_HEIGHT, 0);
    if(!ssd1320_model_panel_supply() || !ctl.s.display_on) {
        return out;
    }
    const unsigned top = ctl.s.grey_table[15] ? ctl.s.grey_table[15] : 1;
    for(int y = 0; y < SSD1320_MODEL_HEIGHT; y++) {
        for(int x = 0; x < SSD1320_MODEL_WIDTH; x++) {
            const unsigned v = (ctl.s.grey_table[lit_grey4(x, y)] * 255u + top / 2) / top;
            out[(size_t)(y * SSD1320_MODEL_WIDTH + x)] = (uint8_t)(v > 255 ? 255 : v);
        }
    }
    return out;
}

bool ssd1320_model_write_png(const std::string& path, unsigned scale) {
    if(scale == 0) {
        scale = 1;
    }
    const std::vector<uint8_t> grey = ssd1320_model_picture();
    PngImage img;
    img.width = SSD1320_MODEL_WIDTH * scale;
    img.height = SSD1320_MODEL_HEIGHT * scale;
    img.channels = 1;
    img.data.resize((size_t)img.width * img.height);
    for(uint32_t y = 0; y < img.height; y++) {
        for(uint32_t x = 0; x < img.width; x++) {
            img.data[(size_t)y * img.width + x] = grey[(y / scale) * SSD1320_MODEL_WIDTH + x / scale];
        }
    }
    return png_image_write(path, img);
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

uint64_t ssd1320_model_frame_syncs(void) {
    return ctl.syncs;
}

void ssd1320_model_set_observer(void (*fn)(void* context), void* context) {
    observer = fn;
    observer_context = context;
}
