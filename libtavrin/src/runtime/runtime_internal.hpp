#pragma once
// Shared between the runtime's start and the game start.
namespace tavrin::detail {

// A game's entry routine was called since the process started (its console threads
// may still exist).
bool game_was_booted();
// Status Idle, no current game (tests, through reset_runtime_state).
void reset_game_state();

} // namespace tavrin::detail
