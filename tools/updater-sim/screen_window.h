#pragma once
// updater-sim's live window (SDL2): both panels as the models show them, composed by panel_pictures at
// SCREEN_WINDOW_SCALE, one window pixel per picture pixel, redrawn when a panel changes. The window runs on
// a host thread of its own; the run feeds it from the recorder's live view. Closing the window calls
// `on_close` once, on the window's thread.

#include "panel_pictures.h"

#include <string>

#define SCREEN_WINDOW_SCALE 4
#define SCREEN_WINDOW_TITLE "updater-sim"

// Opens the window (dark panels). False, with SDL's reason, when there is no display to open it on.
bool screen_window_open(void (*on_close)(void* context), void* context, std::string* error);
// What the panels show now; the window draws it soon. Any thread.
void screen_window_show(const PanelPictures& pictures);
// Waits until the window has drawn the last pictures it was shown (or has been closed).
void screen_window_sync(void);
// Waits until the window is closed by its user.
void screen_window_wait_closed(void);
// Takes the window away (when it is still open) and ends its thread.
void screen_window_close(void);
