/*
 * Drives the SiWx917 bootloader dialogue as a state machine fed by received text, and judges the
 * attempt by the state it ends in. The receive interrupt puts bytes into a stream buffer; the
 * event loop moves them into a string, where the current state looks for its prompt and sends the
 * answer. During the upload that string feeds the Kermit sender, which reads the image and writes
 * to the port through two callbacks. An idle timer, restarted by arriving data, ends a stalled
 * attempt. Allocate once, run one attempt at a time, and free outside a run.
 */
#include "sl_updater.h"

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/stream_buffer.h"
#include "core/zeli_string.h"
#include "fkermit/kermit.h"
#include "storage.h"
#include "zeli_hal_power_917.h"
#include "zeli_hal_serial.h"
#include "zeli_hal_serial_control.h"

#define TAG "SlUpdater"

#define SL_UPDATER_RX_BUFFER_SIZE 512
// Each attempt starts at this rate, whatever rate the previous one had switched the port to.
#define SL_UPDATER_BOOTLOADER_BAUD_RATE 115200
#define SL_UPDATER_IDLE_TIMEOUT_MS 3000
#define SL_UPDATER_TICK_MS 100
// Longer than the idle timeout, and spent inside a receive handler, so the event loop handles
// nothing else while the detection runs.
#define SL_UPDATER_AUTO_BAUD_TIMEOUT_MS 13000
#define SL_UPDATER_IMAGE_TYPE_DELAY_MS 10
#define SL_UPDATER_KERMIT_TIMEOUT_S 2

// The first character of the string is what goes to the bootloader, and the number is what the own
// port is set to, so both halves of an entry must name the same rate. Throttle 0 sends '4' and
// sets 921600; throttle 5 sends '0' and sets 9600.
const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

struct SlUpdater {
    ZeliEventLoop* event_loop;
    // Filled by the interrupt and emptied by the event loop; the only path for received bytes
    // between the two.
    ZeliStreamBuffer* rx_buffer;
    // Text received but not yet matched or fed to Kermit. It collects across callbacks, so a
    // prompt may arrive in pieces.
    ZeliString* rx_string;
    // Non-null only during a run; sl_updater_run and sl_updater_free both check it to refuse a
    // call in the middle of an attempt.
    ZeliHalSerialHandle* serial_handle;
    ZeliEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    // Also carries the result: when the loop has stopped, InstallSuccess means success and every
    // other state means failure.
    Si917BootloaderState bootloader_state;
    Storage* storage;
    File* firmware_file;
    Kermit* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Bytes the receive interrupt found no room for, and how many of them were logged.
    volatile uint32_t rx_dropped;
    uint32_t rx_dropped_logged;
};

static int32_t kermit_src_file_read(void* context, uint8_t* buffer, uint32_t length);
static int32_t kermit_comms_send(void* context, const uint8_t* buffer, uint32_t length);

// Connects the Kermit sender to the image file and the serial port. Both functions get the
// SlUpdater as context, as handed to kermit_alloc.
static const KermitIo kermit_io = {kermit_src_file_read, kermit_comms_send};

static void sl_updater_progress(SlUpdater* instance, SlUpdaterProgressPhase phase, uint8_t progress) {
    if(instance->progress_callback) {
        instance->progress_callback(phase, progress, instance->progress_callback_context);
    }
}

// Gives the sender the next piece of the image and derives the progress from the file position
// after the read. A read that yields nothing reports no progress and returns 0.
static int32_t kermit_src_file_read(void* context, uint8_t* buffer, uint32_t length) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    const size_t got = storage_file_read(instance->firmware_file, buffer, length);
    if(instance->progress_callback && got > 0) {
        const uint32_t position = (uint32_t)storage_file_tell(instance->firmware_file);
        const uint32_t size = (uint32_t)storage_file_size(instance->firmware_file);
        // The added 1 avoids a division by zero and keeps the result below 100: with 1000 of 1000
        // bytes read, 100000 / 1001 gives 99. The 32-bit product holds for positions up to
        // 42949672 bytes.
        sl_updater_progress(instance, SlUpdaterProgressPhaseUploading,
                            (uint8_t)(position * 100u / (size + 1u)));
    }
    return (int32_t)got;
}

static int32_t kermit_comms_send(void* context, const uint8_t* buffer, uint32_t length) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    ZELI_LOG_T(TAG, "Sending %d bytes", (int)length);
    zeli_hal_serial_tx(instance->serial_handle, buffer, length, ZeliWaitForever);
    return (int32_t)length;
}

static void sl_updater_tx_byte(SlUpdater* instance, char c) {
    const uint8_t byte = (uint8_t)c;
    zeli_hal_serial_tx(instance->serial_handle, &byte, 1, ZeliWaitForever);
}

static void sl_updater_stop(SlUpdater* instance) {
    ZELI_LOG_I(TAG, "Stopping event loop, state: %d", (int)instance->bootloader_state);
    zeli_event_loop_stop(instance->event_loop);
}

// Whether `text` has arrived; when it has, everything received so far is consumed.
static bool sl_updater_check_rx_for(SlUpdater* instance, const char* text) {
    // Searches all the text collected so far, so a prompt split over two arrivals matches once its
    // last part is there.
    if(zeli_string_search_str(instance->rx_string, text, 0) == ZELI_STRING_FAILURE) {
        return false;
    }
    // Clearing the text keeps an old prompt from matching again in a later state. Text behind the
    // match is lost too, so a state can only match what arrives after the previous answer was
    // chosen.
    zeli_string_reset(instance->rx_string);
    return true;
}

// Declared early because this function and sl_updater_kermit_send call each other.
static void sl_updater_handle_rx(SlUpdater* instance);

#define SL_UPDATER_RX_TEXT_MAX 4096u
// Must stay longer than the longest awaited text, or trimming could cut a prompt that is half
// received. The longest now is "Baud Rate was updated successfully!" with 35 characters.
#define SL_UPDATER_RX_TEXT_KEEP 256u

// Moves the dialogue to the install wait. The state must change before sl_updater_handle_rx is
// called again, since that ends the recursion between it and sl_updater_kermit_send.
static void sl_updater_upload_complete(SlUpdater* instance) {
    ZELI_LOG_I(TAG, "Kermit upload complete");
    instance->bootloader_state = Si917BootloaderStateWaitInstall;
    sl_updater_progress(instance, SlUpdaterProgressPhaseAwaitingInstall, 0);
}

// Feeds what arrived to the Kermit sender, byte by byte. Whatever follows the final acknowledgement is
// the bootloader's text after the upload: it stays for the install wait and is examined at once.
static void sl_updater_kermit_send(SlUpdater* instance) {
    // A sender that has already finished gets no more bytes; the text goes to the install wait
    // untouched.
    if(!kermit_is_active(instance->kermit)) {
        sl_updater_upload_complete(instance);
        sl_updater_handle_rx(instance);
        return;
    }
    // Points into rx_string, so the string must not be changed until the loop below is done.
    const char* data = zeli_string_get_cstr(instance->rx_string);
    const size_t size = zeli_string_size(instance->rx_string);
    size_t fed = 0;
    while(fed < size) {
        // A refused byte ends the attempt. The state stays KermitSend, which sl_update_inner_run
        // turns into a failure.
        if(!kermit_feed_byte(instance->kermit, (uint8_t)data[fed++])) {
            ZELI_LOG_E(TAG, "Kermit error");
            sl_updater_stop(instance);
            return;
        }
        if(!kermit_is_active(instance->kermit)) {
            break;
        }
    }
    // Removes what was fed, so that no byte reaches Kermit twice. If 10 bytes arrived and the
    // sender finished at the 7th, the last 3 stay for the install wait; if all were fed, the
    // string ends up empty.
    zeli_string_right(instance->rx_string, fed);
    if(!kermit_is_active(instance->kermit)) {
        sl_updater_upload_complete(instance);
        if(!zeli_string_empty(instance->rx_string)) {
            sl_updater_handle_rx(instance);
        }
    }
}

// Takes the dialogue at most one prompt further per call: the current state looks for its text,
// answers and names the next state. Without a match the state stays and the text is kept for the
// next arrival. The end of an upload is the exception, as the install wait then looks at the
// remaining text at once.
static void sl_updater_handle_rx(SlUpdater* instance) {
    const SlUpdaterBaudeRate* rate = &sl_updater_baudrate[instance->baud_throttle];
    switch(instance->bootloader_state) {
        case Si917BootloaderStateInit:
            if(sl_updater_check_rx_for(instance, "Enter 'U'")) {
                sl_updater_tx_byte(instance, 'U');
                ZELI_LOG_I(TAG, "Leader sent: %c", 'U');
                instance->bootloader_state = Si917BootloaderStateBoot;
            }
            break;
        case Si917BootloaderStateBoot:
            if(sl_updater_check_rx_for(instance, "Change UART Baud Rate\r\n")) {
                sl_updater_tx_byte(instance, 'b');
                ZELI_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
                instance->bootloader_state = Si917BootloaderStateChangeBaudRate;
            }
            break;
        case Si917BootloaderStateChangeBaudRate:
            if(sl_updater_check_rx_for(instance, "5 115200\r\n")) {
                // The choice has to go out before the port changes its rate, because the
                // bootloader is still listening at the old one.
                sl_updater_tx_byte(instance, rate->choice[0]);
                ZELI_LOG_I(TAG, "UART Baud Rate speed request sent: %s", rate->choice);
                zeli_hal_serial_set_baud_rate(instance->serial_handle, rate->baudrate);
                ZELI_LOG_I(TAG, "Reference baud set %ld",
                           (long)zeli_hal_serial_get_baud_rate(instance->serial_handle));
                sl_updater_tx_byte(instance, 'U');
                // The letter 'U' is 0x55, whose alternating bits are the pattern this mode
                // measures. A failed detection is only logged and the state still advances; if the
                // bootloader then falls silent, the watchdog ends the attempt.
                if(zeli_hal_serial_set_auto_baud_rate(instance->serial_handle,
                                                      ZeliHalSerialAutoBaudRateMode0x55Frame,
                                                      SL_UPDATER_AUTO_BAUD_TIMEOUT_MS)) {
                    ZELI_LOG_I(TAG, "Baud rate auto set %ld",
                               (long)zeli_hal_serial_get_baud_rate(instance->serial_handle));
                } else {
                    ZELI_LOG_E(TAG, "Baud rate auto set failed");
                }
                instance->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
            }
            break;
        case Si917BootloaderStateChangeBaudRateNewLeader:
        case Si917BootloaderStateChangeBaudRateSuccess:
            // Every arrival in this state triggers another 'U', sent before the text is examined,
            // so the arrival that completes the success message gets one as well.
            sl_updater_tx_byte(instance, 'U');
            ZELI_LOG_I(TAG, "New Leader sent: %c", 'U');
            if(sl_updater_check_rx_for(instance, "Baud Rate was updated successfully!")) {
                ZELI_LOG_I(TAG, "BL baud rate set to %ld", (long)rate->baudrate);
                instance->bootloader_state = Si917BootloaderStateSetImageType;
            }
            break;
        case Si917BootloaderStateSetImageType:
            if(sl_updater_check_rx_for(instance, "Enter Next Command")) {
                zeli_delay_ms(SL_UPDATER_IMAGE_TYPE_DELAY_MS);
                // The kind of image decides the menu letter here, then the slot prompt and digit,
                // and last the prompt that starts Kermit. All of them must agree, or the dialogue
                // waits for a text that does not come.
                const char type = instance->is_stack_image ? 'B' : '4';
                sl_updater_tx_byte(instance, type);
                ZELI_LOG_I(TAG, "Image type set to: %c", type);
                instance->bootloader_state = Si917BootloaderStateSetImageSlot;
            }
            break;
        case Si917BootloaderStateSetImageSlot:
            if(sl_updater_check_rx_for(instance, instance->is_stack_image ? "Enter Wireless Image No(0-f)"
                                                                          : "Enter M4 Image No(1-f)")) {
                // The digits follow the ranges in the two prompts: wireless slots start at 0, M4
                // slots at 1.
                const char slot = instance->is_stack_image ? '0' : '1';
                sl_updater_tx_byte(instance, slot);
                ZELI_LOG_I(TAG, "Image slot set to: %c", slot);
                instance->bootloader_state = Si917BootloaderStateKermitInit;
            }
            break;
        case Si917BootloaderStateKermitInit:
            if(sl_updater_check_rx_for(instance, instance->is_stack_image ? "Send NWP firmware(*.rps) "
                                                                          : "Send MCU firmware(*.rps)")) {
                ZELI_LOG_W(TAG, "Kermit init");
                // Replies to what the sender transmits here wait in the stream buffer until this
                // handler returns, so setting the state afterwards is early enough.
                kermit_start(instance->kermit, SL_UPDATER_KERMIT_TIMEOUT_S);
                instance->bootloader_state = Si917BootloaderStateKermitSend;
            }
            break;
        case Si917BootloaderStateKermitSend:
            sl_updater_kermit_send(instance);
            break;
        case Si917BootloaderStateWaitInstall:
            // The first check clears the text only when it matches, so the second still sees all
            // of it. If both texts were present, success would win.
            if(sl_updater_check_rx_for(instance, "Upgradation Successful")) {
                ZELI_LOG_W(TAG, "Install success");
                instance->bootloader_state = Si917BootloaderStateInstallSuccess;
                sl_updater_stop(instance);
            } else if(sl_updater_check_rx_for(instance, "Upgradation Failed")) {
                ZELI_LOG_E(TAG, "Install failed");
                instance->bootloader_state = Si917BootloaderStateInstallFail;
                sl_updater_stop(instance);
            }
            break;
        // Reached when more text arrives after the verdict but before the loop has ended; the
        // verdict stays as it is.
        case Si917BootloaderStateInstallSuccess:
        case Si917BootloaderStateInstallFail:
            sl_updater_stop(instance);
            break;
        default:
            ZELI_LOG_E(TAG, "Invalid state: %d", (int)instance->bootloader_state);
            sl_updater_stop(instance);
            break;
    }
}

// Interrupt context: moves every received byte into the stream buffer without waiting. A byte that finds
// the buffer full (the loop blocked for long, as during the rate detection) is counted and dropped; the
// dialogue survives the loss through its watchdog.
static void sl_updater_serial_irq_callback(ZeliHalSerialHandle* handle, ZeliHalSerialRxEvent events,
                                           void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    zeli_check(handle == instance->serial_handle);
    if(!(events & ZeliHalSerialRxEventData)) {
        return;
    }
    while(zeli_hal_serial_rx_available(handle)) {
        const uint8_t byte = zeli_hal_serial_rx(handle);
        if(zeli_stream_buffer_send(instance->rx_buffer, &byte, 1, 0) != 1) {
            // While reception runs, only the interrupt writes this counter and the event loop only
            // reads it, so no lock is needed.
            instance->rx_dropped = instance->rx_dropped + 1;
        }
    }
}

// Logs the bytes dropped since the last message. With 5 already logged and the counter at 12, it
// reports 7 and remembers 12.
static void sl_updater_log_dropped(SlUpdater* instance) {
    // Works on one copy, because the interrupt may raise the counter meanwhile; reading it again
    // for the last assignment could hide drops that were never logged.
    const uint32_t dropped = instance->rx_dropped;
    if(dropped != instance->rx_dropped_logged) {
        ZELI_LOG_W(TAG, "Receive buffer full: %lu bytes dropped",
                   (unsigned long)(dropped - instance->rx_dropped_logged));
        instance->rx_dropped_logged = dropped;
    }
}

static void sl_updater_rx_buffer_callback(void* object, void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    zeli_check(object == instance->rx_buffer);
    // Arriving data counts as a sign of life, even when it matches no prompt.
    zeli_event_loop_timer_restart(instance->idle_timer);
    uint8_t byte;
    while(zeli_stream_buffer_receive(instance->rx_buffer, &byte, 1, 0) == 1) {
        zeli_string_push_back(instance->rx_string, (char)byte);
    }
    sl_updater_log_dropped(instance);
    sl_updater_handle_rx(instance);
    // Text that never holds the awaited prompt (a peer that keeps talking) must not grow until the heap is
    // gone: only the tail can still complete a prompt, so the rest is dropped.
    const size_t size = zeli_string_size(instance->rx_string);
    // Checked after sl_updater_handle_rx, so the whole text has been searched before anything is
    // cut. At 5000 bytes the first 4744 go and the last 256 stay.
    if(size > SL_UPDATER_RX_TEXT_MAX) {
        ZELI_LOG_W(TAG, "Receive text over %u bytes: keeping the last %u", (unsigned)SL_UPDATER_RX_TEXT_MAX,
                   (unsigned)SL_UPDATER_RX_TEXT_KEEP);
        zeli_string_right(instance->rx_string, size - SL_UPDATER_RX_TEXT_KEEP);
    }
}

// Ends a silent attempt, but grants a longer second wait once the upload is done. With an install
// timeout of 60 seconds, the first expiry after 3 s of silence starts a wait of 60000 ms, and the
// next expiry stops the loop.
static void sl_update_idle_timer_callback(void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    const uint32_t install_timeout_ms = (uint32_t)instance->install_timeout_seconds * 1000u;
    // The timer's own interval tells which of the two waits is running, so no separate flag is
    // needed.
    if(instance->bootloader_state == Si917BootloaderStateWaitInstall &&
       zeli_event_loop_timer_get_interval(instance->idle_timer) != install_timeout_ms) {
        zeli_event_loop_timer_start(instance->idle_timer, install_timeout_ms);
        ZELI_LOG_I(TAG, "Setting install timeout to %d seconds", (int)instance->install_timeout_seconds);
        return;
    }
    ZELI_LOG_W(TAG, "Watchdog expired");
    zeli_event_loop_stop(instance->event_loop);
}

// Turns the running install wait into a percentage. It stays quiet until the idle timer has been
// switched to the install timeout; until then the 0 from sl_updater_upload_complete stands.
static void sl_updater_tick(void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    const uint32_t interval = zeli_event_loop_timer_get_interval(instance->idle_timer);
    if(instance->bootloader_state != Si917BootloaderStateWaitInstall ||
       interval != (uint32_t)instance->install_timeout_seconds * 1000u || !instance->progress_callback) {
        return;
    }
    const uint32_t remaining = zeli_event_loop_timer_get_remaining_time(instance->idle_timer);
    // Guards the unsigned subtraction against a remaining time above the interval.
    const uint32_t elapsed = remaining < interval ? interval - remaining : 0;
    // With an interval of 60000 ms and 45000 ms left, 15000 * 100 / 60000 gives 25. The longest
    // possible timeout, 255 s, keeps the product at 25500000, well within 32 bits.
    sl_updater_progress(instance, SlUpdaterProgressPhaseAwaitingInstall,
                        (uint8_t)(elapsed * 100u / interval));
}

// The event loop has to exist before the timer and the subscription that attach to it. The timer
// is only created here; each run starts it.
SlUpdater* sl_updater_alloc(void) {
    ZELI_LOG_I(TAG, "Starting");
    SlUpdater* instance = static_cast<SlUpdater*>(memmgr_malloc(sizeof(SlUpdater)));
    instance->event_loop = zeli_event_loop_alloc();
    instance->rx_buffer = zeli_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    instance->rx_string = zeli_string_alloc();
    instance->kermit = kermit_alloc(&kermit_io, instance);
    instance->storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    instance->firmware_file = storage_file_alloc(instance->storage);
    instance->idle_timer = zeli_event_loop_timer_alloc(instance->event_loop, sl_update_idle_timer_callback,
                                                       ZeliEventLoopTimerTypePeriodic, instance);
    zeli_event_loop_subscribe_stream_buffer(instance->event_loop, instance->rx_buffer, ZeliEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, instance);
    zeli_event_loop_tick_set(instance->event_loop, SL_UPDATER_TICK_MS, sl_updater_tick, instance);
    instance->install_timeout_seconds = 1;
    instance->bootloader_state = Si917BootloaderStateInit;
    instance->baud_throttle = 0;
    instance->serial_handle = nullptr;
    instance->progress_callback = nullptr;
    return instance;
}

// Must not be called during a run. The timer and the subscription go before the loop and the
// buffer they refer to, and the file goes before the storage record is closed.
void sl_updater_free(SlUpdater* instance) {
    zeli_check(instance);
    zeli_check(instance->serial_handle == nullptr);
    zeli_event_loop_timer_free(instance->idle_timer);
    zeli_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    zeli_string_free(instance->rx_string);
    zeli_stream_buffer_free(instance->rx_buffer);
    zeli_event_loop_free(instance->event_loop);
    kermit_free(instance->kermit);
    storage_file_free(instance->firmware_file);
    zeli_record_close(RECORD_STORAGE);
    memmgr_free(instance);
    ZELI_LOG_I(TAG, "Stopped");
}

// The callback stays set for later runs until it is replaced; null turns the reports off.
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback,
                                      void* context) {
    zeli_check(instance);
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

// Carries out one attempt with the image file already open: clears what the last one left, sets up
// the port, resets the part, runs the loop until something stops it, and undoes the setup in every
// case.
static SlUpdaterStatus sl_update_inner_run(SlUpdater* instance, uint8_t baud_throttle) {
    instance->baud_throttle = baud_throttle;
    kermit_reset_state(instance->kermit);
    // Nothing of an earlier attempt may be taken for an answer in this one.
    zeli_string_reset(instance->rx_string);
    uint8_t stale;
    while(zeli_stream_buffer_receive(instance->rx_buffer, &stale, 1, 0) == 1) {
    }
    instance->rx_dropped = 0;
    instance->rx_dropped_logged = 0;
    // Sets the interval back to 3000 ms, as an earlier attempt may have left the timer at its
    // install timeout.
    zeli_event_loop_timer_start(instance->idle_timer, SL_UPDATER_IDLE_TIMEOUT_MS);
    instance->bootloader_state = Si917BootloaderStateInit;

    // The handle must be stored before reception starts, because the interrupt callback checks its
    // own handle against it.
    instance->serial_handle = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
    zeli_check(instance->serial_handle);
    zeli_hal_serial_init(instance->serial_handle, SL_UPDATER_BOOTLOADER_BAUD_RATE);
    zeli_hal_serial_set_rx_callback(instance->serial_handle, sl_updater_serial_irq_callback, instance);
    zeli_hal_serial_async_rx_start(instance->serial_handle, false);

    // Comes after reception has started, so that the bootloader's first text is not missed.
    zeli_hal_power_reset_917(true);
    sl_updater_tx_byte(instance, 0x00);

    zeli_event_loop_run(instance->event_loop);

    // The loop ends the same way for a verdict, a Kermit error and a watchdog expiry; only the
    // state tells them apart.
    const bool installed = instance->bootloader_state == Si917BootloaderStateInstallSuccess;
    zeli_event_loop_timer_stop(instance->idle_timer);
    zeli_hal_power_reset_917(false);
    // Reception ends before the callback is removed and the handle is released and cleared, since
    // the callback relies on both.
    zeli_hal_serial_async_rx_stop(instance->serial_handle);
    zeli_hal_serial_set_rx_callback(instance->serial_handle, nullptr, nullptr);
    zeli_hal_serial_control_release(instance->serial_handle);
    instance->serial_handle = nullptr;
    // Reports drops that happened after the last receive callback; with reception stopped the
    // count is final.
    sl_updater_log_dropped(instance);
    return installed ? SlUpdaterStatusOk : SlUpdaterStatusFailure;
}

// A null argument, a throttle above 5 or a run already in progress fails a check, while an image
// that cannot be opened is returned as a status.
SlUpdaterStatus sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    zeli_check(instance);
    zeli_check(firmware_path);
    zeli_check(instance->serial_handle == nullptr);
    zeli_check(baud_throttle < SL_UPDATER_BAUDRATE_COUNT);
    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    // The image is opened anew for each attempt, so a retry reads it from the beginning.
    if(!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(instance->firmware_file);
        ZELI_LOG_E(TAG, "Failed to open firmware file");
        return SlUpdaterStatusFileNotFound;
    }
    const SlUpdaterStatus status = sl_update_inner_run(instance, baud_throttle);
    storage_file_close(instance->firmware_file);
    return status;
}
