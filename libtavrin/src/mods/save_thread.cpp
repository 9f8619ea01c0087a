// The mod save thread's batching.
#include "tavrin/mods/save_thread.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "tavrin/config.hpp"

namespace tavrin::mods {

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
        queue_.wait_dequeue(item);
        bool close = take(item);
        while (!close) {
            if (!queue_.wait_dequeue_timed(item, batch_wait_)) break;
            close = take(item);
        }

        if (!pending_mods.empty() && writers_.write_mod_configs) writers_.write_mod_configs(pending_mods);
        if (write_list && writers_.write_mod_list) writers_.write_mod_list();
        for (const auto& flush : flushes) {
            flush->set_value();
        }
        if (end) break;
    }
    // Items put after the end item are not written; flush requests among them are answered.
    ended_.store(true);
    ModConfigQueueItem item;
    while (queue_.try_dequeue(item)) {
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
