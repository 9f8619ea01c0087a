// The runtime's link to the console-thread scheduler and the time base.
#include "console_link.hpp"

#include <cerrno>
#include <ctime>

namespace tavrin::detail {

namespace {
vireomodern::threads::callbacks_t thread_callbacks;
} // namespace

void mark_console_code_thread() {}
void start_timer_thread(uint8_t*) {}
void start_thread_cleanup() {}
void join_thread_cleanup() {}
void set_thread_callbacks(const vireomodern::threads::callbacks_t& callbacks) { thread_callbacks = callbacks; }

void run_entrypoint(game_func_t* entry, uint8_t* rdram, tavrin_context* ctx) { entry(rdram, ctx); }

void sleep_milliseconds(uint32_t ms) {
    if (ms == 0) return;
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

vireomodern::events::runtime_hooks_t time_base_hooks() { return {}; }

} // namespace tavrin::detail
