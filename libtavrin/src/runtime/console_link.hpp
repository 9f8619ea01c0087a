#pragma once
// What the runtime's start and boot need of the console-thread scheduler and the time
// base: the few calls are gathered here so that start and boot stay independent of how
// console threads are run.
#include <cstdint>

#include "tavrin/game_registry.hpp"
#include "vireomodern/runtime.hpp"

struct tavrin_context;

namespace tavrin::detail {

// Marks the calling host thread as one that runs console code.
void mark_console_code_thread();
// Starts the detached "Timer Thread".
void start_timer_thread(uint8_t* rdram);
// Starts and joins the thread that frees the host side of finished console threads.
void start_thread_cleanup();
void join_thread_cleanup();
// Hands the host's thread-naming record to the scheduler.
void set_thread_callbacks(const vireomodern::threads::callbacks_t& callbacks);
// Gives the scheduler the quit flag and the current game's thread-start callback.
void install_scheduler_hooks();
// Runs a game's entry routine on the calling thread; a console thread destroyed while
// it ran unwinds to here and counts as the routine's end.
void run_entrypoint(game_func_t* entry, uint8_t* rdram, tavrin_context* ctx);
// The runtime's sleep (resumed after signals).
void sleep_milliseconds(uint32_t ms);
// The time base the service threads pace on.
vireomodern::events::runtime_hooks_t time_base_hooks();

} // namespace tavrin::detail
