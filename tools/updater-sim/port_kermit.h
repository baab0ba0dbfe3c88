#pragma once
// The Kermit transfers the device sends, read off its own port: whatever is on the far end (the stand-in,
// a pseudo-terminal, a real co-processor), the figures of an upload are counted where the device
// transmits them.
//
// The watcher splits the transmitted bytes into packets (MARK 0x01 ... CR; no control character appears
// raw inside a packet, the sender prefixes them) and follows their types: a Send-Init starts a transfer,
// a Break ends it. File bytes are the data of the data packets, each sequence number once (a packet sent
// again is not counted again), with the control prefix '#' and the repeat counts undone (a bare repeat prefix
// that the Send-Init proposed always starts a repeat sequence: the firmware's sender prefixes that
// character otherwise); line bytes are every byte the port
// sent from the Send-Init's MARK to the Break's CR, repeats included.

#include <stdint.h>

#include <string>

struct PortKermitTransfer {
    uint64_t file_bytes;
    uint64_t line_bytes;
    uint64_t start_ns; // when the Send-Init's first byte had gone out
    uint64_t end_ns;   // when the Break's last byte had gone out
    bool done;         // the Break went out
};

struct PortKermit;

PortKermit* port_kermit_alloc(void);
void port_kermit_free(PortKermit* watcher);
// One byte the port transmitted, with the virtual time its stop bit went out.
void port_kermit_byte(PortKermit* watcher, uint8_t byte, uint64_t end_ns);
// The transfer going on, or the last one.
PortKermitTransfer port_kermit_last_transfer(const PortKermit* watcher);

// The watcher of updater-sim: probes the port with that index from now on (a second call changes nothing).
void port_kermit_watch(int usart_index);
// The last transfer on the watched port (all zero before any, or when nothing is watched).
PortKermitTransfer port_kermit_watched_transfer(void);
