#pragma once
// Fixture of the storage tests: a device folder with a card image, runs of the storage service on it,
// and small helpers for the simulated threads.

#include "card_image.h"
#include "storage_run.h"

#include "core/kernel.h"
#include "core/thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class StorageTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("storage");
        image = card_path(folder);
    }
    void TearDown() override {
        remove_folder(folder);
    }
    void make_card(const CardLayout& layout = {}) {
        std::string error;
        ASSERT_TRUE(card_make(image, layout, &error)) << error;
    }
    void put(const std::string& file, const std::vector<uint8_t>& data) {
        ASSERT_TRUE(card_write_file(image, file, data)) << file;
    }
    // A crash resets the device and ends the body early without failing an assertion, so a run that
    // crashes fails the test; a misuse test that wants the crash runs with run_to_crash.
    FirmwareRun run(std::function<void(Storage*)> body, StorageRunOptions options = {}) {
        FirmwareRun result = run_to_crash(std::move(body), std::move(options));
        EXPECT_FALSE(result.crashed) << result.console;
        return result;
    }
    FirmwareRun run_to_crash(std::function<void(Storage*)> body, StorageRunOptions options = {}) {
        options.device_folder = folder;
        FirmwareRun result = storage_run(std::move(body), options);
        EXPECT_TRUE(result.child_ok) << result.failure << "\n" << result.console;
        return result;
    }
    std::string folder;
    std::string image;
};

// A simulated thread running `body`; join it with zeli_thread_join and free it.
inline ZeliThread* spawn(const char* name, std::function<void()>* body) {
    ZeliThread* thread = zeli_thread_alloc_ex(
        name, 8192,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    zeli_thread_start(thread);
    return thread;
}

inline std::vector<uint8_t> read_all(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::vector<uint8_t> data;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.resize((size_t)storage_file_size(file));
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    return data;
}

inline bool write_all(Storage* storage, const char* path, const std::vector<uint8_t>& data) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// Counts the close events of the storage's channel while alive.
class CloseEvents {
  public:
    explicit CloseEvents(Storage* storage) : storage_(storage) {
        subscription_ = zeli_pubsub_subscribe(storage_get_pubsub(storage), on_event, this);
    }
    ~CloseEvents() {
        zeli_pubsub_unsubscribe(storage_get_pubsub(storage_), subscription_);
    }
    int files = 0;
    int dirs = 0;

  private:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<CloseEvents*>(context);
        const auto* event = static_cast<const StorageEvent*>(message);
        if(event->type == StorageEventTypeFileClose) {
            self->files++;
        } else if(event->type == StorageEventTypeDirClose) {
            self->dirs++;
        }
    }
    Storage* storage_;
    ZeliPubSubSubscription* subscription_;
};
