#pragma once
// The mod save thread: changes to mod settings and to the mod list are put on a queue by
// any thread (never blocking, never touching a file); one thread merges the items of a
// burst and writes each affected file once, after a pause of one second.
//
// The end item writes the batch collected so far, with every item still queued, before the
// thread ends, so a change made just before the program quits still reaches disk (items of
// several threads come out of the queue in no fixed order, so one put before the end item
// may come out after it); a flush request (made before a rescan
// destroys the mods whose settings are pending) writes the batch at once and wakes the
// requester when the files are written.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <nlohmann/json_fwd.hpp>

#include "tavrin/version.hpp"

namespace tavrin::config {
class Config;
}

namespace tavrin::mods {

// A mod's option changed: write its settings file.
struct ModConfigQueueSaveMod {
    std::string mod_id;
};
// The enabled set or the order changed: write "mods.json".
struct ModConfigQueueSave {};
// The thread ends, after writing what it has collected.
struct ModConfigQueueEnd {};
// The latest game mode changed: write "mods.json".
struct ModConfigSetLatestGamemode {};
// Write the collected batch now; `done` is set once it is written.
struct ModConfigQueueFlush {
    std::shared_ptr<std::promise<void>> done;
};

using ModConfigQueueItem = std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd,
                                        ModConfigSetLatestGamemode, ModConfigQueueFlush>;

class ModSaveThread {
public:
    struct Writers {
        // Snapshot the settings of these mods (under the context's locks) and write them
        // (without the locks); ids of mods no longer open are skipped.
        std::function<void(const std::set<std::string>& mod_ids)> write_mod_configs;
        // Snapshot the mod list and write "mods.json".
        std::function<void()> write_mod_list;
    };

    static constexpr std::chrono::microseconds default_batch_wait{1'000'000};

    // Starts the thread. `batch_wait` is how long a batch stays open without a new item.
    explicit ModSaveThread(Writers writers, std::chrono::microseconds batch_wait = default_batch_wait);
    // Stops the thread (see `stop`).
    ~ModSaveThread();
    ModSaveThread(const ModSaveThread&) = delete;
    ModSaveThread& operator=(const ModSaveThread&) = delete;

    // Never blocks.
    void push(ModConfigQueueItem item);
    // Writes the batch being collected and returns once it is on disk (at once when the
    // thread has ended).
    void flush();
    // Puts the end item and waits for the thread: the batch collected so far and the items
    // still queued are written; items put once the thread ended are not. Later calls do
    // nothing.
    void stop();

private:
    void loop();

    Writers writers_;
    std::chrono::microseconds batch_wait_;
    moodycamel::BlockingConcurrentQueue<ModConfigQueueItem> queue_;
    std::thread thread_;
    std::once_flag stopped_;
    std::atomic<bool> ended_{false};
};

// Writes a mod's settings file, "<mod id>.json" in the configuration's folder: {"mod_id",
// "mod_version" (the given version), "tavrin_version" (the program's), "storage" (the
// given values)}, through the configuration's safe write. False when it cannot be made.
bool save_mod_config(const std::string& mod_id, const Version& mod_version, config::Config& config,
                     const nlohmann::json& values);

} // namespace tavrin::mods
