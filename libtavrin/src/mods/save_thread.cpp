// The mod save thread's batching.
#include "tavrin/mods/save_thread.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavrin/config.hpp"

namespace tavrin::mods {

namespace {

constexpr std::chrono::microseconds burst_pause{1000};

} // namespace

ModSaveThread::ModSaveThread(Writers writers, std::chrono::microseconds batch_wait)
    : writers_(std::move(writers)), batch_wait_(batch_wait) {
    thread_ = std::thread([this] { loop(); });
}

ModSaveThread::~ModSaveThread() {
    stop();
}

void ModSaveThread::push(ModConfigQueueItem item) {
    queue_.enqueue(std::move(item));
}

void ModSaveThread::flush() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> written = done->get_future();
    push(ModConfigQueueFlush{done});
    // A thread that has ended answers the requests it drains; one that ended before the
    // request was put has nothing left to write.
    if (ended_.load()) return;
    written.get();
}

void ModSaveThread::stop() {
    std::call_once(stopped_, [this] {
        push(ModConfigQueueEnd{});
        if (thread_.joinable()) thread_.join();
    });
}

void ModSaveThread::loop() {
    // Items drained in bulk behind an end or flush item: they open the next batch.
    std::deque<ModConfigQueueItem> carried;
    const auto next_carried = [&](ModConfigQueueItem& item) {
        if (carried.empty()) return false;
        item = std::move(carried.front());
        carried.pop_front();
        return true;
    };
    for (;;) {
        std::set<std::string> pending_mods;
        bool write_list = false;
        bool end = false;
        std::vector<std::shared_ptr<std::promise<void>>> flushes;

        // Returns whether the batch must be written now.
        const auto take = [&](ModConfigQueueItem& item) {
            if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&item)) {
                pending_mods.insert(std::move(save_mod->mod_id));
                return false;
            }
            if (std::holds_alternative<ModConfigQueueSave>(item) ||
                std::holds_alternative<ModConfigSetLatestGamemode>(item)) {
                write_list = true;
                return false;
            }
            if (auto* flush = std::get_if<ModConfigQueueFlush>(&item)) {
                flushes.push_back(std::move(flush->done));
                return true;
            }
            end = true;
            return true;
        };

        ModConfigQueueItem item;
        if (!next_carried(item)) queue_.wait_dequeue(item);
        bool close = take(item);
        while (!close && next_carried(item))
            close = take(item);
        while (!close) {
            // Let a burst go on before looking again: while this thread is not waiting on
            // the queue, a producer's enqueue only bumps a counter (no wake-up call).
            std::this_thread::sleep_for(std::min<std::chrono::microseconds>(batch_wait_, burst_pause));
            bool took = false;
            ModConfigQueueItem drained[64];
            while (!close) {
                const size_t count = queue_.try_dequeue_bulk(drained, std::size(drained));
                if (count == 0) break;
                took = true;
                // The items after an end or flush item stay for the next batch.
                for (size_t i = 0; i < count; ++i) {
                    if (close) {
                        carried.push_back(std::move(drained[i]));
                    } else {
                        close = take(drained[i]);
                    }
                }
            }
            if (close || took) continue;
            if (!queue_.wait_dequeue_timed(item, batch_wait_)) break;
            close = take(item);
        }

        if (end) {
            // Items of other threads may come out behind the end item although they were
            // put before it: everything still queued goes into the last batch.
            while (next_carried(item) || queue_.try_dequeue(item)) {
                if (!std::holds_alternative<ModConfigQueueEnd>(item)) take(item);
            }
        }

        if (!pending_mods.empty() && writers_.write_mod_configs) writers_.write_mod_configs(pending_mods);
        if (write_list && writers_.write_mod_list) writers_.write_mod_list();
        for (const auto& flush : flushes) {
            flush->set_value();
        }
        if (end) break;
    }
    // Items put after the last batch was taken are not written; flush requests among them
    // are answered.
    ended_.store(true);
    ModConfigQueueItem item;
    while (next_carried(item) || queue_.try_dequeue(item)) {
        if (auto* flush = std::get_if<ModConfigQueueFlush>(&item)) flush->done->set_value();
    }
}

bool save_mod_config(const std::string& mod_id, const Version& mod_version, config::Config& config,
                     const nlohmann::json& values) {
    const nlohmann::json document = {{"mod_id", mod_id},
                                     {"mod_version", mod_version.to_string()},
                                     {"tavrin_version", get_project_version().to_string()},
                                     {"storage", values}};
    return config.save_json(document);
}

} // namespace tavrin::mods
