#include "scene_manager_i.h"

#include "core/check.h"
#include "core/memmgr.h"

namespace {

bool scene_id_stack_empty(const SceneIdStack_t* stack) {
    return stack->size == 0;
}

uint32_t scene_id_stack_top(const SceneIdStack_t* stack) {
    return stack->ptr[stack->size - 1];
}

void scene_id_stack_push(SceneIdStack_t* stack, uint32_t scene_id) {
    if(stack->size == stack->alloc) {
        const size_t larger =
            stack->alloc > SCENE_ID_STACK_MIN_ALLOC ? stack->alloc : SCENE_ID_STACK_MIN_ALLOC;
        stack->alloc = 2 * larger;
        // The heap stops the system when it cannot grow the stack.
        stack->ptr = (uint32_t*)memmgr_realloc(stack->ptr, stack->alloc * sizeof(uint32_t));
    }
    stack->ptr[stack->size++] = scene_id;
}

const Scene* scene_manager_scene(const SceneManager* manager, uint32_t scene_id) {
    return manager->scenes[scene_id];
}

void scene_manager_enter_current(SceneManager* manager) {
    scene_manager_scene(manager, scene_id_stack_top(&manager->scene_id_stack))
        ->enter_callback(manager->context);
}

void scene_manager_exit_current(SceneManager* manager) {
    scene_manager_scene(manager, scene_id_stack_top(&manager->scene_id_stack))
        ->exit_callback(manager->context);
}

bool scene_manager_send(SceneManager* manager, SceneManagerEventType type, uint32_t number) {
    if(scene_id_stack_empty(&manager->scene_id_stack)) {
        return false;
    }
    const SceneManagerEvent event = {type, number};
    const Scene* scene = scene_manager_scene(manager, scene_id_stack_top(&manager->scene_id_stack));
    return scene->event_callback(&event, manager->context);
}

// Goes back to the id at `index` of the stack, below the top: the current scene is exited while it is still
// current, the ids above `index` go, and the scene at `index` is entered as the new current one.
void scene_manager_back_to(SceneManager* manager, size_t index) {
    scene_manager_exit_current(manager);
    manager->scene_id_stack.size = index + 1;
    scene_manager_enter_current(manager);
}

} // namespace

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    zeli_check(scenes);
    zeli_check(scene_count >= 1);
    SceneManager* manager = (SceneManager*)memmgr_calloc(1, sizeof(SceneManager));
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = (SceneData**)memmgr_calloc(scene_count, sizeof(SceneData*));
    for(uint32_t id = 0; id < scene_count; id++) {
        const size_t data_size = scene_manager_scene(manager, id)->data_size;
        if(data_size != 0) {
            manager->scene_data[id] = memmgr_calloc(1, data_size);
        }
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    zeli_check(manager);
    if(!scene_id_stack_empty(&manager->scene_id_stack)) {
        scene_manager_exit_current(manager);
    }
    memmgr_free(manager->scene_id_stack.ptr);
    for(uint32_t id = 0; id < manager->scene_count; id++) {
        memmgr_free(manager->scene_data[id]);
    }
    memmgr_free(manager->scene_data);
    memmgr_free(manager);
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event) {
    zeli_check(manager);
    return scene_manager_send(manager, SceneManagerEventTypeCustom, custom_event);
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    zeli_check(manager);
    if(scene_manager_send(manager, SceneManagerEventTypeBack, 0)) {
        return true;
    }
    return scene_manager_previous_scene(manager);
}

void scene_manager_handle_tick_event(SceneManager* manager) {
    zeli_check(manager);
    scene_manager_send(manager, SceneManagerEventTypeTick, 0);
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    zeli_check(manager);
    if(scene_id_stack_empty(&manager->scene_id_stack)) {
        return SCENE_MANAGER_NO_SCENE_ID;
    }
    return scene_id_stack_top(&manager->scene_id_stack);
}

const Scene* scene_manager_get_current_scene(const SceneManager* manager) {
    zeli_check(manager);
    if(scene_id_stack_empty(&manager->scene_id_stack)) {
        return nullptr;
    }
    return scene_manager_scene(manager, scene_id_stack_top(&manager->scene_id_stack));
}

SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    zeli_check(manager);
    // Compared with the stack itself, not with the "no scene" id, which an empty stack would match.
    zeli_check(!scene_id_stack_empty(&manager->scene_id_stack));
    zeli_check(scene_id_stack_top(&manager->scene_id_stack) == scene_id);
    return manager->scene_data[scene_id];
}

void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t scene_ids_count) {
    zeli_check(manager);
    zeli_check(scene_ids);
    zeli_check(scene_ids_count >= 1);
    if(!scene_id_stack_empty(&manager->scene_id_stack)) {
        scene_manager_exit_current(manager);
    }
    for(size_t i = 0; i < scene_ids_count; i++) {
        zeli_check(scene_ids[i] < manager->scene_count);
        scene_id_stack_push(&manager->scene_id_stack, scene_ids[i]);
    }
    scene_manager_enter_current(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    scene_manager_next_scenes(manager, &scene_id, 1);
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    zeli_check(manager);
    zeli_check(scene_id < manager->scene_count);
    SceneIdStack_t* stack = &manager->scene_id_stack;
    if(scene_id_stack_empty(stack)) {
        return false;
    }
    scene_manager_exit_current(manager);
    stack->ptr[stack->size - 1] = scene_id;
    scene_manager_enter_current(manager);
    return true;
}

bool scene_manager_previous_scene(SceneManager* manager) {
    zeli_check(manager);
    const SceneIdStack_t* stack = &manager->scene_id_stack;
    if(stack->size < 2) {
        return false;
    }
    scene_manager_back_to(manager, stack->size - 2);
    return true;
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    zeli_check(manager);
    const SceneIdStack_t* stack = &manager->scene_id_stack;
    for(size_t i = 0; i + 1 < stack->size; i++) {
        if(stack->ptr[i] == scene_id) {
            return true;
        }
    }
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    zeli_check(manager);
    zeli_check(scene_id < manager->scene_count);
    const SceneIdStack_t* stack = &manager->scene_id_stack;
    // From the id just below the current one downwards: the topmost match wins.
    for(size_t i = stack->size; i >= 2; i--) {
        if(stack->ptr[i - 2] == scene_id) {
            scene_manager_back_to(manager, i - 2);
            return true;
        }
    }
    return false;
}
