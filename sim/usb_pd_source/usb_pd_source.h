#pragma once
// A USB Type-C power source with USB Power Delivery, on the far end of the chip's UCPD port and as the
// supply of VBUS, on the virtual clock.
//
// Type-C: while attached the source presents Rp on one CC line (the cable's orientation) at the level of
// its Type-C current (default USB, 1.5 A or 3.0 A) and supplies VBUS at 5 V; detached, both lines are open
// and VBUS is off.
//
// Power Delivery (SOP only, revision 2.0 or 3.0, as its message headers say), a source's policy reduced to
// what a sink meets:
// - 100 ms after VBUS reached 5 V it sends Source_Capabilities with its objects (fixed supplies and, at
//   revision 3.0, programmable supplies); without a GoodCRC it repeats the message twice (three times at
//   revision 2.0) 1.1 ms apart, and the whole attempt every 150 ms, up to 50 attempts; after that it stays
//   silent until a Hard Reset or a new attach;
// - once the capabilities were acknowledged it waits 27 ms for a Request, then sends a Hard Reset;
// - a Request whose object position is within its list and whose current (and, for a programmable supply,
//   voltage) fits that object is answered with Accept, then, 30 ms later, VBUS moves to the new voltage and
//   PS_RDY follows; any other Request gets Reject and the contract stays as it was;
// - under a programmable-supply contract it expects a Request at least every 15 s, else it sends a Hard
//   Reset;
// - every message of the device is acknowledged with GoodCRC; one whose message ID repeats the last one
//   received is acknowledged and otherwise ignored (a retry);
// - Soft_Reset from the device is accepted and followed by new capabilities; Not_Supported is noted;
// - a Hard Reset, either way, takes VBUS to 0 V 30 ms later for 800 ms, ends the contract, and restarts the
//   sequence from VBUS at 5 V;
// - on command it sends Hard Reset, Soft_Reset (expecting Accept within 27 ms, else a Hard Reset),
//   Get_Sink_Cap (storing the Sink_Capabilities answer) or any message a test makes up.
//
// The settings of the next power-on are host state, kept until changed. A source "attached" in them is
// plugged in before the device powers on: VBUS is there from the start.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#define USB_PD_SOURCE_MAX_OBJECTS 7

typedef struct {
    bool fixed;      // fixed supply, else a programmable one
    uint32_t min_mv; // the fixed voltage, or the lowest programmable one
    uint32_t max_mv; // the fixed voltage, or the highest programmable one
    uint32_t max_ma;
} UsbPdSourceObject;

typedef struct {
    bool attached;    // plugged in at power-on
    uint8_t cc_line;  // 1 or 2: the line that carries Rp and PD
    uint8_t rp_level; // 1 default USB (500 mA), 2 1.5 A, 3 3.0 A
    bool pd;          // speaks Power Delivery
    uint8_t revision; // 2 or 3
    std::vector<UsbPdSourceObject> objects;
    // Faults and policies.
    bool no_goodcrc;      // never acknowledges the device's messages (other than GoodCRC) nor acts on them
    bool reject_requests; // answers every Request with Reject
} UsbPdSourceConfig;

typedef struct {
    bool explicit_contract; // a PD contract is in force (else the Type-C current applies)
    uint8_t position;       // object position of the contract
    bool programmable;
    uint32_t voltage_mv;
    uint32_t current_ma;
} UsbPdSourceContract;

typedef struct {
    uint32_t caps_sent; // Source_Capabilities attempts put on the wire
    uint32_t requests;
    uint32_t accepts;
    uint32_t rejects;
    uint32_t ps_rdy;
    uint32_t hard_resets_sent;
    uint32_t hard_resets_received;
    uint32_t soft_resets_sent;
    uint32_t soft_resets_received;
    uint32_t not_supported_received;
    uint32_t rejects_received;
    uint32_t goodcrc_sent;
    uint32_t retries;
} UsbPdSourceStats;

// The settings (defaults: nothing attached; when attached, CC1, Rp at 1.5 A, PD at revision 3.0 with one
// fixed 5 V 3 A object).
UsbPdSourceConfig* usb_pd_source_config(void);
void usb_pd_source_config_reset(void);
// Parses a source description: "none", "default", "1.5A", "3A" (Type-C only, at that current), or
// "pd:OBJ[,OBJ...]" / "pd2:OBJ[,...]" (PD 3.0 / 2.0 with Rp at 1.5 A), where OBJ is "5V3A" (fixed) or
// "3.3-11V3A" (programmable). A "flip," after the colon puts the source on CC2. False with a reason.
bool usb_pd_source_parse(const char* text, UsbPdSourceConfig* config, std::string* error);

// A new power-on of the device: the source starts from the settings.
void usb_pd_source_power_on(void);
// Plugs the source in or pulls it out now.
void usb_pd_source_attach(void);
void usb_pd_source_detach(void);
bool usb_pd_source_is_attached(void);

// VBUS in mV, and the current the source grants (the contract's, else its Type-C current; 0 detached).
uint32_t usb_pd_source_vbus_mv(void);
uint32_t usb_pd_source_current_limit_ma(void);
// Called at every change of VBUS (from the model's own events).
void usb_pd_source_set_vbus_listener(void (*listener)(void* context), void* context);

// Commands.
void usb_pd_source_send_hard_reset(void);
void usb_pd_source_send_soft_reset(void);
void usb_pd_source_send_get_sink_cap(void);
// Sends a made-up SOP message of the given bytes (header first) as it is: no retries, no ID bookkeeping.
void usb_pd_source_send_raw(const uint8_t* data, size_t size, bool corrupt);

UsbPdSourceContract usb_pd_source_contract(void);
void usb_pd_source_get_stats(UsbPdSourceStats* stats);
// The data objects of the last Sink_Capabilities received.
std::vector<uint32_t> usb_pd_source_sink_capabilities(void);
// The device's Requests as received: one 32-bit request object each.
std::vector<uint32_t> usb_pd_source_requests(void);
// What happened since power-on, one line each: "<ms> <event>".
std::string usb_pd_source_journal(void);
