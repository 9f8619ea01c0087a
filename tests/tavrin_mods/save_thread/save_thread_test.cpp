// The save thread's batches: one write per file per burst, the list written for list
// changes only, the batch written at the end and on a flush request.
#include "tavrin/mods/save_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tavrin/config.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/zip/test_writer.hpp"
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using namespace tavrin::mods;

// Counts the writes the thread makes.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> mod_writes;
    int list_writes = 0;
    int batches = 0;

    ModSaveThread::Writers writers() {
        return {[this](const std::set<std::string>& ids) {
                    std::lock_guard lock(mutex);
                    for (const auto& id : ids)
                        ++mod_writes[id];
                    ++batches;
                    changed.notify_all();
                },
                [this] {
                    std::lock_guard lock(mutex);
                    ++list_writes;
                    changed.notify_all();
                }};
    }
    // Waits for the batch count to reach `count` (the test's own timeout is ctest's).
    void wait_batches(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return batches >= count; });
    }
    void wait_list_writes(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return list_writes >= count; });
    }
};

// A batch wait far longer than any test: batches close only at the end or on a flush.
constexpr std::chrono::microseconds long_wait = 3600s;

TEST(ModSaveThread, BurstWritesEachFileOnce) {
    Recorder recorder;
    ModSaveThread thread(recorder.writers(), long_wait);
    for (int i = 0; i < 1000; ++i)
        thread.push(ModConfigQueueSaveMod{i % 2 ? "a" : "b"});
    thread.push(ModConfigQueueSave{});
    thread.push(ModConfigQueueSaveMod{"c"});
    thread.stop();
    EXPECT_EQ(recorder.mod_writes, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
    EXPECT_EQ(recorder.list_writes, 1);
    EXPECT_EQ(recorder.batches, 1);
}

TEST(ModSaveThread, LatestGameModeWritesOnlyTheList) {
    Recorder recorder;
    ModSaveThread thread(recorder.writers(), long_wait);
    thread.push(ModConfigSetLatestGamemode{});
    thread.push(ModConfigSetLatestGamemode{});
    thread.stop();
    EXPECT_TRUE(recorder.mod_writes.empty());
    EXPECT_EQ(recorder.list_writes, 1);
}

TEST(ModSaveThread, BatchClosesAfterAPause) {
    Recorder recorder;
    ModSaveThread thread(recorder.writers(), 20ms);
    thread.push(ModConfigQueueSaveMod{"a"});
    recorder.wait_batches(1); // written without an end item
    thread.push(ModConfigQueueSaveMod{"a"});
    recorder.wait_batches(2);
    EXPECT_EQ(recorder.mod_writes["a"], 2);
    thread.push(ModConfigQueueSave{});
    recorder.wait_list_writes(1);
}

// Producers on other threads may have their items come out behind the end item: what is
// queued when the end item is taken is written with the last batch; what is put once the
// thread ended is not.
TEST(ModSaveThread, EndWritesEverythingQueuedAndNothingAfterTheThreadEnded) {
    Recorder recorder;
    ModSaveThread thread(recorder.writers(), long_wait);
    thread.push(ModConfigQueueSaveMod{"a"});
    thread.push(ModConfigQueueEnd{});
    thread.push(ModConfigQueueSaveMod{"queued"});
    thread.stop();
    thread.push(ModConfigQueueSaveMod{"late"});
    thread.push(ModConfigQueueSave{});
    thread.flush(); // after the end: returns at once
    thread.stop();  // a second stop does nothing
    EXPECT_EQ(recorder.mod_writes, (std::map<std::string, int>{{"a", 1}, {"queued", 1}}));
    EXPECT_EQ(recorder.list_writes, 0);
    EXPECT_EQ(recorder.batches, 1);
}

TEST(ModSaveThread, FlushWritesNowAndWaitsForTheWrite) {
    Recorder recorder;
    ModSaveThread thread(recorder.writers(), long_wait);
    thread.push(ModConfigQueueSaveMod{"a"});
    thread.push(ModConfigQueueSave{});
    thread.flush();
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.mod_writes["a"], 1);
        EXPECT_EQ(recorder.list_writes, 1);
    }
    thread.flush(); // nothing pending: no write
    thread.stop();
    EXPECT_EQ(recorder.batches, 1);
    EXPECT_EQ(recorder.list_writes, 1);
}

TEST(ModSaveThread, ProducersOnSeveralThreads) {
    Recorder recorder;
    ModSaveThread thread(recorder.writers(), long_wait);
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i)
                thread.push(ModConfigQueueSaveMod{"mod" + std::to_string(t)});
        });
    }
    for (auto& producer : producers)
        producer.join();
    thread.stop();
    EXPECT_EQ(recorder.mod_writes.size(), 4u);
    for (const auto& [id, writes] : recorder.mod_writes)
        EXPECT_EQ(writes, 1) << id;
}

TEST(ModSaveThread, SettingsFileNamesBothVersions) {
    tavrin::zip::testing::TempDir dir;
    const std::filesystem::path previous = tavrin::get_config_path();
    const tavrin::Version program = tavrin::get_project_version();
    tavrin::set_config_path(dir.path());
    tavrin::set_project_version({0, 1, 0, ""});
    std::filesystem::create_directories(dir / "mod_config");

    tavrin::config::Config config;
    config.set_id("some_mod");
    config.add_bool_option("flag", "Flag", "", true);
    ASSERT_TRUE(save_mod_config("some_mod", {1, 2, 0, "-beta"}, config, config.values_to_json()));
    std::ifstream in(dir / "mod_config" / "some_mod.json");
    const nlohmann::json written = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(written, (nlohmann::json{{"mod_id", "some_mod"},
                                       {"mod_version", "1.2.0-beta"},
                                       {"tavrin_version", "0.1.0"},
                                       {"storage", {{"flag", true}}}}));

    tavrin::set_config_path(previous);
    tavrin::set_project_version(program);
}

} // namespace
