#pragma once
// The runtime's top level: `start` runs on the main thread for the program's whole life
// (guest memory, the "Game Start Thread", the host event pump, the ordered shutdown);
// `quit` ends it from any thread. The game status and the start request coordinate the
// launcher, the UI and the "Game Start Thread", which boots the chosen game.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tavrin/game_registry.hpp"
#include "tavrin/version.hpp"
#include "vireomodern/runtime.hpp"

struct SDL_Window;
struct tavrin_context;

namespace tavrin {

// Runs the runtime until the program quits and every runtime thread it owns has been
// joined. Call once, on the main thread. True after a normal quit; false when the
// runtime could not start (the guest memory block could not be reserved: the message
// has been shown, no thread was started), so that the program ends with a failure.
[[nodiscard]] bool start(const Version& version, SDL_Window* window, const rsp::callbacks_t& rsp_callbacks,
                         const vireomodern::renderer::callbacks_t& renderer_callbacks,
                         const vireomodern::audio_callbacks_t& audio_callbacks,
                         const vireomodern::input::callbacks_t& input_callbacks,
                         const vireomodern::gfx_callbacks_t& gfx_callbacks,
                         const vireomodern::events::callbacks_t& events_callbacks,
                         const vireomodern::error_handling::callbacks_t& error_handling_callbacks,
                         const vireomodern::threads::callbacks_t& threads_callbacks);

// Requests the program's end (any thread). Never undone.
void quit();
// Bit 0 set: a quit was requested. Read by every service loop.
extern std::atomic<uint8_t> quit_requested;
inline bool is_quit_requested() {
    return (quit_requested.load(std::memory_order_acquire) & 1u) != 0;
}

enum class GameStatus : uint32_t {
    Idle = 0,    // no game; the launcher is shown
    Running = 1, // a start was requested or the game runs
    Quit = 2,    // the program quits before any game started
};
GameStatus get_game_status();

// Start request from the launcher (any thread).
void start_game(const std::string& game_id, const std::string& game_mode);
// The status is not Idle.
bool is_game_started();
// The current game. Throws std::bad_optional_access when none is current; use
// find_current_game_id where that can happen.
std::string get_current_game_id();
std::optional<std::string> find_current_game_id();
std::string get_current_game_mode();

// One round of the "Game Start Thread": waits for a start request and boots the game.
// True when the thread is done (quit, or the game's entry routine returned).
bool game_start_step(uint8_t* rdram, tavrin_context* ctx);

// Runs the current game's thread-start callback, before a console thread's first
// function. Does nothing when the game has none or no game is current.
void run_thread_start_callback(uint8_t* rdram, tavrin_context* ctx);

// Guest addresses of the boot.
inline constexpr uint32_t boot_rom_address = 0x1000;
inline constexpr uint32_t boot_cart_address = 0x10001000;
inline constexpr uint32_t boot_segment_size = 0x100000;
inline constexpr uint32_t patch_data_address = 0x80801000;
inline constexpr uint32_t mod_load_address = 0x81000000;

namespace detail {
// Back to the start state: status Idle, no current game, quit flag clear (tests).
void reset_runtime_state();
// Called with the name of every shutdown step as `start` reaches it (tests).
void set_shutdown_observer(void (*observer)(const char* step));
} // namespace detail

} // namespace tavrin
