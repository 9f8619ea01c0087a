#pragma once
// The answers to the game's controller reads and the rumble motors. The game thread
// polls once per read and then asks once per port; the VI thread ramps the motors every
// retrace. Controller reads take `controller_mutex` (one lock per binding evaluated).
#include <cstddef>
#include <cstdint>

#include "tavrininput/bindings.hpp"

namespace tavrininput {

// Game thread, once per controller read: the keyboard as the pump last published it,
// the list of controllers to read, and the aim deltas latched.
void poll_input();
// Always true; buttons in the console's word, stick in [-1, 1] (up and right positive).
bool get_input(int player, uint16_t* buttons, float* x, float* y);
void set_rumble(int player, bool on);
// VI thread, every retrace.
void update_rumble();

bool controller_button_down(int player, int button);
float controller_axis_value(int player, int axis_id, bool for_game);
float input_field_value(int player, const InputField& field);
float bindings_value(int player, const InputField* fields, size_t count);
bool is_input_field_pressed(int player, const InputField& field);
bool are_bindings_pressed(int player, const InputField* fields, size_t count);
// Square dead zone from "joystick_deadzone" (percent).
void apply_joystick_deadzone(float* x_out, float* y_out, float x, float y);
void get_right_analog(int player, float* x, float* y);
void set_right_analog_suppressed(bool suppressed);

} // namespace tavrininput
