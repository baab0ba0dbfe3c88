// The "SerialControlDriver" thread: every request is a message, served one at a time, and its sender waits
// on an event flag until it is done.

#include "zeli_hal_serial_control.h"

#include "core/check.h"
#include "core/event_flag.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/thread.h"
#include "host_kernel.h"

// The values index zeli_hal_serial_control_handlers, so both must keep the same order.
typedef enum {
    ZeliHalSerialControlMessageTypeStop = 0,
    ZeliHalSerialControlMessageTypeAcquire = 1,
    ZeliHalSerialControlMessageTypeRelease = 2,
    ZeliHalSerialControlMessageTypeIsInUse = 3,
    ZeliHalSerialControlMessageTypeLogging = 4,
} ZeliHalSerialControlMessageType;

// One request. input and output point to the sender's own variables, which stay valid because the
// sender waits on api_lock until the request is served.
typedef struct {
    ZeliHalSerialControlMessageType type;
    ZeliEventFlag* api_lock;
    const void* input;
    void* output;
} ZeliHalSerialControlMessage;

typedef struct {
    ZeliHalSerialId id;
    uint32_t baud_rate;
} ZeliHalSerialControlMessageInputLogging;

// Owns the handles that are lent out. After init, its fields are changed on the control thread
// alone, which is why they need no lock. log_serial is the port the log has open now, or null; the
// log_config fields hold the wanted setting, which outlasts a loan of that port.
typedef struct {
    ZeliHalSerialHandle handles[ZeliHalSerialIdMax];
    ZeliMessageQueue* queue;
    ZeliThread* thread;
    ZeliHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    ZeliLogHandler log_handler;
    ZeliHalSerialHandle* log_serial;
} ZeliHalSerialControl;

static ZeliHalSerialControl* zeli_hal_serial_control = nullptr;

// The log hands over empty chunks too (a line with an empty message); the port takes only non-empty ones.
static void zeli_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    if(size == 0) {
        return;
    }
    // Waits without limit, so no log bytes are dropped, but the caller is held until the last one
    // is in the FIFO.
    zeli_hal_serial_tx(static_cast<ZeliHalSerialHandle*>(context), data, size, ZeliWaitForever);
}

// Moves the log to the given port, or turns it off for null. The old port is always closed first,
// so passing the same handle reopens it at the new rate.
static void zeli_hal_serial_control_log_set_handle(ZeliHalSerialHandle* handle) {
    ZeliHalSerialControl* control = zeli_hal_serial_control;
    if(control->log_serial) {
        // The handler goes before the port is closed: a log line in between would reach
        // zeli_hal_serial_tx on a closed port and crash.
        zeli_log_remove_handler(control->log_handler);
        zeli_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if(handle) {
        control->log_serial = handle;
        // Opened before the handler is added, for the same reason.
        zeli_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = ZeliLogHandler{zeli_hal_serial_control_log_callback, handle};
        zeli_log_add_handler(control->log_handler);
    }
}

// The false return clears run in the thread's loop; the other handlers return true.
static bool handle_stop(ZeliHalSerialControlMessage* message) {
    (void)message;
    return false;
}

// Lends out a port, or gives back null if it is already lent. The port is handed over closed, so
// the new owner calls zeli_hal_serial_init itself.
static bool handle_acquire(ZeliHalSerialControlMessage* message) {
    ZeliHalSerialControl* control = zeli_hal_serial_control;
    ZeliHalSerialId id = *static_cast<const ZeliHalSerialId*>(message->input);
    zeli_check(id < ZeliHalSerialIdMax);
    ZeliHalSerialHandle* handle = &control->handles[id];
    ZeliHalSerialHandle** output = static_cast<ZeliHalSerialHandle**>(message->output);
    if(handle->in_use) {
        *output = nullptr;
        return true;
    }
    // The log gives way to whoever asks for its port. It does not count as a user, so in_use was
    // false here.
    if(id == control->log_config_serial_id) {
        zeli_hal_serial_control_log_set_handle(nullptr);
    }
    handle->in_use = true;
    *output = handle;
    return true;
}

// Takes a port back; releasing one that is not lent out fails the check. The owner may leave it
// open, as it is closed here if needed.
static bool handle_release(ZeliHalSerialControlMessage* message) {
    ZeliHalSerialControl* control = zeli_hal_serial_control;
    ZeliHalSerialHandle* handle = *static_cast<ZeliHalSerialHandle* const*>(message->input);
    zeli_check(handle->in_use);
    if(zeli_hal_serial_is_initialized(handle)) {
        zeli_hal_serial_deinit(handle);
    }
    handle->in_use = false;
    // The log returns to its port at the configured rate, once the owner's setup is gone.
    if(handle->id == control->log_config_serial_id) {
        zeli_hal_serial_control_log_set_handle(handle);
    }
    return true;
}

static bool handle_is_in_use(ZeliHalSerialControlMessage* message) {
    ZeliHalSerialId id = *static_cast<const ZeliHalSerialId*>(message->input);
    zeli_check(id < ZeliHalSerialIdMax);
    *static_cast<bool*>(message->output) = zeli_hal_serial_control->handles[id].in_use;
    return true;
}

static bool handle_logging(ZeliHalSerialControlMessage* message) {
    ZeliHalSerialControl* control = zeli_hal_serial_control;
    auto* input = static_cast<const ZeliHalSerialControlMessageInputLogging*>(message->input);
    // The setting is stored first because opening the log port reads the rate from it.
    control->log_config_serial_id = input->id;
    control->log_config_serial_baud_rate = input->baud_rate;
    // If the port is lent out, the log stays off for now and handle_release starts it later.
    // ZeliHalSerialIdMax turns it off.
    if(input->id < ZeliHalSerialIdMax && !control->handles[input->id].in_use) {
        zeli_hal_serial_control_log_set_handle(&control->handles[input->id]);
    } else {
        zeli_hal_serial_control_log_set_handle(nullptr);
    }
    return true;
}

typedef bool (*ZeliHalSerialControlHandler)(ZeliHalSerialControlMessage* message);
static const ZeliHalSerialControlHandler zeli_hal_serial_control_handlers[] = {
    handle_stop, handle_acquire, handle_release, handle_is_in_use, handle_logging,
};

// Serving requests one after another means that two callers can never be granted the same port.
static int32_t zeli_hal_serial_control_thread(void* context) {
    (void)context;
    ZeliHalSerialControl* control = zeli_hal_serial_control;
    bool run = true;
    while(run || zeli_message_queue_get_count(control->queue)) {
        ZeliHalSerialControlMessage message;
        zeli_check(zeli_message_queue_get(control->queue, &message, ZeliWaitForever) == ZeliStatusOk);
        zeli_check(message.type <= ZeliHalSerialControlMessageTypeLogging);
        run = zeli_hal_serial_control_handlers[message.type](&message);
        // The sender may go on as soon as the flag is set and its variables may vanish, so input
        // and output must not be touched after this.
        if(message.api_lock) {
            zeli_event_flag_set(message.api_lock, 1);
        }
    }
    return 0;
}

// Blocks until the control thread has served the request. It must not be called from that thread,
// which would then wait for itself.
static void send(ZeliHalSerialControlMessageType type, const void* input, void* output) {
    ZeliHalSerialControlMessage message = {type, zeli_event_flag_alloc(), input, output};
    zeli_check(zeli_message_queue_put(zeli_hal_serial_control->queue, &message, ZeliWaitForever) ==
               ZeliStatusOk);
    zeli_check(zeli_event_flag_wait(message.api_lock, 1, ZeliFlagWaitAny, ZeliWaitForever) == 1);
    zeli_event_flag_free(message.api_lock);
}

void zeli_hal_serial_control_init(void) {
    zeli_check(zeli_hal_serial_control == nullptr);
    auto* control = static_cast<ZeliHalSerialControl*>(memmgr_malloc(sizeof(ZeliHalSerialControl)));
    for(uint8_t i = 0; i < ZeliHalSerialIdMax; i++) {
        // Each handle's id equals its index, so an id leads straight to its handle.
        control->handles[i] = ZeliHalSerialHandle{(ZeliHalSerialId)i, false};
    }
    // Holds eight requests; further senders wait in the put until there is room.
    control->queue = zeli_message_queue_alloc(8, sizeof(ZeliHalSerialControlMessage));
    kern_object_set_name(control->queue, "serial control requests");
    control->thread =
        zeli_thread_alloc_service("SerialControlDriver", 768, zeli_hal_serial_control_thread, nullptr);
    zeli_thread_set_priority(control->thread, ZeliThreadPriorityHighest);
    // No log port yet; the call at the end of init sets one.
    control->log_config_serial_id = ZeliHalSerialIdMax;
    // Published before the thread starts, because the thread reads this pointer at once.
    zeli_hal_serial_control = control;
    zeli_thread_start(control->thread);
    // Goes through the queue like any other request, so the log port is open when init returns.
    zeli_hal_serial_control_set_logging_config(ZeliHalSerialIdUsart6, 230400);
}

// Returns null if the port is already lent out; a handle must go back through
// zeli_hal_serial_control_release.
ZeliHalSerialHandle* zeli_hal_serial_control_acquire(ZeliHalSerialId serial_id) {
    zeli_check(zeli_hal_serial_control);
    ZeliHalSerialHandle* handle = nullptr;
    send(ZeliHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void zeli_hal_serial_control_release(ZeliHalSerialHandle* handle) {
    zeli_check(handle);
    send(ZeliHalSerialControlMessageTypeRelease, &handle, nullptr);
}

// ZeliHalSerialIdMax turns the log off, but the rate must be in range even then.
void zeli_hal_serial_control_set_logging_config(ZeliHalSerialId serial_id, uint32_t baud_rate) {
    zeli_check(serial_id <= ZeliHalSerialIdMax);
    zeli_check(baud_rate >= 9600 && baud_rate <= 4000000);
    zeli_check(serial_id == ZeliHalSerialIdMax || zeli_hal_serial_is_baud_rate_supported(nullptr, baud_rate));
    // Before init the setting is dropped, not remembered.
    if(!zeli_hal_serial_control) {
        return;
    }
    ZeliHalSerialControlMessageInputLogging input = {serial_id, baud_rate};
    send(ZeliHalSerialControlMessageTypeLogging, &input, nullptr);
}
