#pragma once
// The font registry: one font object per path for every text of the user interface, counted by its
// users, and never a failure.
//
// Fonts are named by their file's path (LVGL's binary font format, read through the graphics layer's file
// access, so a plain "/ext/..." path is the card's file). The three built-in fonts answer their paths
// below without any file or allocation and are never counted. Any other path is loaded once and shared:
// each load of it takes a reference, each unload gives one back. A font nobody uses stays cached while
// the cache holds at most FONT_REGISTRY_CACHED_FONTS fonts; beyond that, the unused font used longest ago
// is freed, one per load or unload. A file that cannot be loaded gives the default font
// (lv_font_vesk_regular_5) and a warning, and is tried again on the next load.
//
// Any thread may load and unload. Null arguments, and unloading a font the registry did not hand out,
// stop the system.

#include "lvgl.h"

#define RECORD_FONT_REGISTRY "font_registry"

#define FONT_REGISTRY_PATH_REGULAR_5 "/ext/apps_assets/shared/fonts/vesk_regular_5.font"
#define FONT_REGISTRY_PATH_REGULAR_7 "/ext/apps_assets/shared/fonts/vesk_regular_7.font"
#define FONT_REGISTRY_PATH_REGULAR_9 "/ext/apps_assets/shared/fonts/vesk_regular_9.font"

// The stack the start-up hook runs on.
#define FONT_REGISTRY_STARTUP_STACK_SIZE 1024u
// Fonts kept loaded even when unused.
#define FONT_REGISTRY_CACHED_FONTS 7u

typedef struct FontRegistry FontRegistry;

// Creates the registry over the storage record (waiting for it) and publishes it as RECORD_FONT_REGISTRY.
// Returns 0. Run once; `arg` is not used.
int font_registry_startup(void* arg);
// font_registry_startup in the shape of an entry of the start-up hook table (no argument, no result), to
// run with FONT_REGISTRY_STARTUP_STACK_SIZE.
void font_registry_startup_hook(void);

// The font for `font_path`, never null. A font that is not built in is counted: give it back with
// font_registry_unload_font.
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path);
// Gives back one reference of a font of font_registry_load_font; built-in fonts (the default among them)
// are ignored.
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);
