// The event component: event registrations, the start and stop of the service threads,
// task submission, and the shared time base.
#include "vireomodern/events.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <semaphore>
#include <string>
#include <thread>

#include "internal.hpp"
#include "tavrin/diagnostics.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/renderer_context.hpp"
#include "vireomodern/timers.hpp"

namespace vireomodern::events {

namespace detail {

std::mutex events_mutex;
Registration sp_event, si_event, ai_event, dp_event;
callbacks_t event_callbacks;
runtime_hooks_t hooks;
std::atomic<bool> stop_requested{false};

namespace {
uint64_t monotonic_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
} // namespace

moodycamel::BlockingConcurrentQueue<OSTask*>& sp_task_queue() {
    // Built on first use, so it does not depend on the order of static initialisation. It holds
    // pointers into guest memory and owns none of them; a null entry is used at shutdown.
    static moodycamel::BlockingConcurrentQueue<OSTask*> queue(192);
    return queue;
}

// This clock, start_ns and sleep_until_ns must share one time base. Without hooks all three count
// nanoseconds on the steady clock, so hooks should replace them together.
uint64_t now_ns() {
    return hooks.now_ns ? hooks.now_ns() : monotonic_ns();
}
uint64_t start_ns() {
    if (hooks.start_time_ns) return hooks.start_time_ns();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(get_start_time().time_since_epoch()).count());
}
void sleep_until_ns(uint64_t deadline) {
    if (hooks.sleep_until_ns) {
        hooks.sleep_until_ns(deadline);
        return;
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
}
bool quitting() {
    return stop_requested.load(std::memory_order_acquire) || (hooks.quit_requested && hooks.quit_requested());
}
bool game_started() {
    return hooks.game_started && hooks.game_started();
}
void name_thread(const char* name) {
    if (hooks.set_thread_name) {
        hooks.set_thread_name(name);
    } else {
        // Linux accepts at most 15 characters here; a longer name is refused and the thread keeps
        // its old one.
        pthread_setname_np(pthread_self(), name);
    }
}

void post(const Registration& r, bool requeue) {
    // Nothing registered: a post would name guest address 0.
    if (r.queue != 0) enqueue_external_message(r.queue, r.message, false, requeue);
}

} // namespace detail

using namespace detail;

namespace {
constexpr const char* source_file = "vireomodern/src/events";
std::thread gfx_thread, vi_thread, sp_thread;
} // namespace

void set_callbacks(const callbacks_t& callbacks) {
    event_callbacks = callbacks;
}
// The helpers above read the hooks without a lock, so set them before init_events starts the
// service threads.
void set_runtime_hooks(const runtime_hooks_t& h) {
    hooks = h;
}

void init_events(uint8_t* rdram, SDL_Window* window) {
    stop_requested.store(false);
    std::atomic<bool> renderer_failed{false};
    std::binary_semaphore gfx_started{0}, sp_started{0};
    gfx_thread = std::thread(gfx_thread_func, rdram, window, &renderer_failed, &gfx_started);
    sp_thread = std::thread(sp_thread_func, rdram, &sp_started);
    // The flag and both semaphores live on this stack and the threads hold their addresses, so the
    // function must wait for both signals. The wait also settles renderer_failed before it is
    // read.
    gfx_started.acquire();
    sp_started.acquire();

    if (renderer_failed.load()) {
        const auto result = static_cast<uint32_t>(renderer::get_setup_result());
        const std::string api = renderer::get_graphics_api_name(renderer::get_chosen_api());
        std::string text;
        switch (result) {
        case 1:
            text = "Failed to load dynamic libraries. Make sure the DLLs are next to the tavrin executable.";
            break;
        case 2:
            text = api + " is not supported on this platform. Please select a different graphics API.";
            break;
        case 3:
            text = "Unable to initialize " + api + "." +
                   "\nPlease make sure your GPU drivers and your OS are up to date.";
            break;
        case 4:
            text = "Unable to find compatible graphics device.";
            break;
        // A renderer that is not valid without saying why still ends the start: the
        // game never runs without a Gfx thread.
        default:
            text = "The renderer could not be set up (result " + std::to_string(result) + ").";
            break;
        }
        tavrin::diagnostics::message(("An error has been encountered on startup: " + text).c_str());
        std::fprintf(stderr, "Failed to initialize the renderer\n");
        tavrin::diagnostics::quick_exit(source_file, __LINE__, "init_events", 1);
    }
    // Started last, so no video ticks run before the renderer is known to be valid.
    vi_thread = std::thread(vi_thread_func);
}

// The stop flag is set before any join, so that the threads can see it. The SP thread may be
// asleep on its queue, and the null task gives it something to wake for. Threads that were never
// started are skipped.
void join_event_threads() {
    stop_requested.store(true, std::memory_order_release);
    if (gfx_thread.joinable()) gfx_thread.join();
    if (vi_thread.joinable()) vi_thread.join();
    if (sp_thread.joinable()) {
        sp_task_queue().enqueue(nullptr);
        sp_thread.join();
    }
}

void submit_rsp_task(uint8_t* rdram, uint32_t task_address) {
    auto* task = reinterpret_cast<OSTask*>(rdram + (task_address - 0x80000000u));
    if (task->type == os_task_type_graphics) {
        // A graphics task is copied into the action, so the game may reuse its record at once.
        // Other tasks are queued by pointer and are read from guest memory later.
        push_gfx_action(GfxAction{SpTaskAction{*task}});
    } else {
        sp_task_queue().enqueue(task);
    }
}

void send_si_event() {
    post(si_event, true);
}

// The lock keeps queue and message together as a pair. A queue of 0 switches the event off, since
// post skips it, and unknown events are ignored.
void set_event_message(uint32_t event, uint32_t queue, uint32_t message) {
    std::lock_guard lock(events_mutex);
    switch (event) {
    case event_sp:
        sp_event = {queue, message};
        break;
    case event_si:
        si_event = {queue, message};
        break;
    case event_ai:
        ai_event = {queue, message};
        break;
    case event_dp:
        dp_event = {queue, message};
        break;
    default:
        break;
    }
}

uint64_t vi_tick_count() {
    return vi_ticks.load(std::memory_order_acquire);
}

// The lock is held throughout and std::mutex is not recursive, so neither reset function called
// here may take events_mutex. Waiting tasks are dropped without being run; nothing is freed,
// because the records belong to guest memory.
void reset_event_state() {
    std::lock_guard lock(events_mutex);
    sp_event = si_event = ai_event = dp_event = Registration{};
    reset_vi_state();
    vi_ticks.store(0);
    reset_gfx_queue();
    OSTask* discard;
    while (sp_task_queue().try_dequeue(discard)) {
    }
}

} // namespace vireomodern::events
