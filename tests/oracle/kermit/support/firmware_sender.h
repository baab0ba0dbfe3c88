#pragma once
// The firmware's Kermit sender on the co-processor's port of a simulated boot, wired to a pseudo-terminal:
// it sends one host file to whatever Kermit receiver listens on the other end.

#include <cstdint>
#include <string>

struct FirmwareSendResult {
    bool child_ok = false; // the simulated run ended cleanly, with no failed assertion inside
    bool done = false;     // the transfer reached its final acknowledgement
    std::string console;
    uint64_t transfer_ns = 0; // simulated (here: wall-paced) time from Send-Init to the end
    int block_check = 0;      // what the receiver's answer to Send-Init agreed to: 1 or 3
    bool repeat = false;      // and whether it agreed to repeat counts
};

// Sends `file` through `pty_path` with the port at `baud`, for at most `limit_seconds`.
FirmwareSendResult firmware_kermit_send(const std::string& file, const std::string& pty_path, uint32_t baud,
                                        uint32_t limit_seconds);
