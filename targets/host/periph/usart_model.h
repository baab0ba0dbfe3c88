#pragma once
// The chip's U(S)ART ports on the virtual clock.
//
// Transmitter: a character takes (start + word + stop) bit times at the configured rate (10 for 8N1), eight
// characters wait in the transmit FIFO behind the one in the shift register, and a character reaches the
// console sink only when its stop bit has gone out. Characters still in the FIFO when the run ends are lost.
//
// Receiver: whatever is connected to the port's pins hands over the frames it sends as waveforms; the port
// samples them at its own rate (see uart_line.h), so that two sides at different rates see garbage with
// framing and noise errors. Received characters go into an eight-character receive FIFO; a character that
// finds the FIFO full is lost and raises the overrun flag. Framing, noise and parity errors and overruns
// set their flags until they are cleared. Automatic rate detection measures the next character and sets
// the divider from it, or flags a detection error when the character does not have the awaited shape.
//
// Interrupts: with the receive interrupt enabled, a pending character (and an overrun) raises the port's
// interrupt; with the error interrupt enabled, a framing or noise error or an overrun; with the parity
// interrupt enabled, a parity error. The line stays raised while its condition holds: a handler that does
// not read or clear what raised it is entered again.
//
// What is soldered to a port's pins (a model of the part on the other end, or a bridge to a real serial
// line) is connected once and stays connected across power-ons; it is told of each power-on.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define USART_MODEL_PORTS 6
#define USART_MODEL_TX_FIFO 8
#define USART_MODEL_RX_FIFO 8

#define USART_MODEL_PARITY_NONE 0
#define USART_MODEL_PARITY_EVEN 1
#define USART_MODEL_PARITY_ODD 2

// Automatic rate detection methods, as the peripheral numbers them.
#define USART_MODEL_AUTOBAUD_START_BIT 0
#define USART_MODEL_AUTOBAUD_FALLING_EDGE 1
#define USART_MODEL_AUTOBAUD_0X7F 2
#define USART_MODEL_AUTOBAUD_0X55 3

// Status flags.
#define USART_MODEL_FLAG_RXNE 0x01u // a received character is waiting
#define USART_MODEL_FLAG_FE 0x02u   // framing error
#define USART_MODEL_FLAG_NE 0x04u   // noise error
#define USART_MODEL_FLAG_PE 0x08u   // parity error
#define USART_MODEL_FLAG_ORE 0x10u  // overrun
#define USART_MODEL_FLAG_ABRF 0x20u // automatic rate detection done
#define USART_MODEL_FLAG_ABRE 0x40u // automatic rate detection failed
#define USART_MODEL_FLAG_ERRORS                                                                              \
    (USART_MODEL_FLAG_FE | USART_MODEL_FLAG_NE | USART_MODEL_FLAG_PE | USART_MODEL_FLAG_ORE)

// Interrupt enables.
#define USART_MODEL_IRQ_RX 0x01u     // received character or overrun
#define USART_MODEL_IRQ_ERROR 0x02u  // framing, noise, overrun
#define USART_MODEL_IRQ_PARITY 0x04u // parity error

typedef struct UsartModel UsartModel;

// One character on a line: its start bit begins at `start_ps`, each bit lasts `bit_ps`; `word` holds
// `word_bits` bits (the parity bit on top when parity is on), followed by `stop_half_bits` half stop bits.
typedef struct {
    uint64_t start_ps;
    uint64_t bit_ps;
    uint16_t word;
    uint8_t word_bits;
    uint8_t parity;
    uint8_t stop_half_bits;
} UsartModelFrame;

// Receives each byte when it has left the transmitter, with the virtual time of its stop bit.
typedef void (*UsartModelWireSink)(uint8_t byte, uint64_t time_ns, void* context);

// What is connected to a port's pins. All members optional.
typedef struct {
    // A character the port has written: it starts on the line at frame->start_ps (now or a little later).
    void (*tx_frame)(const UsartModelFrame* frame, void* context);
    // The device powered on.
    void (*power_on)(void* context);
    // The port's rate changed (bridges to real lines follow it).
    void (*rate_changed)(uint32_t baud_rate, void* context);
} UsartModelPeer;

typedef void (*UsartModelIrqHandler)(void* context);

UsartModel* usart_model_get(int index);
int usart_model_index(const UsartModel* usart);
// Every port back to its reset state (connections stay, and are told of the power-on).
void usart_model_reset_all(void);
void usart_model_set_enabled(UsartModel* usart, bool enabled);
bool usart_model_is_enabled(UsartModel* usart);
void usart_model_set_directions(UsartModel* usart, bool transmitter, bool receiver);
// Runs the port at exactly this rate.
void usart_model_set_baud_rate(UsartModel* usart, uint32_t baud_rate);
// Runs the port from a kernel clock through a divider, oversampling by 16 or (with `over8`) by 8.
void usart_model_set_divider(UsartModel* usart, uint32_t clock_hz, uint32_t divider, bool over8);
uint32_t usart_model_get_baud_rate(UsartModel* usart);
void usart_model_set_format(UsartModel* usart, uint8_t word_bits, uint8_t parity, uint8_t stop_half_bits);
void usart_model_set_flow_control(UsartModel* usart, bool rts, bool cts);
bool usart_model_get_rts(UsartModel* usart);
bool usart_model_get_cts(UsartModel* usart);

// Transmitter.
// Whether the transmit FIFO can take a byte now.
bool usart_model_tx_not_full(UsartModel* usart);
// The virtual time at which the FIFO will have room again.
uint64_t usart_model_tx_room_time(UsartModel* usart);
// The virtual time at which the last byte written has left the wire.
uint64_t usart_model_tx_idle_time(UsartModel* usart);
void usart_model_tx_write(UsartModel* usart, uint8_t byte);
void usart_model_set_wire_sink(UsartModel* usart, UsartModelWireSink sink, void* context);

// Receiver.
bool usart_model_rx_not_empty(UsartModel* usart);
// Takes the oldest received word (0 when none).
uint16_t usart_model_rx_read(UsartModel* usart);
void usart_model_rx_flush(UsartModel* usart);
uint32_t usart_model_get_flags(UsartModel* usart);
void usart_model_clear_flags(UsartModel* usart, uint32_t flags);
// Arms automatic rate detection with one of the four methods; USART_MODEL_FLAG_ABRF or _ABRE tells the
// outcome. A detection that succeeds sets the divider from the measured bit time.
void usart_model_autobaud_start(UsartModel* usart, uint8_t mode);
// Characters the receiver lost since power-on because its FIFO was full.
uint32_t usart_model_rx_overruns(UsartModel* usart);

// Interrupts.
int usart_model_irq_number(int index);
void usart_model_set_irq_handler(UsartModel* usart, UsartModelIrqHandler handler, void* context);
void usart_model_set_irq_enable(UsartModel* usart, uint32_t enables);
uint32_t usart_model_get_irq_enable(UsartModel* usart);

// The far end.
void usart_model_connect(UsartModel* usart, const UsartModelPeer* peer, void* context);
// A probe of what the port transmits, whatever is on the far end: each byte as it is written, with the
// virtual time at which its stop bit will have gone out. Stays across power-ons, as a connection does;
// null takes it off.
typedef void (*UsartModelTxProbe)(uint8_t byte, uint64_t end_ns, void* context);
void usart_model_set_tx_probe(UsartModel* usart, UsartModelTxProbe probe, void* context);
// A character the far end sends to the port (frames of one far end never overlap).
void usart_model_rx_frame(UsartModel* usart, const UsartModelFrame* frame);
// A byte from a far end without line timing of its own (a pseudo-terminal): a well-formed character at the
// port's own rate and format, starting now.
void usart_model_rx_inject(UsartModel* usart, uint8_t byte);
// Bit time in picoseconds of a rate.
uint64_t usart_model_bit_ps(uint32_t baud_rate);
