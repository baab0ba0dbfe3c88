/*
 * Drives the serial ports through the USART model: setup, polled transmit and receive, and receive
 * by interrupt. Initialising a port allocates its state and stores it in serial_state under the
 * handle's id; nearly every other call looks it up there and crashes if the port is not open.
 * Transmission feeds the FIFO byte by byte against a deadline. For interrupt reception, the
 * handler turns status flags into events and passes them to the registered callback, which fetches
 * the data itself. Deinitialising silences the port before its state is freed.
 */
#include "zeli_hal_serial.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "host_kernel.h"
#include "usart_model.h"

// The kernel clock of the ports.
#define SERIAL_KERNEL_CLOCK_HZ 160000000u
// How long one poll of a peripheral flag costs while waiting for the automatic rate detection.
#define SERIAL_AUTOBAUD_POLL_NS 50000u

// The pins of each port, by role; absent ones empty.
typedef struct {
    const char* tx;
    const char* rx;
    const char* rts;
    const char* cts;
} ZeliHalSerialPins;

typedef struct {
    int peripheral; // index of the chip's U(S)ART
    uint8_t alternate_function;
    ZeliHalSerialPins pins;
} ZeliHalSerialResources;

// Indexed by ZeliHalSerialId, so the rows must keep the order of that enum. Missing RTS and CTS
// pins matter to zeli_hal_serial_set_hw_flow_control, which skips such ports.
static const ZeliHalSerialResources zeli_hal_serial_resources[ZeliHalSerialIdMax] = {
    {0, 7, {"PA9", "PA10", "PA12", "PA11"}},      // Usart1
    {1, 7, {"PA2", "PA3", nullptr, nullptr}},     // Usart2: the co-processor
    {2, 7, {nullptr, nullptr, nullptr, nullptr}}, // Usart3
    {3, 8, {nullptr, nullptr, nullptr, nullptr}}, // Uart4
    {4, 8, {nullptr, nullptr, nullptr, nullptr}}, // Uart5
    {5, 7, {"PG14", "PG9", nullptr, nullptr}},    // Usart6: the log (gpio_log_usart_tx, gpio_log_usart_rx)
};

// State of one open port, alive from init to deinit. The handle is kept as a pointer and given
// back to the receive callback, so the caller's handle must outlive the open port.
typedef struct {
    ZeliHalSerialHandle* handle;
    UsartModel* peripheral;
    ZeliHalSerialRxCallback rx_callback;
    void (*tx_callback)(ZeliHalSerialHandle* handle, void* context); // no transmit interrupt on this board
    void* tx_callback_context;
    void* rx_callback_context;
    int dma_rx_channel; // -1: none (transfers are by the processor)
    int dma_tx_channel;
} ZeliHalSerial;

// A null entry means that the port is closed.
static ZeliHalSerial* serial_state[ZeliHalSerialIdMax];

// Gate for the calls that need an open port: a null handle, an id out of range or a closed port
// crashes here, so callers use the result without testing it.
static ZeliHalSerial* serial_checked(const ZeliHalSerialHandle* handle) {
    if(!handle) {
        zeli_crash("Serial: handle is NULL");
    }
    if(handle->id >= ZeliHalSerialIdMax || !serial_state[handle->id]) {
        zeli_crash("Serial: handle is not initialized");
    }
    return serial_state[handle->id];
}

// Unlike serial_checked this never crashes, so it may be asked about a null handle or a closed
// port.
bool zeli_hal_serial_is_initialized(const ZeliHalSerialHandle* handle) {
    return handle && handle->id < ZeliHalSerialIdMax && serial_state[handle->id];
}

void zeli_hal_serial_init(ZeliHalSerialHandle* handle, uint32_t baud_rate) {
    zeli_check(handle);
    if(handle->id >= ZeliHalSerialIdMax) {
        zeli_crash("Invalid serial id");
    }
    // A port can be opened once only; a second init without a deinit would lose the first state.
    zeli_check(serial_state[handle->id] == nullptr);
    auto* serial = static_cast<ZeliHalSerial*>(memmgr_malloc(sizeof(ZeliHalSerial)));
    serial->handle = handle;
    serial->peripheral = usart_model_get(zeli_hal_serial_resources[handle->id].peripheral);
    serial->dma_rx_channel = -1;
    serial->dma_tx_channel = -1;
    // Must be stored before the calls below that take the handle, since they find the port through
    // serial_checked.
    serial_state[handle->id] = serial;
    // Clock on, TX and RX on their pins, 8N1, the rate, no flow control, FIFOs on, port on.
    usart_model_set_format(serial->peripheral, 8, USART_MODEL_PARITY_NONE, 2);
    usart_model_set_directions(serial->peripheral, true, true);
    usart_model_set_flow_control(serial->peripheral, false, false);
    // The port starts without interrupts; zeli_hal_serial_async_rx_start turns them on.
    usart_model_set_irq_enable(serial->peripheral, 0);
    zeli_hal_serial_set_baud_rate(handle, baud_rate);
    usart_model_set_enabled(serial->peripheral, true);
    zeli_hal_serial_clear(handle, ZeliHalSerialDirectionTxRx);
}

// The port is switched off and its handler removed before the state is freed, because the
// handler's context is that same state. The handle can be initialised again afterwards.
void zeli_hal_serial_deinit(ZeliHalSerialHandle* handle) {
    ZeliHalSerial* serial = serial_checked(handle);
    usart_model_set_enabled(serial->peripheral, false);
    usart_model_set_directions(serial->peripheral, false, false);
    // With its clock stopped the port raises no interrupt.
    usart_model_set_irq_enable(serial->peripheral, 0);
    usart_model_set_irq_handler(serial->peripheral, nullptr, nullptr);
    serial_state[handle->id] = nullptr;
    memmgr_free(serial);
}

// The limits match what the divider search can reach: at 10 baud the prescaler 256 gives 625000 /
// 10 = 62500, which still fits 16 bits. The handle is ignored and may be null.
bool zeli_hal_serial_is_baud_rate_supported(const ZeliHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= 10 && baud_rate <= 20000000;
}

// The divider is rounded to the nearest whole number by adding half the rate first. For 230400
// baud, prescaler 1 gives 694. For 1200 baud, prescalers 1 and 2 give 133333 and 66667, both too
// large, so prescaler 4 is taken with 40000000 / 1200 = 33333.
void zeli_hal_serial_set_baud_rate(ZeliHalSerialHandle* handle, uint32_t baud_rate) {
    ZeliHalSerial* serial = serial_checked(handle);
    zeli_check(zeli_hal_serial_is_baud_rate_supported(handle, baud_rate));
    // Oversampling by 16 (8 above 10 Mbaud) and the smallest prescaler that keeps the divider in 16 bits.
    static const uint32_t prescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
    // At 20 Mbaud the doubled clock gives a divider of 16, where oversampling by 16 would give
    // only 8.
    const bool over8 = baud_rate > 10000000;
    for(uint32_t prescaler : prescalers) {
        const uint32_t clock = SERIAL_KERNEL_CLOCK_HZ / prescaler;
        const uint32_t divider =
            over8 ? (2 * clock + baud_rate / 2) / baud_rate : (clock + baud_rate / 2) / baud_rate;
        if(divider <= 0xFFFF) {
            usart_model_set_divider(serial->peripheral, clock, divider, over8);
            return;
        }
    }
    zeli_crash("Serial: rate out of reach");
}

uint32_t zeli_hal_serial_get_baud_rate(ZeliHalSerialHandle* handle) {
    return usart_model_get_baud_rate(serial_checked(handle)->peripheral);
}

bool zeli_hal_serial_set_auto_baud_rate(ZeliHalSerialHandle* handle, ZeliHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout) {
    ZeliHalSerial* serial = serial_checked(handle);
    zeli_check(mode <= ZeliHalSerialAutoBaudRateMode0x55Frame);
    usart_model_autobaud_start(serial->peripheral, (uint8_t)mode);
    // The timeout is in milliseconds; widening it before the multiplication keeps values of 4295
    // and above from overflowing 32 bits.
    const uint64_t deadline = kern_time_ns() + (uint64_t)timeout * 1000000u;
    for(;;) {
        const uint32_t flags = usart_model_get_flags(serial->peripheral);
        if(flags & USART_MODEL_FLAG_ABRE) {
            return false;
        }
        if((flags & USART_MODEL_FLAG_ABRF) || kern_time_ns() >= deadline) {
            return true;
        }
        // Other threads get a turn between polls, and each poll is charged its cost in time.
        zeli_thread_yield();
        kern_busy_ns(SERIAL_AUTOBAUD_POLL_NS);
    }
}

// Settings out of range crash before anything is changed, because the three values index the
// tables below.
void zeli_hal_serial_set_config(ZeliHalSerialHandle* handle, ZeliHalSerialConfigDataBits data_bits,
                                ZeliHalSerialConfigParity parity, ZeliHalSerialConfigStopBits stop_bits) {
    ZeliHalSerial* serial = serial_checked(handle);
    if(data_bits > ZeliHalSerialConfigDataBits9) {
        zeli_crash("Serial: Invalid data bits");
    }
    if(parity > ZeliHalSerialConfigParityOdd) {
        zeli_crash("Serial: Invalid parity");
    }
    if(stop_bits > ZeliHalSerialConfigStopBits_2) {
        zeli_crash("Serial: Invalid stop bits");
    }
    // The format is changed with the port off, and a port that was already off is left off.
    const bool enabled = usart_model_is_enabled(serial->peripheral);
    if(enabled) {
        zeli_hal_serial_suspend(handle);
    }
    // The word length counts the parity bit, as the peripheral's does.
    static const uint8_t word_bits[] = {7, 8, 9};
    static const uint8_t parities[] = {USART_MODEL_PARITY_NONE, USART_MODEL_PARITY_EVEN,
                                       USART_MODEL_PARITY_ODD};
    // Counted in half bits, so one stop bit is 2, the same value that init passes.
    static const uint8_t stop_half_bits[] = {1, 2, 3, 4};
    usart_model_set_format(serial->peripheral, word_bits[data_bits], parities[parity],
                           stop_half_bits[stop_bits]);
    // Only the parity interrupt follows the new setting; the receive and error enables are carried
    // over as they were.
    uint32_t enables = usart_model_get_irq_enable(serial->peripheral) & ~USART_MODEL_IRQ_PARITY;
    if(parity != ZeliHalSerialConfigParityNone) {
        enables |= USART_MODEL_IRQ_PARITY;
    }
    usart_model_set_irq_enable(serial->peripheral, enables);
    if(enabled) {
        zeli_hal_serial_resume(handle);
    }
}

// The direction is a set of two bits, so ZeliHalSerialDirectionNone turns off both the transmitter
// and the receiver.
void zeli_hal_serial_set_transfer_direction(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction) {
    ZeliHalSerial* serial = serial_checked(handle);
    if(direction > ZeliHalSerialDirectionTxRx) {
        zeli_crash("Serial: Invalid transfer direction");
    }
    usart_model_set_directions(serial->peripheral, direction & ZeliHalSerialDirectionTx,
                               direction & ZeliHalSerialDirectionRx);
}

// A requested line takes effect only if the port has a pin for it. With the table above that is
// Usart1 alone; on the other ports the call changes nothing.
void zeli_hal_serial_set_hw_flow_control(ZeliHalSerialHandle* handle,
                                         ZeliHalSerialHwFlowControl flow_control) {
    ZeliHalSerial* serial = serial_checked(handle);
    const ZeliHalSerialPins& pins = zeli_hal_serial_resources[handle->id].pins;
    const bool rts = (flow_control & ZeliHalSerialHwFlowControlRts) && pins.rts;
    const bool cts = (flow_control & ZeliHalSerialHwFlowControlCts) && pins.cts;
    if(!pins.rts && !pins.cts) {
        return;
    }
    usart_model_set_flow_control(serial->peripheral, rts, cts);
}

// For the receive direction, bytes not yet read are thrown away. With both directions the transmit
// wait comes first, so anything received during it is discarded too.
void zeli_hal_serial_clear(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction) {
    ZeliHalSerial* serial = serial_checked(handle);
    if(direction & ZeliHalSerialDirectionTx) {
        // Waits until everything written has left the transmitter.
        kern_busy_until_ns(usart_model_tx_idle_time(serial->peripheral));
    }
    if(direction & ZeliHalSerialDirectionRx) {
        usart_model_rx_flush(serial->peripheral);
    }
}

// Returns the number of bytes handed to the FIFO, which is less than size if the timeout in
// milliseconds runs out first. A timeout of 0 sends nothing, as the deadline is tested before each
// byte. The last bytes may still be on their way out on return; zeli_hal_serial_clear waits for
// them.
size_t zeli_hal_serial_tx(ZeliHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    ZeliHalSerial* serial = serial_checked(handle);
    zeli_check(buffer);
    zeli_check(size > 0);
    const uint64_t start = kern_time_ns();
    const uint64_t limit = timeout == ZeliWaitForever ? UINT64_MAX : start + (uint64_t)timeout * 1000000u;
    size_t sent = 0;
    while(sent < size) {
        if(kern_time_ns() >= limit) {
            break;
        }
        if(!usart_model_tx_not_full(serial->peripheral)) {
            // Polling the FIFO flag holds the CPU until a slot frees.
            uint64_t room = usart_model_tx_room_time(serial->peripheral);
            // The wait is capped at the deadline, so a FIFO that stays full cannot hold the call
            // past its timeout.
            kern_busy_until_ns(room < limit ? room : limit);
            continue;
        }
        usart_model_tx_write(serial->peripheral, buffer[sent++]);
    }
    return sent;
}

bool zeli_hal_serial_rx_available(ZeliHalSerialHandle* handle) {
    return usart_model_rx_not_empty(serial_checked(handle)->peripheral);
}

// Does not wait, so ask zeli_hal_serial_rx_available first or call it on a data event. The cast
// keeps the low 8 bits, which drops the ninth bit of a 9-bit word.
uint8_t zeli_hal_serial_rx(ZeliHalSerialHandle* handle) {
    return (uint8_t)usart_model_rx_read(serial_checked(handle)->peripheral);
}

// Set this before starting reception, since the interrupt handler uses the callback and its
// context as a pair. A null callback is allowed; events are then dropped.
void zeli_hal_serial_set_rx_callback(ZeliHalSerialHandle* handle, ZeliHalSerialRxCallback callback,
                                     void* context) {
    ZeliHalSerial* serial = serial_checked(handle);
    serial->rx_callback = callback;
    serial->rx_callback_context = context;
}

// The port's interrupt: the events from its status, error flags cleared as they are collected, then the
// receive callback.
static void zeli_hal_serial_irq_callback(void* context) {
    ZeliHalSerial* serial = static_cast<ZeliHalSerial*>(context);
    // One snapshot serves both the events and the clearing below, so an error raised in between is
    // not cleared unreported.
    const uint32_t flags = usart_model_get_flags(serial->peripheral);
    uint32_t events = 0;
    if(flags & USART_MODEL_FLAG_RXNE) {
        events |= ZeliHalSerialRxEventData;
    }
    if(flags & USART_MODEL_FLAG_FE) {
        events |= ZeliHalSerialRxEventFrameError;
    }
    if(flags & USART_MODEL_FLAG_NE) {
        events |= ZeliHalSerialRxEventNoiseError;
    }
    if(flags & USART_MODEL_FLAG_PE) {
        events |= ZeliHalSerialRxEventParityError;
    }
    if(flags & USART_MODEL_FLAG_ORE) {
        events |= ZeliHalSerialRxEventOverrunError;
    }
    usart_model_clear_flags(serial->peripheral, flags & USART_MODEL_FLAG_ERRORS);
    // Runs inside the interrupt. Several events may arrive combined in one call, and the received
    // byte is still unread.
    if(serial->rx_callback) {
        serial->rx_callback(serial->handle, (ZeliHalSerialRxEvent)events, serial->rx_callback_context);
    }
}

// The handler is installed before its interrupt is enabled, and both happen in one critical
// section. Enables already set, such as the one for parity, are kept. Without report_errors the
// error interrupt is not requested, but error flags found during a data interrupt are still
// reported.
void zeli_hal_serial_async_rx_start(ZeliHalSerialHandle* handle, bool report_errors) {
    ZeliHalSerial* serial = serial_checked(handle);
    ZELI_CRITICAL_ENTER();
    usart_model_set_irq_handler(serial->peripheral, zeli_hal_serial_irq_callback, serial);
    uint32_t enables = usart_model_get_irq_enable(serial->peripheral) | USART_MODEL_IRQ_RX;
    if(report_errors) {
        enables |= USART_MODEL_IRQ_ERROR;
    }
    usart_model_set_irq_enable(serial->peripheral, enables);
    ZELI_CRITICAL_EXIT();
}

// Undoes the start in reverse order: first the enables, then the handler. The registered callback
// stays in place for the next start.
void zeli_hal_serial_async_rx_stop(ZeliHalSerialHandle* handle) {
    ZeliHalSerial* serial = serial_checked(handle);
    ZELI_CRITICAL_ENTER();
    usart_model_set_irq_enable(serial->peripheral, usart_model_get_irq_enable(serial->peripheral) &
                                                       ~(USART_MODEL_IRQ_RX | USART_MODEL_IRQ_ERROR));
    usart_model_set_irq_handler(serial->peripheral, nullptr, nullptr);
    ZELI_CRITICAL_EXIT();
}

// Only switches the port off; its state and settings stay, so zeli_hal_serial_resume is enough to
// go on.
void zeli_hal_serial_suspend(ZeliHalSerialHandle* handle) {
    usart_model_set_enabled(serial_checked(handle)->peripheral, false);
}

void zeli_hal_serial_resume(ZeliHalSerialHandle* handle) {
    usart_model_set_enabled(serial_checked(handle)->peripheral, true);
}
