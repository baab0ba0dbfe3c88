#pragma once
// The scene manager: an application describes its screens as a fixed table of scenes, each with enter,
// exit and event handlers and a private data record, and the manager keeps a stack of scene ids whose top
// is the current scene.
//
// A switch always runs the exit of the old current scene, then changes the stack, then runs the enter of
// the new current scene: during the exit the old scene is still current, during the enter the new one is.
// Every scene's data record is allocated (zeroed) with the manager and freed with it, so it keeps its
// contents from one visit of the scene to the next. A scene reaches its data only while it is current.
//
// The manager holds no lock and draws nothing: the scene handlers do their own GUI work under the GUI
// lock. All calls for one manager come from one thread at a time. Null arguments, scene ids outside the
// table and data asked for by a scene that is not current stop the system (zeli_check).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// What scene_manager_get_current_scene_id answers while no scene is current.
#define SCENE_MANAGER_NO_SCENE_ID 0xFFFFFFFFu

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; // the application's event number (0 for back and tick events)
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
// Returns true when the scene consumed the event.
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

// One row of an application's scene table.
typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; // of the scene's private data record; 0 for none
} Scene;

// An entry of an application's scene table, which is an array of these indexed by scene id; the manager
// borrows the table through a pointer to its first entry (the table's name, as C passes an array).
typedef const Scene* SceneArray;

// A scene's private data record, whatever the scene keeps in it.
typedef void SceneData;

typedef struct SceneManager SceneManager;

// A manager over `scene_count` (at least 1) scenes of `scenes`, with every scene's data record; `context`
// is passed to every scene callback. No scene is current and none is entered.
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
// Exits the current scene if there is one, then frees the data records and the manager.
void scene_manager_free(SceneManager* manager);

// Hands {SceneManagerEventTypeCustom, custom_event} to the current scene and returns whether it consumed
// it; false, calling nothing, when no scene is current.
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event);
// Hands {SceneManagerEventTypeBack, 0} to the current scene; when it does not consume it, goes back to the
// previous scene (scene_manager_previous_scene). True when the scene consumed it or the manager went back;
// false, calling nothing, when no scene is current.
bool scene_manager_handle_back_event(SceneManager* manager);
// Hands {SceneManagerEventTypeTick, 0} to the current scene, if there is one.
void scene_manager_handle_tick_event(SceneManager* manager);

// The current scene's id, SCENE_MANAGER_NO_SCENE_ID when there is none.
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
// The current scene's row of the table, null when there is none.
const Scene* scene_manager_get_current_scene(const SceneManager* manager);
// The data record of `scene_id`, which must be the current scene (null for a scene without data).
SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);

// Exits the current scene (if any), pushes `scene_ids_count` (at least 1) ids in their order and enters
// the last of them; the ones pushed before it are not entered.
void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t scene_ids_count);
// scene_manager_next_scenes with one id.
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
// Exits the current scene, puts `scene_id` in its place on the stack and enters it (a scene replaced by
// itself is exited and entered again). False, calling nothing, when no scene is current.
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);

// Exits the current scene, removes it from the stack and enters the one below it. False, calling nothing,
// when there is none below it: going back never empties the stack.
bool scene_manager_previous_scene(SceneManager* manager);
// Whether `scene_id` is on the stack below the current scene.
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);
// Goes back to the topmost `scene_id` below the current scene: exits the current scene, removes every id
// above that one and enters it (the scenes removed in between are not entered or exited). False, calling
// nothing, when `scene_id` is not below the current scene.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
