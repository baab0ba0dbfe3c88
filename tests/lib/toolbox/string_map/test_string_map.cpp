// The string-keyed map against a model (std::map for the contents, a list for the insertion order) over
// random inserts and removals that make it grow several times; key copies, stable values and the heap.

#include "lib/toolbox/device_run.h"
#include "toolbox/string_map/string_map.h"

#include "core/memmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Value {
    uint64_t number;
    const void* pointer;
};

std::vector<std::string> walk(StringMap* map) {
    std::vector<std::string> keys;
    for(StringMapEntry* e = string_map_first(map); e; e = string_map_next(e)) {
        keys.push_back(string_map_entry_key(e));
    }
    return keys;
}

TEST(StringMap, RandomInsertsAndRemovalsKeepTheContentsAndTheInsertionOrderOfAModel) {
    run_on_device([] {
        StringMap* map = string_map_alloc(sizeof(Value));
        std::map<std::string, uint64_t> model;
        std::vector<std::string> order;
        std::mt19937 random(7);
        for(int step = 0; step < 4000; step++) {
            // Keys share long prefixes and differ in length, as paths do.
            const std::string key =
                "/ext/apps_assets/shared/fonts/" + std::to_string(random() % 300) + ".font";
            if(random() % 3 != 0) {
                bool inserted = false;
                Value* value = static_cast<Value*>(string_map_insert(map, key.c_str(), &inserted));
                ASSERT_EQ(inserted, model.count(key) == 0) << key;
                if(inserted) {
                    ASSERT_EQ(value->number, 0u); // a new value is zeroed
                    ASSERT_EQ(value->pointer, nullptr);
                    ASSERT_EQ((uintptr_t)value % 8, 0u);
                    order.push_back(key);
                } else {
                    ASSERT_EQ(value->number, model[key]);
                }
                value->number = model[key] = (uint64_t)step + 1;
            } else {
                const bool had = model.erase(key) > 0;
                ASSERT_EQ(string_map_remove(map, key.c_str()), had) << key;
                order.erase(std::remove(order.begin(), order.end(), key), order.end());
                ASSERT_EQ(string_map_get(map, key.c_str()), nullptr);
            }
            ASSERT_EQ(string_map_size(map), model.size());
        }
        for(const auto& [key, number] : model) {
            const Value* value = static_cast<const Value*>(string_map_get(map, key.c_str()));
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(value->number, number) << key;
        }
        EXPECT_EQ(walk(map), order);
        EXPECT_EQ(string_map_get(map, "/ext/apps_assets/shared/fonts/300.font"), nullptr);
        string_map_free(map);
    });
}

TEST(StringMap, KeepsItsOwnCopyOfEachKeyAndEachValueAtItsAddressWhileItGrows) {
    run_on_device([] {
        StringMap* map = string_map_alloc(sizeof(Value));
        char key[32] = "first";
        Value* first = static_cast<Value*>(string_map_insert(map, key, nullptr));
        first->number = 42;
        strcpy(key, "other");
        EXPECT_EQ(string_map_get(map, "other"), nullptr);
        EXPECT_EQ(string_map_get(map, "first"), first);
        EXPECT_STREQ(string_map_entry_key(string_map_first(map)), "first");
        EXPECT_NE(string_map_entry_key(string_map_first(map)), key);
        for(int i = 0; i < 100; i++) {
            string_map_insert(map, std::to_string(i).c_str(), nullptr);
        }
        EXPECT_EQ(string_map_get(map, "first"), first);
        EXPECT_EQ(first->number, 42u);
        EXPECT_EQ(string_map_entry_value(string_map_first(map)), first);
        // The empty key is a key like any other.
        EXPECT_EQ(string_map_get(map, ""), nullptr);
        string_map_insert(map, "", nullptr);
        EXPECT_NE(string_map_get(map, ""), nullptr);
        EXPECT_EQ(string_map_size(map), 102u);
        string_map_free(map);
    });
}

TEST(StringMap, FreeingAMapReturnsEveryBlockToTheHeap) {
    run_on_device([] {
        const size_t before = xPortGetFreeHeapSize();
        StringMap* map = string_map_alloc(24);
        for(int i = 0; i < 200; i++) {
            string_map_insert(map, ("key number " + std::to_string(i)).c_str(), nullptr);
        }
        for(int i = 0; i < 200; i += 3) {
            string_map_remove(map, ("key number " + std::to_string(i)).c_str());
        }
        EXPECT_LT(xPortGetFreeHeapSize(), before);
        string_map_free(map);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
        // A set of keys: values of no bytes.
        StringMap* set = string_map_alloc(0);
        string_map_insert(set, "a", nullptr);
        bool inserted = true;
        string_map_insert(set, "a", &inserted);
        EXPECT_FALSE(inserted);
        string_map_free(set);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
    });
}

} // namespace
