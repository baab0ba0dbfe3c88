#pragma once
// The chip's U(S)ART transmitters on the virtual clock: a byte takes 10 bit times at the configured rate,
// eight bytes wait in the transmit FIFO behind the one in the shift register, and a byte reaches the wire's
// far end only when its stop bit has gone out. Bytes still in the FIFO when the run ends are lost.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define USART_MODEL_PORTS 6
#define USART_MODEL_TX_FIFO 8

typedef struct UsartModel UsartModel;
// Receives each byte when it has left the transmitter, with the virtual time of its stop bit.
typedef void (*UsartModelWireSink)(uint8_t byte, uint64_t time_ns, void* context);

UsartModel* usart_model_get(int index);
void usart_model_reset_all(void);
void usart_model_set_enabled(UsartModel* usart, bool enabled);
bool usart_model_is_enabled(UsartModel* usart);
void usart_model_set_baud_rate(UsartModel* usart, uint32_t baud_rate);
uint32_t usart_model_get_baud_rate(UsartModel* usart);
// Whether the transmit FIFO can take a byte now.
bool usart_model_tx_not_full(UsartModel* usart);
// The virtual time at which the FIFO will have room again.
uint64_t usart_model_tx_room_time(UsartModel* usart);
// The virtual time at which the last byte written has left the wire.
uint64_t usart_model_tx_idle_time(UsartModel* usart);
void usart_model_tx_write(UsartModel* usart, uint8_t byte);
void usart_model_set_wire_sink(UsartModel* usart, UsartModelWireSink sink, void* context);
