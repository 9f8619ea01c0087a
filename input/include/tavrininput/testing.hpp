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
