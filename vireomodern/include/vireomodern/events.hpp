#pragma once
// The runtime's service threads: the "VI Thread" paces the video interface at 60 Hz,
// the "Gfx Thread" owns the renderer context and runs graphics tasks, screen updates
// and configuration changes, the "SP Task Thread" runs audio tasks through the
// translated microcode. Also the event registrations (SP, SI, AI, VI, DP) and the
// double-buffered video-interface state behind the console's video calls.
//
// Service threads reach the game only through external messages.
#include <cstdint>

#include "vireomodern/os_task.hpp"

struct SDL_Window;

namespace vireomodern::events {

// The host's event record.
struct callbacks_t {
    using vi_callback_t = void();
    using gfx_init_callback_t = void();
    vi_callback_t* vi_callback = nullptr;             // VI thread, end of every tick
    gfx_init_callback_t* gfx_init_callback = nullptr; // Gfx thread, once the renderer is valid
};
void set_callbacks(const callbacks_t& callbacks);

// What the service threads need from the rest of the runtime (the quit flag, the game
// status, the shutdown semaphore, the time base). The runtime's start fills this record
// before `init_events`; a null slot falls back as described.
struct runtime_hooks_t {
    // Quit flag. Null: only `join_event_threads` stops the loops.
    bool (*quit_requested)() = nullptr;
    // True once a game is running. Null: no game.
    bool (*game_started)() = nullptr;
    // Blocks until the runtime's shutdown semaphore is posted. Null: no wait.
    void (*wait_for_shutdown)() = nullptr;
    // Time base in nanoseconds. Null: a monotonic clock.
    uint64_t (*now_ns)() = nullptr;
    // The runtime's start time on that base. Null: the time base's start time.
    uint64_t (*start_time_ns)() = nullptr;
    // Sleeps until the given time on that base. Null: sleeps on the monotonic clock.
    void (*sleep_until_ns)(uint64_t deadline_ns) = nullptr;
    // Names the calling host thread. Null: pthread name.
    void (*set_thread_name)(const char* name) = nullptr;
};
void set_runtime_hooks(const runtime_hooks_t& hooks);

// Starts the Gfx and SP task threads, waits for both, then starts the VI thread. A
// renderer that fails to set up is reported and ends the process with status 1.
void init_events(uint8_t* rdram, SDL_Window* window);
// Joins the Gfx thread, the VI thread, then ends and joins the SP task thread.
void join_event_threads();

// From the console's task-start call: graphics tasks go to the Gfx thread (as a copy),
// other tasks to the SP task thread (as the guest pointer). Returns at once.
void submit_rsp_task(uint8_t* rdram, uint32_t task_address);

// Posts the serial-interface event message (jam false, requeue true).
void send_si_event();

inline constexpr uint32_t event_sp = 4;
inline constexpr uint32_t event_si = 5;
inline constexpr uint32_t event_ai = 6;
inline constexpr uint32_t event_dp = 9;

// Registration calls of the console's event and video routines (console thread).
void set_event_message(uint32_t event, uint32_t queue, uint32_t message);
void vi_set_event(uint32_t queue, uint32_t message, uint32_t retrace_count);
void vi_swap_buffer(uint32_t framebuffer);
void vi_set_mode(uint8_t* rdram, uint32_t mode_address);
void vi_set_special_features(uint32_t bits);
void vi_black(bool on);
void vi_repeat_line(bool on);
uint32_t vi_get_current_framebuffer();
uint32_t vi_get_next_framebuffer();

// Number of VI ticks so far (written by the VI thread only).
uint64_t vi_tick_count();

// The built-in video mode record (20 words), used before the game sets one.
extern const uint32_t builtin_vi_mode[20];

// The physical address of a framebuffer: the two 512 MiB segments above 0x80000000
// lose their top three bits; other addresses stay.
constexpr uint32_t physical_address(uint32_t address) {
    return (address >= 0x80000000u && address < 0xC0000000u) ? (address & 0x1FFFFFFFu) : address;
}

// Clears the registrations, the VI state and the counters (for tests and a restart).
void reset_event_state();

} // namespace vireomodern::events
