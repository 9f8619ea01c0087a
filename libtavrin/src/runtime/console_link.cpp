// The runtime's link to the console-thread scheduler and the time base.
#include "console_link.hpp"

#include "tavrin/runtime.hpp"
#include "vireomodern/threads.hpp"
#include "vireomodern/timers.hpp"

namespace tavrin::detail {

void mark_console_code_thread() {
    vireomodern::set_is_game_thread();
}
void start_timer_thread(uint8_t* rdram) {
    vireomodern::start_timer_thread(rdram);
}
void start_thread_cleanup() {
    vireomodern::start_cleanup_thread();
}
void join_thread_cleanup() {
    vireomodern::join_cleanup_thread();
}
void set_thread_callbacks(const vireomodern::threads::callbacks_t& callbacks) {
    vireomodern::threads::set_callbacks(callbacks);
}

void install_scheduler_hooks() {
    vireomodern::threads::runtime_hooks_t hooks;
    hooks.quit_requested = [] { return is_quit_requested(); };
    hooks.thread_start = run_thread_start_callback;
    vireomodern::threads::set_runtime_hooks(hooks);
}

void run_entrypoint(game_func_t* entry, uint8_t* rdram, tavrin_context* ctx) {
    try {
        entry(rdram, ctx);
    } catch (const vireomodern::thread_terminated&) {
        // The boot code's console thread was destroyed: the boot is over.
    }
}

void sleep_milliseconds(uint32_t ms) {
    vireomodern::sleep_milliseconds(ms);
}

// The service threads' own default is the time base's monotonic clock and start time.
vireomodern::events::runtime_hooks_t time_base_hooks() {
    return {};
}

} // namespace tavrin::detail
