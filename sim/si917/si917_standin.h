#pragma once
// A stand-in for the SiWx917 co-processor on the host board: its reset and boot-select lines, its UART,
// and its bootloader as the updater talks to it.
//
// Reset: while the reset line is low the part is stopped; when it rises, the boot-select line is sampled:
// low starts the bootloader (a new session, counted from 1 since power-on), high the application (which
// says nothing). The bootloader runs its UART at 115200 baud, 8N1:
//   - the first character it receives after starting brings the prompt "Enter 'U' to continue";
//   - 'U' brings the menu: "B  Burn NWP Firmware", "4  Burn M4 Firmware", "b  Change UART Baud Rate",
//     then "Enter Next Command";
//   - 'b' lists the rates "0 9600" ... "5 115200"; a digit 0 to 5 switches to that rate, where the first
//     'U' is answered with 'U' (for the far end's automatic rate detection) and the next 'U' with "Baud
//     Rate was updated successfully!" and, 10 ms later, "Enter Next Command";
//   - 'B' asks "Enter Wireless Image No(0-f)", '4' asks "Enter M4 Image No(1-f)"; the image number
//     brings "Send NWP firmware(*.rps) " or "Send MCU firmware(*.rps) " and a Kermit receiver;
//   - after the transfer ends, and a configurable install time, "Upgradation Successful" (the image is
//     stored in the device folder as coproc/nwp-<n>.rps or coproc/m4-<n>.rps) or "Upgradation Failed",
//     and the bootloader is back at its menu.
// Other characters the bootloader does not expect are ignored. Every text goes out after an answer delay and,
// when configured, in pieces with gaps between them.
//
// Faults (host settings, in force until changed): sessions that fall silent at a given stage, sessions
// whose install fails, characters lost, duplicated or corrupted on the line (both directions) at a rate,
// the lengths and the layout of the Kermit receiver's Send-Init answer, whether it agrees to the 16-bit
// CRC block check (type 3) and to repeat counts when the sender proposes them (by default it does), and a
// power cut of the whole device as the N-th Kermit packet since power-on arrives (before it is answered).

#include <stdbool.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef enum {
    Si917StandinStageBoot = 0,    // says nothing at all
    Si917StandinStageMenu = 1,    // answers the first character, then nothing
    Si917StandinStageBaud = 2,    // takes the rate change, then nothing
    Si917StandinStageKermit = 3,  // stops answering after the first data packet
    Si917StandinStageInstall = 4, // receives the image, never tells the outcome
} Si917StandinStage;

typedef enum {
    Si917StandinAckShort = 0, // Send-Init answered in the 13-character layout
    Si917StandinAckFull = 1,  // with the standard fields, two capability bytes and more
} Si917StandinAck;

// Which sessions a setting applies to.
typedef struct {
    bool all;
    std::vector<uint32_t> sessions;
} Si917StandinSessions;

typedef struct {
    uint32_t answer_delay_us; // from the end of a command to the start of its answer
    uint32_t split_bytes;     // texts in pieces of this many bytes (0: whole) ...
    uint32_t split_gap_us;    // ... with this much silence between them
    uint32_t install_delay_ms;
    Si917StandinSessions silent;
    Si917StandinStage silent_at;
    Si917StandinSessions install_fail;
    double drop_rate;
    double dup_rate;
    double corrupt_rate;
    uint64_t seed;
    uint32_t kermit_maxl;
    uint32_t kermit_maxlx;
    bool kermit_long;
    bool kermit_crc;    // agrees to block check type 3
    bool kermit_repeat; // agrees to repeat counts
    Si917StandinAck kermit_ack;
    uint64_t power_cut_packet; // the N-th Kermit packet taken since power-on cuts the power (0: none)
} Si917StandinConfig;

// The settings (host state, kept across power-ons); si917_standin_config_reset restores the defaults.
Si917StandinConfig* si917_standin_config(void);
void si917_standin_config_reset(void);
// Solders the stand-in to a port of the chip and to its reset and boot-select pins.
void si917_standin_attach(int usart_index, int reset_port, int reset_pin, int boot_port, int boot_pin);
// Takes the stand-in off the port and the lines (something else is connected instead).
void si917_standin_detach(void);
// Hands the bootloader's Kermit transfers to a Kermit receiver on a pseudo-terminal or serial device of the
// host, in place of the built-in receiver (si917_kermit_peer.h): the stand-in keeps the menus, the rate
// change and the install answer, and the receiver gets both images as files of one session. While a
// transfer runs the run is paced to the wall clock. False with `error` when the device cannot be opened.
bool si917_standin_use_kermit_peer(const char* path, std::string* error);
// Ends the receiver's session (at the end of the run, outside it), waiting at most `wait_ms` of wall-clock
// time for its last answer.
void si917_standin_close_kermit_peer(uint32_t wait_ms);
// Registers the "coproc-..." entries of the fault plan.
void si917_standin_register_faults(void);

// What happened since power-on, one line each, "<ms> <event>" with the virtual time in milliseconds.
std::string si917_standin_journal(void);
uint32_t si917_standin_sessions(void);
uint32_t si917_standin_installs(void);
// Kermit packets taken in sequence since power-on, every upload together: the count that the power cut at
// the N-th packet numbers.
uint64_t si917_standin_packets(void);
// The last Kermit transfer: line characters in each direction while it ran, file bytes received, and its
// virtual start and end times in nanoseconds.
typedef struct {
    uint64_t line_to_standin;
    uint64_t line_from_standin;
    uint64_t file_bytes;
    uint32_t damaged_accepted; // packets taken although the line had damaged them (they passed the check)
    int block_check;           // 1 or 3
    uint64_t start_ns;
    uint64_t end_ns;
    bool done;
} Si917StandinTransfer;
Si917StandinTransfer si917_standin_last_transfer(void);
