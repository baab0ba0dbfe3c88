// The USB Power Delivery sink.

#include "power_usb_pd.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/timer.h"
#include "zeli_hal_ucpd.h"

#include <cstring>

// Runs a Power Delivery sink as an event loop: the port interrupt, two timers and the public calls
// post messages to one queue, and the handler called for that queue takes one message at a time
// and does the protocol work. The exception is GoodCRC, which the interrupt sends itself because
// the source waits only briefly for it. A source's capability list is parsed and stored, a 5 V
// request follows, and after Accept and PS_RDY the agreed voltage and current are reported to the
// power service. Allocation comes first, then a single start event, which sets up the port.
#define TAG "UsbPD"

#define PD_MESSAGE_QUEUE_SIZE 16u
// Also limits how often CC changes are taken in: the interrupt switches the detectors off after an
// event and the poll switches them on again.
#define PD_CC_POLL_MS 500u
// A programmable supply gives up its contract unless the sink repeats its request in time, even
// when nothing has changed.
#define PD_PPS_KEEP_ALIVE_MS 10000u
// The count must exceed this value, so resets one and two are followed by a new negotiation and
// the third ends in passive mode.
#define PD_HARD_RESETS_BEFORE_FALLBACK 2u
#define PD_SINK_PDO_5V_3A 0x0401912Cu
#define PD_SINK_PDO_9V_3A 0x0402D12Cu

// State shared by three contexts. The interrupt writes the receive fields, `cc_irq_last`,
// `src_rev_id` and `ack_buf`; the thread that empties the queue owns the request, the line state
// and `tx_buf`; other threads reach `caps` through the getter, which is why it has a lock.
struct PowerUsbPd {
    ZeliMessageQueue* message_queue;
    ZeliTimer* cc_poll_timer;
    ZeliTimer* pps_keep_alive_timer;
    // Holds one token while the transmitter is free. A sender takes it, and the interrupt gives it
    // back when the message is sent or discarded.
    ZeliSemaphore* tx_idle_sem;
    // Guards `caps` and nothing else. It is released before anything is transmitted or reported.
    ZeliMutex* cap_mutex;

    PowerUsbPdCapability caps;

    // The object position sent in the last request, counted from 1. It becomes
    // `caps.cap_id_current` only when the source accepts.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;

    uint8_t rx_dma_ch;
    uint8_t tx_dma_ch;

    // 0 while no single line is active, otherwise 1 or 2. Messages that arrive while it is 0 are
    // dropped by the handler.
    uint8_t cc_line;
    uint8_t cc_line_level;
    // Both levels packed as cc1 * 4 + cc2, so that one comparison finds a change on either line:
    // levels 0 and 3 give 3, levels 2 and 0 give 8.
    uint8_t cc_irq_last;

    // Only its data array is used, as the target of the receive DMA. The interrupt copies it into
    // a message of its own before arming the receiver again.
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;

    uint8_t tx_buf[PD_RX_BUFFER_SIZE];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    // The ID of the next message sent by the thread. It moves on only when a GoodCRC comes in; the
    // GoodCRCs sent from here carry the source's ID instead.
    uint8_t tx_msg_id;
    // Follows the revision in the source's headers, so replies are written in the revision the
    // source speaks.
    uint8_t src_rev_id;
    // GoodCRC is sent from the interrupt while the thread may be filling tx_buf: it has a buffer of its own.
    uint8_t ack_buf[2];

    // Hard Resets since the CC line last changed or the fallback was last entered.
    uint8_t hrst_count;
    bool started;
    // True from a keep-alive request until its PS_RDY, which is then not reported as a new
    // contract.
    bool pps_keep_alive;
    // Passive Type-C operation after repeated Hard Resets: PD stays off until the CC line changes.
    bool passive;
};

namespace {

// A level that is neither 1.5 A nor 3 A, including 0 for no line, counts as plain USB current.
uint32_t pd_level_current(uint8_t level) {
    switch(level) {
        case PdCClineLevel1500ma:
            return PdCClineCurrent1500ma;
        case PdCClineLevel3000ma:
            return PdCClineCurrent3000ma;
        default:
            return PdCClineCurrentUsb500ma;
    }
}

// Builds the header for both the interrupt's GoodCRC and the thread's messages, with the roles
// fixed to sink and UFP. The callers write the value low byte first.
uint16_t pd_header(uint8_t type, uint8_t objects, uint8_t id, uint8_t revision) {
    PdHeaderSop0 h{};
    h.message_type = type;
    h.port_data_role = PdDataRoleUFP;
    h.specification_revision = revision;
    h.port_power_role = PdPowerRoleSnk;
    h.message_id = id;
    h.number_of_data_objects = objects;
    return h.value;
}

void pd_report(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = static_cast<Power*>(zeli_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    zeli_record_close(RECORD_POWER);
}

// ---- interrupt side

bool pd_is_ack_required(PowerUsbPd* pd, PdHeaderSop0 header) {
    if(header.port_power_role != PdPowerRoleSrc || header.port_data_role != PdDataRoleDFP) {
        return false;
    }
    pd->src_rev_id = header.specification_revision;
    const uint8_t type = header.message_type;
    if(header.number_of_data_objects == 0) {
        return type >= PdMsgGotoMin && type <= PdMsgGetRevision;
    }
    return (type >= PdMsgSourceCaps && type <= PdMsgRevision) || type == PdMsgVendor;
}

// Echoes the ID of the received message, by which the source matches the acknowledgement to what
// it sent. `tx_msg_id` plays no part here.
void pd_send_goodcrc(PowerUsbPd* pd, PdHeaderSop0 received) {
    const uint16_t h = pd_header(PdMsgGoodCrc, 0, received.message_id, pd->src_rev_id);
    pd->ack_buf[0] = (uint8_t)h;
    pd->ack_buf[1] = (uint8_t)(h >> 8);
    // The reply time does not allow waiting for the transmitter.
    zeli_semaphore_acquire(pd->tx_idle_sem, 0);
    zeli_hal_ucpd_transmit(pd->ack_buf, sizeof(pd->ack_buf));
}

void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    // One snapshot serves the whole handler: flags cleared further down can still be tested in
    // `status`.
    const uint32_t status = zeli_hal_ucpd_status();
    constexpr uint32_t typec = ZELI_HAL_UCPD_FLAG_TYPECEVT1 | ZELI_HAL_UCPD_FLAG_TYPECEVT2;
    if(status & typec) {
        zeli_hal_ucpd_clear(status & typec);
        uint8_t cc1 = 0;
        uint8_t cc2 = 0;
        zeli_hal_ucpd_get_cc(&cc1, &cc2);
        // Re-enabled by the next CC poll: the lines are sampled at most every poll period.
        zeli_hal_ucpd_typec_detectors_enable(false);
        const uint8_t levels = (uint8_t)(cc1 * 4 + cc2);
        // An event that leaves both levels as they were posts nothing, so the thread sees changes
        // only.
        if(levels != pd->cc_irq_last) {
            pd->cc_irq_last = levels;
            PdMessage message{};
            message.event = PdEventIdCCState;
            message.cc_state.cc1 = cc1;
            message.cc_state.cc2 = cc2;
            zeli_message_queue_put(pd->message_queue, &message, 0);
        }
    }
    if(status & ZELI_HAL_UCPD_FLAG_TXMSGSENT) {
        zeli_hal_ucpd_clear(ZELI_HAL_UCPD_FLAG_TXMSGSENT);
        zeli_semaphore_release(pd->tx_idle_sem);
    }
    // Handled before the end of the message: when both flags are in one snapshot, the ordered set
    // is already stored when the message is put together.
    if(status & ZELI_HAL_UCPD_FLAG_RXORDDET) {
        zeli_hal_ucpd_clear(ZELI_HAL_UCPD_FLAG_RXORDDET);
        pd->rx_irq_ord_set = zeli_hal_ucpd_rx_ordset();
    }
    if(status & ZELI_HAL_UCPD_FLAG_RXMSGEND) {
        // The error flag is cleared here together with the end flag; the test below reads it from
        // the snapshot.
        zeli_hal_ucpd_clear(ZELI_HAL_UCPD_FLAG_RXMSGEND | ZELI_HAL_UCPD_FLAG_RXERR);
        zeli_hal_ucpd_rx_dma_stop();
        if(status & ZELI_HAL_UCPD_FLAG_RXOVR) {
            zeli_hal_ucpd_clear(ZELI_HAL_UCPD_FLAG_RXOVR);
        }
        PdMessage message{};
        if(!(status & ZELI_HAL_UCPD_FLAG_RXERR)) {
            message.event = PdEventIdRxDone;
            message.rx_done.ord_set_type = pd->rx_irq_ord_set;
            const size_t size = zeli_hal_ucpd_rx_size();
            // Limited to the buffer, so later length checks never accept more bytes than were
            // copied.
            message.rx_done.size = (uint8_t)(size < PD_RX_BUFFER_SIZE ? size : PD_RX_BUFFER_SIZE);
            memcpy(message.rx_done.data, pd->rx_msg.rx_done.data, PD_RX_BUFFER_SIZE);
            PdHeaderSop0 header{};
            header.value = (uint16_t)(message.rx_done.data[0] | message.rx_done.data[1] << 8);
            // Without room for the message the source gets no GoodCRC and sends it again.
            if(zeli_message_queue_put(pd->message_queue, &message, 0) == ZeliStatusOk &&
               message.rx_done.ord_set_type == PdOrdSetSOP0 && message.rx_done.size >= 2 &&
               pd_is_ack_required(pd, header)) {
                pd_send_goodcrc(pd, header);
            }
        } else {
            message.event = PdEventIdRxError;
            zeli_message_queue_put(pd->message_queue, &message, 0);
        }
        // Done after good and bad messages alike, and only after the copy, since from here on the
        // buffer may be overwritten. Without it no further message would be received.
        zeli_hal_ucpd_rx_arm(pd->rx_msg.rx_done.data, PD_RX_BUFFER_SIZE);
    } else if(status & ZELI_HAL_UCPD_FLAG_RXOVR) {
        // A message that found the receiver busy is lost; the source repeats it.
        zeli_hal_ucpd_clear(ZELI_HAL_UCPD_FLAG_RXOVR);
    }
    if(status & ZELI_HAL_UCPD_FLAG_RXHRSTDET) {
        zeli_hal_ucpd_clear(ZELI_HAL_UCPD_FLAG_RXHRSTDET);
        PdMessage message{};
        message.event = PdEventIdHrst;
        zeli_message_queue_put(pd->message_queue, &message, 0);
    }
    if(status & ZELI_HAL_UCPD_FLAG_TXMSGDISC) {
        // A transmission the port discarded (a message came in meanwhile) leaves the transmitter free as
        // well; otherwise the next sender would wait for a "sent" that never comes.
        zeli_hal_ucpd_clear(ZELI_HAL_UCPD_FLAG_TXMSGDISC);
        zeli_semaphore_release(pd->tx_idle_sem);
    }
}

// ---- timers (timer task)

void pd_post_waiting(PowerUsbPd* pd, PdEventId event) {
    PdMessage message{};
    message.event = event;
    zeli_check(zeli_message_queue_put(pd->message_queue, &message, ZeliWaitForever) == ZeliStatusOk);
}

void pd_cc_poll_timer_callback(void* context) {
    zeli_check(context);
    pd_post_waiting(static_cast<PowerUsbPd*>(context), PdEventIdCCPoll);
}

void pd_pps_keep_alive_timer_callback(void* context) {
    zeli_check(context);
    pd_post_waiting(static_cast<PowerUsbPd*>(context), PdEventIdPpsKeepAlive);
}

// ---- thread side

void pd_transmit(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    // The header's object count has three bits, so 7 is the most it can express; the message is
    // then 2 + 4 * 7 = 30 bytes long.
    zeli_check(count <= 7);
    zeli_check(zeli_semaphore_acquire(pd->tx_idle_sem, ZeliWaitForever) == ZeliStatusOk);
    const uint16_t h = pd_header(type, count, pd->tx_msg_id, pd->src_rev_id);
    pd->tx_buf[0] = (uint8_t)h;
    pd->tx_buf[1] = (uint8_t)(h >> 8);
    for(uint8_t i = 0; i < count; i++) {
        for(int b = 0; b < 4; b++) {
            // Objects go out low byte first after the two header bytes: object 0 takes bytes 2 to
            // 5, object 1 bytes 6 to 9.
            pd->tx_buf[2 + 4 * i + b] = (uint8_t)(objects[i] >> (8 * b));
        }
    }
    pd->tx_len = (uint8_t)(2 + 4 * count);
    pd->tx_ord_set = PdOrdSetSOP0;
    zeli_hal_ucpd_transmit(pd->tx_buf, pd->tx_len);
}

void pd_send_not_supported(PowerUsbPd* pd) {
    // Not_Supported exists only from revision 3.0 on; an older source gets Reject.
    pd_transmit(pd, pd->src_rev_id == PdRevision30 ? PdMsgNotSupported : PdMsgReject, nullptr, 0);
}

void pd_send_sink_caps(PowerUsbPd* pd) {
    const uint32_t objects[2] = {PD_SINK_PDO_5V_3A, PD_SINK_PDO_9V_3A};
    pd_transmit(pd, PdMsgSinkCaps, objects, 2);
}

void pd_send_request_fixed(PowerUsbPd* pd) {
    // A fixed contract needs no repetition. A timer left over from a programmable one would send
    // this request again and suppress a report.
    zeli_timer_stop(pd->pps_keep_alive_timer);
    pd->pps_keep_alive = false;
    PdRequestFixed rdo{};
    // The field counts in steps of 10 mA: 3000 mA is sent as 300, and a remainder below 10 mA is
    // cut off.
    rdo.max_operating_current = pd->req_current / 10;
    rdo.operating_current = pd->req_current / 10;
    rdo.no_usb_suspend = 1;
    rdo.usb_communications_capable = 1;
    rdo.object_position = pd->req_cap_id;
    pd_transmit(pd, PdMsgRequest, &rdo.value, 1);
}

void pd_send_request_pps(PowerUsbPd* pd) {
    PdRequestPPS rdo{};
    // Steps here are 50 mA and 20 mV: 3000 mA becomes 60 and 9000 mV becomes 450. 9010 mV also
    // gives 450, so the source is asked for 9000 mV.
    rdo.operating_current = pd->req_current / 50;
    rdo.output_voltage = pd->req_voltage / 20;
    rdo.no_usb_suspend = 1;
    rdo.usb_communications_capable = 1;
    rdo.object_position = pd->req_cap_id;
    pd_transmit(pd, PdMsgRequest, &rdo.value, 1);
    // The timer fires once, so each request, a keep-alive included, has to start it again.
    zeli_check(zeli_timer_start(pd->pps_keep_alive_timer, PD_PPS_KEEP_ALIVE_MS) == ZeliStatusOk);
}

// Looks for a fixed offer of exactly this voltage first and for a programmable range containing it
// second. Returns false, with the previous request values untouched, when neither delivers the
// current.
bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    zeli_check(zeli_mutex_acquire(pd->cap_mutex, ZeliWaitForever) == ZeliStatusOk);
    int chosen = -1;
    for(int i = 0; i < pd->caps.cap_number; i++) {
        const PowerPdCapability& c = pd->caps.cap[i];
        // The loop runs on after a match, so among several suitable offers the last one wins. A
        // requested current of 0 fits every offer at this voltage.
        if(c.is_fixed && c.voltage_min == voltage && c.current_max >= current) {
            chosen = i;
        }
    }
    if(chosen < 0) {
        for(int i = 0; i < pd->caps.cap_number; i++) {
            const PowerPdCapability& c = pd->caps.cap[i];
            if(!c.is_fixed && c.voltage_min <= voltage && voltage <= c.voltage_max &&
               c.current_max >= current) {
                chosen = i;
            }
        }
    }
    if(chosen < 0) {
        zeli_mutex_release(pd->cap_mutex);
        return false;
    }
    // Copied under the lock because sending, which may wait for the transmitter, happens after it
    // is released.
    const PowerPdCapability cap = pd->caps.cap[chosen];
    pd->req_voltage = voltage;
    // 0 stands for all the offer has: a request for 5000 mV and 0 mA on a 3000 mA offer asks for
    // 3000 mA.
    pd->req_current = current ? current : cap.current_max;
    pd->req_cap_id = cap.pdo_id;
    zeli_mutex_release(pd->cap_mutex);
    if(cap.is_fixed) {
        ZELI_LOG_D(TAG, "Request fixed cap %u", (unsigned)cap.pdo_id);
        pd_send_request_fixed(pd);
    } else {
        ZELI_LOG_D(TAG, "Request PPS cap %u", (unsigned)cap.pdo_id);
        pd_send_request_pps(pd);
    }
    return true;
}

// Forgets the source's advertised capabilities: what the CC line offers without PD, `passive_current`, is
// all there is. Takes the capability lock itself.
void pd_set_passive_caps(PowerUsbPd* pd, uint32_t passive_current) {
    zeli_check(zeli_mutex_acquire(pd->cap_mutex, ZeliWaitForever) == ZeliStatusOk);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive_current;
    pd->caps.cap_number = 0;
    // Object positions count from 1, so 0 means that no offer is in force.
    pd->caps.cap_id_current = 0;
    zeli_mutex_release(pd->cap_mutex);
}

// Brings the port in step with `cc_line`, which the caller has already set. With a line present it
// arms the receive buffer but leaves the receiver off; the callers enable it afterwards, so the
// first message finds its buffer ready.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t current;
    if(pd->cc_line == 0) {
        zeli_hal_ucpd_rx_enable(false);
        zeli_hal_ucpd_rx_dma_stop();
        zeli_hal_ucpd_message_interrupts_disable();
        current = PdCClineCurrentUsb500ma;
    } else {
        zeli_hal_ucpd_select_cc(pd->cc_line);
        // A newly attached source starts with message ID 0, and revision 3.0 is assumed until one
        // of its headers says otherwise.
        pd->tx_msg_id = 0;
        pd->src_rev_id = PdRevision30;
        zeli_hal_ucpd_rx_arm(pd->rx_msg.rx_done.data, PD_RX_BUFFER_SIZE);
        current = pd_level_current(pd->cc_line_level);
    }
    pd_set_passive_caps(pd, current);
    pd_report(5000, current);
}

// Shuts the receiver down but keeps `cc_line`, so a later detach still shows as a change of line
// and ends passive mode.
void pd_fallback(PowerUsbPd* pd) {
    pd->passive = true;
    zeli_hal_ucpd_rx_enable(false);
    zeli_hal_ucpd_rx_dma_stop();
    zeli_hal_ucpd_message_interrupts_disable();
    const uint32_t current = pd_level_current(pd->cc_line_level);
    pd_set_passive_caps(pd, current);
    pd_report(5000, current);
}

// Exactly one active line identifies the attachment. With none or both active, line and level are
// 0, which the callers treat as not attached.
void pd_select_line(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if(cc1 && !cc2) {
        *line = 1;
        *level = cc1;
    } else if(!cc1 && cc2) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

void pd_reset_source(PowerUsbPd* pd) {
    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    zeli_hal_ucpd_get_cc(&cc1, &cc2);
    pd_select_line(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    // The levels seen now are what the interrupt compares later changes with: a detach right after the
    // start must not look like "no change".
    pd->cc_irq_last = (uint8_t)(cc1 * 4 + cc2);
    pd_cc_line_change(pd);
    if(pd->cc_line) {
        // The source restarts and advertises its capabilities again.
        zeli_hal_ucpd_transmit_hard_reset();
        zeli_hal_ucpd_rx_enable(true);
    }
}

// Turns the source's data objects into the capability list, replacing the old one. Objects that
// are neither fixed nor programmable are skipped, and those beyond POWER_PD_CAPABILITIES_MAX are
// dropped.
bool pd_msg_parse_capabilities(PowerUsbPd* pd, const uint8_t* objects, uint8_t count) {
    if(count == 0) {
        return false;
    }
    zeli_check(zeli_mutex_acquire(pd->cap_mutex, ZeliWaitForever) == ZeliStatusOk);
    uint8_t stored = 0;
    for(uint8_t p = 1; p <= count && stored < POWER_PD_CAPABILITIES_MAX; p++) {
        PdPowerDataObject pdo{};
        const uint8_t* o = objects + 4 * (p - 1);
        pdo.value = (uint32_t)o[0] | (uint32_t)o[1] << 8 | (uint32_t)o[2] << 16 | (uint32_t)o[3] << 24;
        PowerPdCapability& cap = pd->caps.cap[stored];
        if(pdo.fixed.type == 0) {
            // The object counts in 50 mV and 10 mA: 100 and 300 mean 5000 mV and 3000 mA. Equal
            // limits mark a single voltage.
            cap.voltage_min = cap.voltage_max = pdo.fixed.voltage * 50u;
            cap.current_max = pdo.fixed.max_current * 10u;
            cap.is_fixed = true;
        } else if(pdo.pps.type == 3 && pdo.pps.augmented_type == 0) {
            // Programmable ranges count in 100 mV and 50 mA: a lower limit of 33 is 3300 mV, and a
            // current of 60 is 3000 mA.
            cap.voltage_min = pdo.pps.min_voltage * 100u;
            cap.voltage_max = pdo.pps.max_voltage * 100u;
            cap.current_max = pdo.pps.max_current * 50u;
            cap.is_fixed = false;
        } else {
            continue;
        }
        // Larger offers are stored with this limit, so a request for "all the offer has" cannot
        // exceed it either.
        if(cap.current_max > PdCClineCurrent3000ma) {
            cap.current_max = PdCClineCurrent3000ma;
        }
        // The position in the source's message, not the index in the list, since requests must
        // name the former. If the second of three objects is skipped, slots 0 and 1 hold positions
        // 1 and 3.
        cap.pdo_id = p;
        stored++;
    }
    pd->caps.cap_number = stored;
    zeli_mutex_release(pd->cap_mutex);
    return true;
}

// The request normally queues behind events that are already waiting; it is sent directly only if
// the queue is full.
void pd_post_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    PdMessage message{};
    message.event = PdEventIdRequest;
    message.request_power.voltage_mv = voltage;
    message.request_power.current_ma = current;
    // This thread empties the queue: it must not wait for room in it.
    if(zeli_message_queue_put(pd->message_queue, &message, 0) != ZeliStatusOk) {
        pd_send_request(pd, voltage, current);
    }
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data, uint8_t size) {
    if(size < 2) {
        ZELI_LOG_W(TAG, "Malformed msg: %u bytes", (unsigned)size);
        return;
    }
    PdHeaderSop0 header{};
    header.value = (uint16_t)(data[0] | data[1] << 8);
    if(header.port_power_role != PdPowerRoleSrc || header.port_data_role != PdDataRoleDFP) {
        ZELI_LOG_W(TAG, "Ignored msg from a non-source: %04X", (unsigned)header.value);
        return;
    }
    const uint8_t count = header.number_of_data_objects;
    const uint8_t type = header.message_type;
    // The header must not promise more objects than arrived.
    if((unsigned)size < 2u + 4u * count) {
        ZELI_LOG_W(TAG, "Malformed msg: %u bytes for %u objects", (unsigned)size, (unsigned)count);
        return;
    }
    // Must come before the types are compared: extended messages number their types separately,
    // and one could pass for a control or data message.
    if(header.extended) {
        pd_send_not_supported(pd);
        ZELI_LOG_W(TAG, "Unsupported ext msg %u", (unsigned)type);
        return;
    }
    if(count == 0) {
        switch(type) {
            case PdMsgGoodCrc:
                // The source has received the last message, so the next one gets a new ID. The ID
                // has three bits: 7 is followed by 0.
                pd->tx_msg_id = (uint8_t)((pd->tx_msg_id + 1) % 8);
                break;
            case PdMsgAccept:
                zeli_check(zeli_mutex_acquire(pd->cap_mutex, ZeliWaitForever) == ZeliStatusOk);
                // Accept only settles which offer is in force. The report waits for PS_RDY, when
                // the supply has actually reached the new values.
                pd->caps.cap_id_current = pd->req_cap_id;
                zeli_mutex_release(pd->cap_mutex);
                break;
            case PdMsgPsRdy:
                // The PS_RDY that answers a keep-alive changes nothing for the power service, so
                // it only ends the exchange.
                if(pd->pps_keep_alive) {
                    pd->pps_keep_alive = false;
                } else {
                    pd_report(pd->req_voltage, pd->req_current);
                }
                break;
            case PdMsgGetSinkCap:
                pd_send_sink_caps(pd);
                break;
            case PdMsgSoftReset:
                // The protocol starts over from message ID 0; the source follows with its capabilities.
                pd->tx_msg_id = 0;
                pd_transmit(pd, PdMsgAccept, nullptr, 0);
                ZELI_LOG_D(TAG, "Soft reset");
                break;
            default:
                pd_send_not_supported(pd);
                ZELI_LOG_W(TAG, "Unsupported control msg %u", (unsigned)type);
                break;
        }
        return;
    }
    if(type == PdMsgSourceCaps) {
        if(pd_msg_parse_capabilities(pd, data + 2, count)) {
            // A new list is answered with a request for 5 V at the full offered current; a higher
            // voltage has to be asked for through `power_usb_pd_request_power`.
            pd_post_request(pd, 5000, 0);
        }
        return;
    }
    pd_send_not_supported(pd);
    ZELI_LOG_W(TAG, "Unsupported data msg %u", (unsigned)type);
}

void pd_handle_start(PowerUsbPd* pd) {
    // The start event may be handled only once; a second one would set up the port and the poll
    // timer again.
    zeli_check(!pd->started);
    zeli_hal_ucpd_init_sink(ucpd_irq_handler, pd);
    pd_reset_source(pd);
    // The lines have just been read, so the detectors stay off until the first poll.
    zeli_hal_ucpd_typec_detectors_enable(false);
    zeli_check(zeli_timer_start(pd->cc_poll_timer, PD_CC_POLL_MS) == ZeliStatusOk);
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->started = true;
}

void pd_handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0;
    uint8_t level = 0;
    pd_select_line(cc1, cc2, &line, &level);
    if(line == pd->cc_line) {
        return;
    }
    pd->cc_line = line;
    pd->cc_line_level = level;
    ZELI_LOG_D(TAG, "CC change line:%u level:%u", (unsigned)line, (unsigned)level);
    pd->pps_keep_alive = false;
    // A new attachment starts with a clean record: earlier Hard Resets and passive mode belonged
    // to the previous one.
    pd->hrst_count = 0;
    pd->passive = false;
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd_cc_line_change(pd);
    if(pd->cc_line) {
        zeli_hal_ucpd_rx_enable(true);
    }
}

void pd_handle_hard_reset(PowerUsbPd* pd) {
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->pps_keep_alive = false;
    zeli_timer_stop(pd->pps_keep_alive_timer);
    // The source is back at 5 V with its Type-C current: the old contract and its list are gone until the
    // source advertises again.
    zeli_check(zeli_mutex_acquire(pd->cap_mutex, ZeliWaitForever) == ZeliStatusOk);
    pd->caps.cap_id_current = 0;
    pd->caps.cap_number = 0;
    // Read under the lock for the report below; it is the current the CC line offers without a
    // contract.
    const uint32_t passive_current = pd->caps.passive_mode_current;
    zeli_mutex_release(pd->cap_mutex);
    ZELI_LOG_W(TAG, "HRST");
    pd->hrst_count++;
    if(pd->hrst_count > PD_HARD_RESETS_BEFORE_FALLBACK) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        ZELI_LOG_W(TAG, "Fallback to passive mode");
        return;
    }
    pd_report(5000, passive_current);
}

} // namespace

// Hands out the message queue as well, so that the caller's event loop can wait on it and call
// `power_usb_pd_msg_handler`. The port itself is not touched until the start event is handled.
PowerUsbPd* power_usb_pd_alloc(ZeliMessageQueue** pd_queue) {
    zeli_check(pd_queue);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(memmgr_malloc(sizeof(PowerUsbPd)));
    pd->message_queue = zeli_message_queue_alloc(PD_MESSAGE_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = zeli_timer_alloc(pd_cc_poll_timer_callback, ZeliTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = zeli_timer_alloc(pd_pps_keep_alive_timer_callback, ZeliTimerTypeOnce, pd);
    pd->tx_idle_sem = zeli_semaphore_alloc(1, 1);
    pd->cap_mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
    pd->rx_dma_ch = ZELI_HAL_UCPD_RX_DMA_CHANNEL;
    pd->tx_dma_ch = ZELI_HAL_UCPD_TX_DMA_CHANNEL;
    pd->src_rev_id = PdRevision30;
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    zeli_check(pd);
    pd_post_waiting(pd, PdEventIdStart);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    zeli_check(pd);
    zeli_check(caps);
    zeli_check(zeli_mutex_acquire(pd->cap_mutex, ZeliWaitForever) == ZeliStatusOk);
    *caps = pd->caps;
    zeli_mutex_release(pd->cap_mutex);
}

// Returns once the request is queued, not when it is granted. With no matching offer nothing is
// sent; a granted request shows in the report to the power service.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    zeli_check(pd);
    PdMessage message{};
    message.event = PdEventIdRequest;
    message.request_power.voltage_mv = voltage_mv;
    message.request_power.current_ma = current_ma;
    zeli_check(zeli_message_queue_put(pd->message_queue, &message, ZeliWaitForever) == ZeliStatusOk);
}

void power_usb_pd_msg_handler(void* object, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    // The event loop passes the queue that became readable; this handler serves just the one from
    // its own record.
    zeli_check(pd && object == pd->message_queue);
    PdMessage message;
    // Takes one message without waiting, so it must be called only when the queue has one.
    zeli_check(zeli_message_queue_get(pd->message_queue, &message, 0) == ZeliStatusOk);
    switch(message.event) {
        case PdEventIdStart:
            pd_handle_start(pd);
            break;
        case PdEventIdCCPoll:
            zeli_hal_ucpd_typec_detectors_enable(true);
            break;
        case PdEventIdCCState:
            pd_handle_cc_state(pd, message.cc_state.cc1, message.cc_state.cc2);
            break;
        case PdEventIdRxDone:
            // Messages queued before a detach or a fallback may still be waiting here and must not
            // be answered.
            if(pd->cc_line == 0 || pd->passive) {
                break;
            }
            if(message.rx_done.ord_set_type == PdOrdSetSOP0) {
                pd_msg_parse_sop0(pd, message.rx_done.data, message.rx_done.size);
            } else {
                ZELI_LOG_W(TAG, "Unknown Ordered Set type %u", (unsigned)message.rx_done.ord_set_type);
            }
            break;
        case PdEventIdRxError:
            ZELI_LOG_W(TAG, "Rx error");
            break;
        case PdEventIdHrst:
            pd_handle_hard_reset(pd);
            break;
        case PdEventIdRequest:
            pd_send_request(pd, message.request_power.voltage_mv, message.request_power.current_ma);
            break;
        case PdEventIdPpsKeepAlive:
            // Set before the request is sent, so that the PS_RDY answering it is recognised as a
            // repetition.
            pd->pps_keep_alive = true;
            pd_send_request(pd, pd->req_voltage, pd->req_current);
            break;
        default:
            zeli_crash("Unknown PD event");
    }
}
