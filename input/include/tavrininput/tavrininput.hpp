#pragma once
// The input subsystem as the program's start-up and the runtime reach it.
//
// The event pump and the controller answers are STAND-INS until they land: the pump
// only quits when the window closes (and feeds player assignment); every controller
// reads as held still with no button pressed, and rumble requests are kept but drive no
// motor. Single-player mode and the player tables are real (players.hpp).
#include <cstdint>

#include "tavrininput/players.hpp"

namespace tavrininput {

// Main thread, every main-loop round: polls SDL events until none is left or a quit is
// requested. Closing the window (or the application's quit event) calls `tavrin::quit`.
void handle_events();

// Controller read requests from a console thread.
void poll_input();
bool get_input(int port, uint16_t* buttons, float* x, float* y);
void set_rumble(int port, bool on);
bool get_rumble_request(int port);
// VI thread, every tick.
void update_rumble();

} // namespace tavrininput
