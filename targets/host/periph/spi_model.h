#pragma once
// The chip's SPI ports and its octal-SPI port as serial transmitters on the virtual clock: a transfer takes
// its bits at the configured clock and reaches the part on the far end (a sink) when it starts, together
// with its start time; the port is busy until the last bit has gone. The octal-SPI port in dual mode sends
// two bits per clock (line 1 the odd bit of each pair, line 0 the even one, most significant pair first).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum {
    SpiModelPortSpi1 = 0, // back display
    SpiModelPortSpi2 = 1, // front display's scan shift register
    SpiModelPortSpi3 = 2,
    SpiModelPortOctospi1 = 3, // front display's LED drivers, dual mode
    SpiModelPortCount = 4,
} SpiModelPort;

typedef void (*SpiModelSink)(const uint8_t* data, size_t size, uint64_t start_ns, void* context);

void spi_model_reset_all(void);
// Clock of the serial line in Hz and bits per clock (1 for SPI, 2 for dual-line octal SPI).
void spi_model_configure(SpiModelPort port, uint32_t clock_hz, unsigned bits_per_clock);
void spi_model_enable(SpiModelPort port, bool enabled);
bool spi_model_is_enabled(SpiModelPort port);
uint32_t spi_model_clock_hz(SpiModelPort port);
// Starts a transfer at the current time (or when the port is free); returns when its last bit is out.
// A disabled port sends nothing and returns the current time.
uint64_t spi_model_transmit(SpiModelPort port, const uint8_t* data, size_t size);
uint64_t spi_model_idle_time(SpiModelPort port);
void spi_model_set_sink(SpiModelPort port, SpiModelSink sink, void* context);
// Transfers that started while a previous one was still going out (a misuse the models count).
uint32_t spi_model_overlaps(SpiModelPort port);
