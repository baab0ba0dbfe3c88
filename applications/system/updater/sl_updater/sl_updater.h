#pragma once
// Uploads one image into the SiWx917 co-processor through its UART bootloader: resets the part into the
// bootloader, walks its menu (handshake, baud-rate change, image type, image slot), sends the image with
// Kermit, waits for the outcome of the install, and resets the part back into normal operation.
//
// One run is one attempt. It executes on the calling thread inside an event loop of the updater's own; a
// watchdog ends the attempt when the bootloader falls silent for 3 s (after the upload: 3 s plus the
// install timeout). The caller retries failed attempts with slower line speeds.
//
// Messages are logged under the tag "SlUpdater".

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t progress, void* context);

// The dialogue's states; the numbers appear in the log.
typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

// One choice of the bootloader's rate menu.
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

#define SL_UPDATER_BAUDRATE_COUNT 6
// Indexed by the baud throttle, fastest first.
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

typedef struct SlUpdater SlUpdater;

// Opens the "storage" record for the updater's lifetime. The event loop belongs to the calling thread:
// runs must come from it.
SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* instance);
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context);
// One attempt with the image at `firmware_path`: the radio stack (`is_stack_image`) or the M4 firmware;
// `install_timeout_seconds` after the upload for the outcome; `baud_throttle` (below 6) selects the rate
// from sl_updater_baudrate. FileNotFound when the image cannot be opened (the co-processor is not
// touched), Ok when the bootloader reported a successful install, Failure otherwise.
SlUpdaterStatus sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle);
