#pragma once
// Hooks for tests: bring the process-wide input state back to its start-up values.
// The default bindings stay frozen once read; tests of the freeze run in a child process.
namespace tavrininput::testing {

// Forgets every profile, controller entry and player profile choice.
void reset_profiles();
// Empties both assignment tables, clears the flags and restores the counts (1 and 4)
// and single-player mode off.
void reset_players();

} // namespace tavrininput::testing

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>

#include <SDL.h>

namespace tavrininput::testing {

// Everything input calls outside itself: the UI, the settings, the runtime, and the SDL
// calls that need a display or real sensors. The program uses `real_services()` (the UI's
// entries through what the UI registered, ui_callbacks.hpp); tests replace them with
// recording doubles.
struct Services {
    // UI core.
    std::function<void(const SDL_Event*)> queue_event;
    std::function<bool()> is_context_capturing_input;
    std::function<bool()> is_mouse_active;
    std::function<void()> switch_to_mouse_input;
    std::function<void()> open_quit_game_prompt;
    std::function<void(const std::list<std::filesystem::path>&)> drop_files;
    std::function<void()> queue_mod_menu_update;
    // Menus.
    std::function<void()> hide_player_assignment;
    std::function<void()> refresh_controls_page;
    // Settings.
    std::function<void()> toggle_fullscreen;
    std::function<bool()> has_mouse_sensitivity_option;
    std::function<double()> get_mouse_sensitivity;
    std::function<double()> get_gyro_sensitivity;
    std::function<double()> get_joystick_deadzone;
    std::function<bool()> has_rumble_strength_option;
    std::function<double()> get_rumble_strength;
    // Runtime.
    std::function<bool()> is_game_started;
    std::function<void()> quit;
    // SDL.
    std::function<const uint8_t*(int* length)> get_keyboard_state;
    std::function<uint16_t()> get_mod_state;
    std::function<bool(SDL_GameController*, SDL_SensorType)> has_sensor;
    std::function<int(SDL_GameController*, SDL_SensorType, bool)> set_sensor_enabled;
    std::function<void(bool shown)> show_cursor;
    std::function<void(bool relative)> set_relative_mouse_mode;
};

Services real_services();
// Not thread-safe: set before any other thread uses input.
void set_services(const Services& services);
// The pump's and the answers' state back to start: no controllers, capture idle, empty
// maps and accumulators, no keyboard snapshot, rumble off, flags cleared.
void reset_devices();
// The controller answers holding the controller mutex once per call instead of once
// per binding (a benchmark's reference).
bool get_input_locked_once(int player, uint16_t* buttons, float* x, float* y);

} // namespace tavrininput::testing
