#pragma once
// State shared between the pump, the controller answers and the motion deltas.
#include <unordered_map>

#include "tavrininput/devices.hpp"

namespace tavrininput::detail {

// Node-based: references to values stay valid while other entries come and go.
using ControllerMap = std::unordered_map<SDL_JoystickID, ControllerState>;

// Guarded by `controller_mutex`.
ControllerMap& controller_map();
// The entry, created with defaults when absent; the caller holds `controller_mutex`.
ControllerState& controller_state_locked(SDL_JoystickID id);
// -1 for a null controller or one without a joystick.
SDL_JoystickID instance_id_of(SDL_GameController* controller);

// The pump publishes SDL's keyboard state at the end of every pass; the poll copies it.
void publish_keyboard_state();

// Moves the pending mouse delta into the latched one; the caller holds `delta_mutex`.
void latch_mouse_delta_locked();

void reset_pump();
void reset_answers();
void reset_motion();

} // namespace tavrininput::detail
