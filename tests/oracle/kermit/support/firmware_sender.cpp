#include "firmware_sender.h"

#include "core/kernel.h"
#include "core/stream_buffer.h"
#include "firmware_run.h"
#include "fkermit/kermit.h"
#include "host_kernel.h"
#include "usart_tty.h"
#include "zeli_hal_serial.h"
#include "zeli_hal_serial_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

struct Sender {
    FILE* file = nullptr;
    ZeliHalSerialHandle* port = nullptr;
    ZeliStreamBuffer* received = nullptr;
};

int32_t read_file(void* context, uint8_t* buffer, uint32_t length) {
    return (int32_t)fread(buffer, 1, length, static_cast<Sender*>(context)->file);
}

int32_t send_bytes(void* context, const uint8_t* buffer, uint32_t length) {
    return (int32_t)zeli_hal_serial_tx(static_cast<Sender*>(context)->port, buffer, length, ZeliWaitForever);
}

void on_rx(ZeliHalSerialHandle* handle, ZeliHalSerialRxEvent events, void* context) {
    Sender* sender = static_cast<Sender*>(context);
    if(!(events & ZeliHalSerialRxEventData)) {
        return;
    }
    while(zeli_hal_serial_rx_available(handle)) {
        const uint8_t byte = zeli_hal_serial_rx(handle);
        zeli_stream_buffer_send(sender->received, &byte, 1, 0);
    }
}

const KermitIo io = {read_file, send_bytes};

} // namespace

FirmwareSendResult firmware_kermit_send(const std::string& file, const std::string& pty_path, uint32_t baud,
                                        uint32_t limit_seconds) {
    FirmwareSendResult result;
    std::string error;
    if(!usart_tty_connect(ZeliHalSerialIdUsart2, pty_path.c_str(), &error)) {
        ADD_FAILURE() << error;
        return result;
    }
    const std::string outcome = make_temp_folder("kermit-outcome") + "/outcome";
    FirmwareRunOptions options;
    options.time_limit_ms = (uint64_t)limit_seconds * 1000 + 5000;
    FirmwareRun run = firmware_run_service(
        [&] {
            Sender sender;
            sender.file = fopen(file.c_str(), "rb");
            ASSERT_NE(sender.file, nullptr);
            sender.received = zeli_stream_buffer_alloc(4096, 1);
            sender.port = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
            zeli_hal_serial_init(sender.port, baud);
            zeli_hal_serial_set_rx_callback(sender.port, on_rx, &sender);
            zeli_hal_serial_async_rx_start(sender.port, false);
            Kermit* kermit = kermit_alloc(&io, &sender);
            const uint64_t start = kern_time_ns();
            const uint32_t deadline = zeli_get_tick() + limit_seconds * 1000;
            bool broken = !kermit_start(kermit, 2);
            uint8_t chunk[256];
            while(!broken && kermit_is_active(kermit) && zeli_get_tick() < deadline) {
                const size_t n = zeli_stream_buffer_receive(sender.received, chunk, sizeof(chunk), 100);
                if(n && !kermit_feed_serial_data(kermit, chunk, n)) {
                    broken = true;
                }
            }
            const bool done = !kermit_is_active(kermit);
            const int check = (int)kermit_get_block_check(kermit);
            const bool repeat = kermit_uses_repeat_counts(kermit);
            const uint64_t took = kern_time_ns() - start;
            // Let the last acknowledgement's answer (if any) and the line settle.
            zeli_hal_serial_clear(sender.port, ZeliHalSerialDirectionTx);
            kermit_free(kermit);
            zeli_hal_serial_async_rx_stop(sender.port);
            zeli_hal_serial_control_release(sender.port);
            fclose(sender.file);
            std::ofstream(outcome) << (done ? 1 : 0) << " " << took << " " << check << " " << (repeat ? 1 : 0)
                                   << "\n";
        },
        options);
    result.child_ok = run.child_ok && !run.crashed;
    result.console = run.console;
    std::ifstream in(outcome);
    int done = 0;
    int repeat = 0;
    if(in >> done >> result.transfer_ns >> result.block_check >> repeat) {
        result.done = done == 1;
        result.repeat = repeat == 1;
    }
    remove_folder(outcome.substr(0, outcome.rfind('/')));
    return result;
}
