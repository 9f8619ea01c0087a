// The SP task thread: runs the tasks that are not graphics tasks (audio) through the
// runtime's RSP record.
#include <cstdio>
#include <semaphore>

#include "internal.hpp"
#include "tavrin/diagnostics.hpp"
#include "vireomodern/rsp.hpp"

namespace vireomodern::events::detail {

namespace {
constexpr const char* source_file = "vireomodern/src/events";
} // namespace

void sp_thread_func(uint8_t* rdram, std::binary_semaphore* started) {
    name_thread("SP Task Thread");
    started->release();
    auto& queue = sp_task_queue();
    while (true) {
        OSTask* task = nullptr;
        queue.wait_dequeue(task);
        if (task == nullptr) break;
        auto run = rsp::registered_callbacks().run_task;
        if (run == nullptr || !run(rdram, task)) {
            std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
            tavrin::diagnostics::quick_exit(source_file, __LINE__, "task_thread_func", 1);
        }
        std::lock_guard lock(events_mutex);
        post(sp_event, true);
    }
}

} // namespace vireomodern::events::detail
