#pragma once
// A minimal USB Power Delivery sink on the UCPD port: Type-C attach and current advertisement from the CC
// lines, PD on SOP only, the source's capabilities, requests for fixed and programmable supplies, the
// programmable supply's keep-alive, and passive Type-C operation after repeated Hard Resets. Every change
// of the contract is reported to the power service (power_on_usb_pd_update on the record "power").
//
// Everything but the port's interrupt and the timers runs on the power service's thread: the sink hands
// back its message queue, which the power service subscribes to power_usb_pd_msg_handler on its loop.

#include "core/message_queue.h"
#include "power.h"

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

typedef enum {
    PdCClineCurrentUsb500ma = 500,
    PdCClineCurrent1500ma = 1500,
    PdCClineCurrent3000ma = 3000,
} PdCClineCurrent;

typedef enum {
    PdOrdSetSOP0 = 0,
    PdOrdSetSOP1 = 1,
    PdOrdSetSOP2 = 2,
    PdOrdSetHardReset = 3,
    PdOrdSetCableReset = 4,
    PdOrdSetSOP1Debug = 5,
    PdOrdSetSOP2Debug = 6,
    PdOrdSetSOPext2 = 7,
} PdOrdSet;

typedef enum {
    PdRevision10 = 0,
    PdRevision20 = 1,
    PdRevision30 = 2,
} PdRevision;

typedef enum {
    PdPowerRoleSnk = 0,
    PdPowerRoleSrc = 1,
} PdPowerRole;

typedef enum {
    PdDataRoleUFP = 0,
    PdDataRoleDFP = 1,
} PdDataRole;

typedef enum {
    PdMsgGoodCrc = 1,
    PdMsgGotoMin = 2,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPing = 5,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCap = 7,
    PdMsgGetSinkCap = 8,
    PdMsgDrSwap = 9,
    PdMsgPrSwap = 10,
    PdMsgVconnSwap = 11,
    PdMsgWait = 12,
    PdMsgSoftReset = 13,
    PdMsgDataReset = 14,
    PdMsgDataResetComplete = 15,
    PdMsgNotSupported = 16,
    PdMsgGetSourceCapExtended = 17,
    PdMsgGetStatus = 18,
    PdMsgFrSwap = 19,
    PdMsgGetPpsStatus = 20,
    PdMsgGetCountryCodes = 21,
    PdMsgGetSinkCapExtended = 22,
    PdMsgGetSourceInfo = 23,
    PdMsgGetRevision = 24,
} PdControlMessageType;

typedef enum {
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgBist = 3,
    PdMsgSinkCaps = 4,
    PdMsgBatteryStatus = 5,
    PdMsgAlert = 6,
    PdMsgGetCountryInfo = 7,
    PdMsgEnterUsb = 8,
    PdMsgEprRequest = 9,
    PdMsgEprMode = 10,
    PdMsgSourceInfo = 11,
    PdMsgRevision = 12,
    PdMsgVendor = 15,
} PdDataMessageType;

// Message header.
typedef union {
    struct {
        uint16_t message_type : 5;
        uint16_t port_data_role : 1;
        uint16_t specification_revision : 2;
        uint16_t port_power_role : 1;
        uint16_t message_id : 3;
        uint16_t number_of_data_objects : 3;
        uint16_t extended : 1;
    };
    uint16_t value;
} PdHeaderSop0;

// Source power data object (fixed supply or augmented).
typedef union {
    struct {
        uint32_t max_current : 10; // 10 mA
        uint32_t voltage : 10;     // 50 mV
        uint32_t : 10;
        uint32_t type : 2; // 0 fixed, 3 augmented
    } fixed;
    struct {
        uint32_t max_current : 7; // 50 mA
        uint32_t : 1;
        uint32_t min_voltage : 8; // 100 mV
        uint32_t : 1;
        uint32_t max_voltage : 8; // 100 mV
        uint32_t : 3;
        uint32_t augmented_type : 2; // 0 SPR PPS
        uint32_t type : 2;
    } pps;
    uint32_t value;
} PdPowerDataObject;

typedef union {
    struct {
        uint32_t operational_current : 10; // 10 mA
        uint32_t voltage : 10;             // 50 mV
        uint32_t : 6;
        uint32_t usb_communications_capable : 1;
        uint32_t : 3;
        uint32_t type : 2;
    };
    uint32_t value;
} PdSinkPowerDataObject;

typedef union {
    struct {
        uint32_t max_operating_current : 10; // 10 mA
        uint32_t operating_current : 10;     // 10 mA
        uint32_t : 4;
        uint32_t no_usb_suspend : 1;
        uint32_t usb_communications_capable : 1;
        uint32_t : 2;
        uint32_t object_position : 4;
    };
    uint32_t value;
} PdRequestFixed;

typedef union {
    struct {
        uint32_t operating_current : 7; // 50 mA
        uint32_t : 2;
        uint32_t output_voltage : 12; // 20 mV
        uint32_t : 3;
        uint32_t no_usb_suspend : 1;
        uint32_t usb_communications_capable : 1;
        uint32_t : 2;
        uint32_t object_position : 4;
    };
    uint32_t value;
} PdRequestPPS;

static_assert(sizeof(PdHeaderSop0) == 2, "16-bit header");
static_assert(sizeof(PdPowerDataObject) == 4 && sizeof(PdRequestPPS) == 4, "32-bit objects");

// What the source offers and which capability is in use (shared with the power service under a lock).
typedef struct {
    uint32_t passive_mode_current; // mA: the Type-C current
    uint8_t cap_number;
    uint8_t cc_line;        // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current; // object position of the accepted capability, 0 none
    PowerPdCapability cap[POWER_PD_CAPABILITIES_MAX];
} PowerUsbPdCapability;

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

#define PD_RX_BUFFER_SIZE 32u

typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t size; // bytes received (header and data objects)
            uint8_t data[PD_RX_BUFFER_SIZE];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

typedef struct PowerUsbPd PowerUsbPd;

// Creates the sink (not started) and hands back its message queue.
PowerUsbPd* power_usb_pd_alloc(ZeliMessageQueue** pd_queue);
// Starts the sink: the port, the source's detection (with a Hard Reset) and the CC poll. Once only.
void power_usb_pd_start(PowerUsbPd* pd);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
// Asks for `voltage_mv`; a current of 0 stands for the chosen capability's maximum.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
// Event-loop callback of the sink's queue.
void power_usb_pd_msg_handler(void* object, void* context);
