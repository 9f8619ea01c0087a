#pragma once
// The event pump's side of input: the open game controllers with their motion state, the
// binding capture the controls page starts, and what decides which SDL events reach the
// UI. The pump runs on the main thread; other threads read the controller map under
// `controller_mutex` (taken before `delta_mutex`, which guards the aim deltas).
#include <cstdint>
#include <mutex>

#include <SDL.h>

#include "tavrininput/bindings.hpp"
#include "tavrininput/motion.hpp"

namespace tavrininput {

struct ControllerState {
    SDL_GameController* controller = nullptr; // null for an entry a lookup created
    Vector3 accel;                            // latest accelerometer sample, g
    MotionFusion fusion;
    uint32_t last_sensor_timestamp = 0; // SDL milliseconds of the last gyro sample
    float gyro_delta[2] = {0.0f, 0.0f}; // pitch, yaw: latched by the controller read
    float pending_gyro_delta[2] = {0.0f, 0.0f};
    bool rumble_failed = false;
    // Whether `last_sensor_timestamp` holds a sample's time yet: the first gyro sample
    // of a controller has no interval.
    bool has_sensor_timestamp = false;
};

extern std::mutex controller_mutex;
extern std::mutex delta_mutex;

// One pump pass (main thread).
void handle_events();
// One event; true when a quit was requested. `userdata` is ignored.
bool handle_sdl_event(void* userdata, const SDL_Event* event);

// Binding capture: the next qualifying input of `device` becomes binding `binding` of
// `input` in the player's profile for that device.
void start_scanning_input(int player, GameInput input, int binding, InputDevice device);
void stop_scanning_input();
void finish_scanning_input(InputField field);
bool is_scanning_input();
GameInput get_scanning_input();
InputDevice get_scanning_device();
bool did_scan_just_end();
void clear_scan_ended();
bool scan_accepts_controller(SDL_JoystickID id);

// A player-assignment capture waits for players, or a binding capture runs: no SDL
// event reaches the UI.
bool is_capturing_input();
// A shown UI context captures input.
bool is_ui_capturing_input();
void forward_event_to_ui(const SDL_Event* event);

// Open controllers; each takes `controller_mutex` for the map access only.
void add_controller(SDL_JoystickID unused, SDL_GameController* controller);
void remove_controller(SDL_JoystickID id);
// The entry, created with defaults when absent. Stays valid until the pump erases it.
ControllerState& get_controller_state(SDL_JoystickID id);
SDL_GameController* get_controller_by_instance_id(SDL_JoystickID id);

} // namespace tavrininput
