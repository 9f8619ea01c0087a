#pragma once
// What the rest of input uses of the event pump's device state.
#include <SDL.h>

namespace tavrininput {

// The open game controller with that joystick instance id, or null.
SDL_GameController* get_controller_by_instance_id(SDL_JoystickID instance_id);

} // namespace tavrininput
