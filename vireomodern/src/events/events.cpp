#include "vireomodern/events.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>

#include "internal.hpp"
#include "vireomodern/error_handling.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/renderer_context.hpp"
#include "vireomodern/rsp.hpp"
#include "vireomodern/timers.hpp"

namespace vireomodern::renderer::detail {
// Kept by the renderer-context component.
void set_vi_registers(const ViRegisters& registers);
void set_display_state(uint32_t refresh_rate, float resolution_scale);
void set_chosen_api(GraphicsApi api);
void set_setup_result(SetupResult result);
} // namespace vireomodern::renderer::detail


namespace vireomodern::events {

const uint32_t builtin_vi_mode[20] = {
    0x02000000, 0x311E,     0x140,      0x03E52239, 0x20D, 0xC15,      0x0C150C15,
    0x006C02EC, 0x200,      0,          0x280,      0x400, 0x002501FF, 0x000E0204,
    2,          0x280,      0x400,      0x002501FF, 0x000E0204, 2,
};

namespace {

constexpr const char* source_file = "vireomodern/src/events";
constexpr uint32_t flag_black = 0x20;
constexpr uint32_t flag_repeat_line = 0x40;
constexpr uint32_t placeholder_framebuffers[2] = {0x80700000u, 0x80725800u};

struct Registration {
    uint32_t queue = 0;
    uint32_t message = 0;
};

struct ViState {
    const uint32_t* mode = builtin_vi_mode;
    uint32_t framebuffer = 0;
    uint32_t event_queue = 0;
    uint32_t event_message = 0;
    uint32_t flags = 0;
    uint32_t control = 0;
    uint32_t retrace_count = 1;
};

// Everything below is guarded by the events mutex.
std::mutex events_mutex;
Registration sp_event, si_event, ai_event, dp_event;
ViState vi_states[2];
int current_vi = 0;

ViState& pending_state() { return vi_states[current_vi ^ 1]; }
ViState& current_state() { return vi_states[current_vi]; }

std::atomic<uint64_t> vi_ticks{0};
callbacks_t event_callbacks;
runtime_hooks_t hooks;

std::atomic<bool> stop_requested{false};

moodycamel::BlockingConcurrentQueue<OSTask*>& sp_task_queue() {
    static moodycamel::BlockingConcurrentQueue<OSTask*> queue(192);
    return queue;
}

std::thread gfx_thread, vi_thread, sp_thread;
std::atomic<bool> renderer_failed{false};

uint64_t monotonic_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
uint64_t now_ns() { return hooks.now_ns ? hooks.now_ns() : monotonic_ns(); }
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
bool game_started() { return hooks.game_started && hooks.game_started(); }
void name_thread(const char* name) {
    if (hooks.set_thread_name) {
        hooks.set_thread_name(name);
    } else {
        pthread_setname_np(pthread_self(), name);
    }
}

void post(const Registration& r, bool requeue) {
    // Nothing registered: a post would name guest address 0.
    if (r.queue != 0) enqueue_external_message(r.queue, r.message, false, requeue);
}

renderer::ViRegisters snapshot(const ViState& s) {
    const uint32_t* m = s.mode;
    renderer::ViRegisters r{};
    r.status = s.control;
    r.origin = physical_address(s.framebuffer) + ((s.flags & flag_repeat_line) ? 0 : m[10]);
    r.width = m[2];
    r.v_intr = m[14];
    r.v_current = 0;
    r.burst = m[3];
    r.v_sync = m[4];
    r.h_sync = m[5];
    r.leap = m[6];
    r.h_start = (s.flags & flag_black) ? 0 : m[7];
    r.v_start = m[12];
    r.v_burst = m[13];
    r.x_scale = m[8];
    r.y_scale = (s.flags & flag_repeat_line) ? 0 : m[11];
    return r;
}

// ---- Gfx thread ------------------------------------------------------------------

void gfx_thread_func(uint8_t* rdram, SDL_Window* window, std::binary_semaphore* started) {
    name_thread("Gfx Thread");
    renderer::GraphicsConfig applied = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context =
        renderer::create_render_context(rdram, window, applied.developer_mode);
    renderer::detail::set_chosen_api(context->get_chosen_api());
    if (!context->valid()) {
        renderer::detail::set_setup_result(context->get_setup_result());
        renderer_failed.store(true);
        started->release();
        context.reset();
        return;
    }
    if (event_callbacks.gfx_init_callback) event_callbacks.gfx_init_callback();
    if (auto init = rsp::registered_callbacks().init) init();
    started->release();

    auto& queue = detail::gfx_queue();
    while (!quitting()) {
        GfxAction action;
        if (!queue.wait_dequeue_timed(action, std::chrono::milliseconds(1))) continue;
        if (auto* task = std::get_if<SpTaskAction>(&action)) {
            {
                std::lock_guard lock(events_mutex);
                post(sp_event, true);
            }
            on_graphics_task_posted(task->task);
            fire_task_messages(task->task.data_ptr, 0);
            context->send_dl(&task->task);
            {
                std::lock_guard lock(events_mutex);
                post(dp_event, true);
            }
            fire_task_messages(task->task.data_ptr, 1);
            fire_task_messages(task->task.data_ptr, 2);
        } else if (auto* screen = std::get_if<ScreenUpdateAction>(&action)) {
            detail::take_screen_update(*screen);
            renderer::detail::set_vi_registers(screen->registers);
            context->update_screen();
            renderer::detail::set_display_state(context->get_display_framerate(), context->get_resolution_scale());
        } else if (std::holds_alternative<UpdateConfigAction>(action)) {
            renderer::GraphicsConfig current = renderer::get_graphics_config();
            if (context->update_config(applied, current)) applied = current;
        } else if (auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
            context->send_dummy_workload(dummy->framebuffer);
        }
    }
    if (hooks.wait_for_shutdown) hooks.wait_for_shutdown();
    context->shutdown();
    context.reset();
}

// ---- SP task thread --------------------------------------------------------------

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
            error_handling::quick_exit(source_file, __LINE__, "task_thread_func", 1);
        }
        std::lock_guard lock(events_mutex);
        post(sp_event, true);
    }
}

// ---- VI thread -------------------------------------------------------------------

void vi_thread_func() {
    name_thread("VI Thread");
    uint32_t countdown = 1;
    uint64_t tick = 0;
    int placeholder = 0;
    renderer::ViRegisters current_registers{};
    const uint64_t start = start_ns();
    while (!quitting()) {
        uint64_t deadline = start + (tick * 1'000'000 / 60) * 1000;
        const uint64_t now = now_ns();
        if ((deadline - now) / 1'000'000'000ull >= 2) deadline = now;
        sleep_until_ns(deadline);
        if (quitting()) break;

        // The tick of the current time; at least one more than the last, so a wake-up
        // that lands exactly on a deadline (which is rounded down to whole microseconds)
        // does not repeat the tick.
        const int64_t elapsed = static_cast<int64_t>(now_ns() - start);
        const uint64_t computed = static_cast<uint64_t>(60 * elapsed / 1'000'000'000 + 1);
        tick = std::max(tick + 1, computed);
        vi_ticks.store(tick, std::memory_order_release);

        const bool started = game_started();
        // Before a game runs, each tick shows the next placeholder framebuffer. A screen
        // update the renderer has not taken yet absorbs the whole tick.
        const uint32_t framebuffer = placeholder_framebuffers[placeholder];
        const bool queued = push_vi_tick(started ? nullptr : &framebuffer, current_registers);
        if (!started && queued) {
            placeholder ^= 1;
            std::lock_guard lock(events_mutex);
            ViState& p = pending_state();
            p.mode = builtin_vi_mode;
            p.control = 0x311E;
            p.framebuffer = framebuffer;
        }

        {
            std::lock_guard lock(events_mutex);
            current_registers = snapshot(pending_state());
            current_vi ^= 1;
            pending_state() = current_state();
            if (started) {
                if (--countdown == 0) {
                    post(Registration{current_state().event_queue, current_state().event_message}, false);
                    // A retrace count of 0 would wrap the countdown and silence the VI.
                    countdown = std::max<uint32_t>(1, current_state().retrace_count);
                }
                post(ai_event, false);
            }
        }
        if (event_callbacks.vi_callback) event_callbacks.vi_callback();
    }
}

} // namespace

void set_callbacks(const callbacks_t& callbacks) { event_callbacks = callbacks; }
void set_runtime_hooks(const runtime_hooks_t& h) { hooks = h; }

void init_events(uint8_t* rdram, SDL_Window* window) {
    stop_requested.store(false);
    renderer_failed.store(false);
    std::binary_semaphore gfx_started{0}, sp_started{0};
    gfx_thread = std::thread(gfx_thread_func, rdram, window, &gfx_started);
    sp_thread = std::thread(sp_thread_func, rdram, &sp_started);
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
        case 4: text = "Unable to find compatible graphics device."; break;
        // A renderer that is not valid without saying why still ends the start: the
        // game never runs without a Gfx thread.
        default: text = "The renderer could not be set up (result " + std::to_string(result) + ")."; break;
        }
        error_handling::message_box(("An error has been encountered on startup: " + text).c_str());
        std::fprintf(stderr, "Failed to initialize the renderer\n");
        error_handling::quick_exit(source_file, __LINE__, "init_events", 1);
    }
    vi_thread = std::thread(vi_thread_func);
}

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
        push_gfx_action(GfxAction{SpTaskAction{*task}});
    } else {
        sp_task_queue().enqueue(task);
    }
}

void send_si_event() { post(si_event, true); }

void set_event_message(uint32_t event, uint32_t queue, uint32_t message) {
    std::lock_guard lock(events_mutex);
    switch (event) {
    case event_sp: sp_event = {queue, message}; break;
    case event_si: si_event = {queue, message}; break;
    case event_ai: ai_event = {queue, message}; break;
    case event_dp: dp_event = {queue, message}; break;
    default: break;
    }
}

void vi_set_event(uint32_t queue, uint32_t message, uint32_t retrace_count) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.event_queue = queue;
    p.event_message = message;
    p.retrace_count = retrace_count;
}

void vi_swap_buffer(uint32_t framebuffer) {
    std::lock_guard lock(events_mutex);
    pending_state().framebuffer = framebuffer;
}

void vi_set_mode(uint8_t* rdram, uint32_t mode_address) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.mode = reinterpret_cast<const uint32_t*>(rdram + (mode_address - 0x80000000u));
    p.control = p.mode[1];
}

void vi_set_special_features(uint32_t bits) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    uint32_t& c = p.control;
    if (bits & 0x1) c |= 0x8;
    if (bits & 0x2) c &= ~0x8u;
    if (bits & 0x4) c |= 0x4;
    if (bits & 0x8) c &= ~0x4u;
    if (bits & 0x10) c |= 0x10;
    if (bits & 0x20) c &= ~0x10u;
    if (bits & 0x40) {
        c &= ~0x10300u;
        c |= 0x10000;
    }
    if (bits & 0x80) {
        c &= ~0x10000u;
        c |= p.mode[1] & 0x300;
    }
}

void vi_black(bool on) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.flags = on ? (p.flags | flag_black) : (p.flags & ~flag_black);
}

void vi_repeat_line(bool on) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.flags = on ? (p.flags | flag_repeat_line) : (p.flags & ~flag_repeat_line);
}

void vi_set_x_scale(float) {}
void vi_set_y_scale(float) {}

uint32_t vi_get_current_framebuffer() {
    std::lock_guard lock(events_mutex);
    return current_state().framebuffer;
}

uint32_t vi_get_next_framebuffer() {
    std::lock_guard lock(events_mutex);
    return pending_state().framebuffer;
}

uint64_t vi_tick_count() { return vi_ticks.load(std::memory_order_acquire); }

void on_graphics_task_posted(const OSTask&) {}

void reset_event_state() {
    std::lock_guard lock(events_mutex);
    sp_event = si_event = ai_event = dp_event = Registration{};
    vi_states[0] = vi_states[1] = ViState{};
    current_vi = 0;
    vi_ticks.store(0);
    detail::reset_gfx_queue();
    OSTask* discard;
    while (sp_task_queue().try_dequeue(discard)) {
    }
}

} // namespace vireomodern::events
