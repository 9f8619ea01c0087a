#pragma once
// State shared by the event component's files: the event registrations, the host's
// callbacks and the runtime's hooks, the time base, and the queues between the calls and
// the service threads (Gfx, SP task, VI), each of which has its own file.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>

#include "vireomodern/events.hpp"
#include "vireomodern/gfx_actions.hpp"

struct SDL_Window;

namespace vireomodern::events::detail {

moodycamel::BlockingConcurrentQueue<GfxAction>& gfx_queue();
// The Gfx thread's side of a screen update: replaces the payload with the newest
// registers when the action was coalesced into.
void take_screen_update(ScreenUpdateAction& action);
void reset_gfx_queue();

// A message to post on an event: nothing is posted while no queue is registered.
struct Registration {
    uint32_t queue = 0;
    uint32_t message = 0;
};

// Guards the registrations and the VI register state.
extern std::mutex events_mutex;
extern Registration sp_event, si_event, ai_event, dp_event;

extern callbacks_t event_callbacks;
extern runtime_hooks_t hooks;
extern std::atomic<bool> stop_requested;
// Retraces so far (VI thread).
extern std::atomic<uint64_t> vi_ticks;

// Posts the registration's message (requeue: a full queue keeps it for later).
void post(const Registration& r, bool requeue);

// The time base: the runtime's hooks when set, else the monotonic clock.
uint64_t now_ns();
uint64_t start_ns();
void sleep_until_ns(uint64_t deadline);
bool quitting();
bool game_started();
void name_thread(const char* name);

moodycamel::BlockingConcurrentQueue<OSTask*>& sp_task_queue();

// The service threads. The Gfx and SP task threads release `started` once they run;
// the Gfx thread sets `renderer_failed` first when the renderer could not be set up.
void gfx_thread_func(uint8_t* rdram, SDL_Window* window, std::atomic<bool>* renderer_failed,
                     std::binary_semaphore* started);
void sp_thread_func(uint8_t* rdram, std::binary_semaphore* started);
void vi_thread_func();

// The VI register state (vi_state.cpp). Before a game runs, the VI shows a placeholder
// framebuffer in the built-in mode; each retrace makes the pending state current and
// returns the registers of the state that was pending, posting the VI event every
// `retrace_count` retraces and the audio event on every one while a game runs.
void vi_show_placeholder(uint32_t framebuffer);
renderer::ViRegisters vi_retrace(bool game_running, uint32_t& countdown);
void reset_vi_state();

} // namespace vireomodern::events::detail
