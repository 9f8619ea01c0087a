#pragma once
// Player assignment: in multiplayer mode each player index is bound to one device (a
// game controller or the keyboard). A capture ("press a button to join") fills a
// temporary table; committing copies it over the committed table and gives each player
// the profile of its device. In single-player mode every device drives player 0.
//
// The event pump feeds the capture (`handle_player_assignment_event`), the
// player-assignment dialog starts, stops and commits it, and the game thread reads the
// committed table. Flags, counts and slot fields are atomics; a commit writes the slots
// before it publishes the count.
#include <atomic>
#include <cstdint>

#include "tavrininput/bindings.hpp"

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;
union SDL_Event;

namespace tavrininput {

struct PlayerAssignment {
    std::atomic<SDL_GameController*> controller{nullptr};
    std::atomic<bool> keyboard{false};
    // Nanoseconds on the runtime's monotonic clock.
    std::atomic<uint64_t> last_press_time{0};

    void mark_pressed();
};

uint64_t get_num_players();
bool is_single_player_mode();
// Leaving single-player mode first gives the controllers that connected meanwhile their
// own profiles (`assign_pending_controller_profiles`).
void set_single_player_mode(bool single_player);
void set_required_player_count(uint64_t count);
void set_num_players(uint64_t count);
void set_player_counts(uint64_t required, uint64_t count);

// `temporary` selects the capture's table, else the committed one. No range test:
// players 0 to 127.
PlayerAssignment* get_player_assignment(int player, bool temporary);
bool is_player_assigned(int player, bool temporary);
uint64_t get_assigned_player_count();
bool are_all_players_assigned();
InputDevice get_player_input_device(int player, bool temporary);

bool is_player_assignment_active();
void start_player_assignment();
// Cancels the capture and tells the dialog (at the next SDL event) to close.
void stop_player_assignment();
// Cancels the capture without notice.
void end_player_assignment();
void commit_player_assignment();
bool is_temporary_assignment_full();
bool is_waiting_for_player_assignment();
bool is_player_being_assigned(int player);
bool is_keyboard_in_temporary_assignment();
// Nanoseconds since the player's device last pressed during the capture; 0 when the
// player has not joined.
uint64_t get_player_assignment_age(int player);
void assign_keyboard_player();

// Run by the event pump for every event, after its own handling.
void handle_player_assignment_event(const SDL_Event& event);

// Gives every controller that connected during single-player mode its identity profile
// and controller entry.
void assign_pending_controller_profiles();

} // namespace tavrininput
