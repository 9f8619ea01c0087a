#pragma once
// The input subsystem as the program's start-up and the runtime reach it.
//
// STAND-IN until the input subsystem lands: there are no bindings, profiles or players
// yet. The event pump is real (closing the window quits the program); every controller
// reads as held still with no button pressed, no player is assigned, and rumble
// requests are kept but drive no motor.
#include <cstdint>

namespace tavrininput {

// Main thread, every main-loop round: polls SDL events until none is left or a quit is
// requested. Closing the window (or the application's quit event) calls `tavrin::quit`.
void handle_events();

void set_single_player_mode(bool on);
bool is_single_player_mode();
// Whether the player has a committed (or, with `temporary`, a pending) assignment.
// No assignments exist yet: always false.
bool is_player_assigned(int player, bool temporary);

// Controller read requests from a console thread. Nothing is bound yet: no buttons and
// a centred stick; the port is reported present.
void poll_input();
bool get_input(int port, uint16_t* buttons, float* x, float* y);
void set_rumble(int port, bool on);
bool get_rumble_request(int port);
// VI thread, every tick: no motors are driven yet.
void update_rumble();

} // namespace tavrininput
