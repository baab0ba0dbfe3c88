#pragma once
// The scene manager's record, for the module and its white-box tests.

#include "scene_manager.h"

// A growable array of scene ids; the last one is the current scene.
typedef struct {
    size_t size;
    size_t alloc; // capacity, in ids
    uint32_t* ptr;
} SceneIdStack_t;

// A full stack grows to twice the larger of its capacity and this, so the first push reserves 16 ids.
#define SCENE_ID_STACK_MIN_ALLOC 8u

struct SceneManager {
    const SceneArray* scenes; // borrowed
    SceneData** scene_data;   // one per scene id, null where the scene has no data; owned
    uint32_t scene_count;
    SceneIdStack_t scene_id_stack;
    void* context;
};
