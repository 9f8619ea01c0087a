/*
 * Keeps track of which controller or keyboard belongs to which player, and runs the phase in which
 * players join by pressing a button. Presses fill a temporary table while the phase is active, and
 * commit_player_assignment copies it to the committed table and selects a profile for each joined
 * player. In both tables the slots are written first and the count last with release order, so a
 * reader that loads the count with acquire order sees the finished slots below it. Stopping or
 * committing also raises a flag, which the next event handled turns into calls to the user
 * interface services.
 */
#include <array>

#include <SDL.h>

#include "services.hpp"
#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "vireomodern/timers.hpp"

namespace tavrininput {
namespace {

struct AssignmentTable {
    // Slots at or past `count` hold no player, even where old values remain.
    std::array<PlayerAssignment, max_players> slots;
    std::atomic<uint64_t> count{0};
};

std::atomic<bool> single_player_mode{false};
std::atomic<bool> assignment_active{false};
// Raised by stop and commit, and cleared by handle_player_assignment_event, which does the user
// interface work in their place.
std::atomic<bool> assignment_changed{false};
std::atomic<uint64_t> required_player_count{1};
std::atomic<uint64_t> player_count{4};

AssignmentTable committed;
AssignmentTable temporary_table;

// The `temporary` argument of the public functions ends up here: true is the table being filled,
// false the one in force.
AssignmentTable& table(bool temporary) {
    return temporary ? temporary_table : committed;
}

uint64_t now() {
    return vireomodern::time_since_start();
}

void clear_slot(PlayerAssignment& slot) {
    slot.controller.store(nullptr, std::memory_order_relaxed);
    slot.keyboard.store(false, std::memory_order_relaxed);
    slot.last_press_time.store(0, std::memory_order_relaxed);
}

// Adds a player to the temporary table and stamps the time of the press; a full table ignores the
// request. The count is loaded and stored in two steps, so two threads must not append at once.
void append_slot(SDL_GameController* controller, bool keyboard) {
    const uint64_t count = temporary_table.count.load(std::memory_order_relaxed);
    if (count >= max_players) return;
    PlayerAssignment& slot = temporary_table.slots[count];
    slot.controller.store(controller, std::memory_order_relaxed);
    slot.keyboard.store(keyboard, std::memory_order_relaxed);
    slot.last_press_time.store(now(), std::memory_order_relaxed);
    // Release order publishes the three stores above along with the new count.
    temporary_table.count.store(count + 1, std::memory_order_release);
}

void controller_pressed(SDL_JoystickID instance_id) {
    SDL_GameController* controller = get_controller_by_instance_id(instance_id);
    // A press from a controller that is not open cannot join; it must not match an empty
    // or keyboard slot either (their controller is null too).
    if (!controller) return;
    // A controller that has already joined just refreshes its press time, so one controller cannot
    // take two slots.
    for (PlayerAssignment& slot : temporary_table.slots) {
        if (slot.controller.load(std::memory_order_relaxed) == controller) {
            slot.mark_pressed();
            return;
        }
    }
    append_slot(controller, false);
}

// Handles a key during assignment: Escape cancels, the first other key joins the keyboard, and
// later ones refresh its press time.
void key_pressed(SDL_Scancode scancode) {
    // SDL numbers the arrow keys in a row as right, left, down, up, so this range covers the four
    // of them; they neither join nor refresh.
    if (scancode >= SDL_SCANCODE_RIGHT && scancode <= SDL_SCANCODE_UP) return;
    if (scancode == SDL_SCANCODE_ESCAPE) {
        // Cancelling does not raise `assignment_changed`, so no services are called for it.
        assignment_active.store(false, std::memory_order_release);
        return;
    }
    if (!is_keyboard_in_temporary_assignment()) {
        assign_keyboard_player();
        return;
    }
    for (PlayerAssignment& slot : temporary_table.slots) {
        if (slot.keyboard.load(std::memory_order_relaxed) &&
            !slot.controller.load(std::memory_order_relaxed)) {
            slot.mark_pressed();
        }
    }
}

} // namespace

void PlayerAssignment::mark_pressed() {
    last_press_time.store(now(), std::memory_order_relaxed);
}

// Single-player mode overrides the stored count, which is kept for when the mode ends.
uint64_t get_num_players() {
    return single_player_mode.load(std::memory_order_acquire) ? 1
                                                              : player_count.load(std::memory_order_acquire);
}

bool is_single_player_mode() {
    return single_player_mode.load(std::memory_order_acquire);
}

// When single-player mode ends, pending controllers get their profiles first, while the mode still
// reads as on. Other changes of the flag skip that step.
void set_single_player_mode(bool single_player) {
    if (!single_player && single_player_mode.load(std::memory_order_acquire))
        assign_pending_controller_profiles();
    single_player_mode.store(single_player, std::memory_order_release);
}

void set_required_player_count(uint64_t count) {
    required_player_count.store(count, std::memory_order_release);
}

void set_num_players(uint64_t count) {
    player_count.store(count, std::memory_order_release);
}

// Two separate stores: another thread may briefly see the new required count with the old player
// count.
void set_player_counts(uint64_t required, uint64_t count) {
    set_required_player_count(required);
    set_num_players(count);
}

// Does no range check, so `player` must be from 0 to max_players - 1. The pointer refers to a
// static table and stays valid, though the slot's contents can change.
PlayerAssignment* get_player_assignment(int player, bool temporary) {
    return &table(temporary).slots[static_cast<size_t>(player)];
}

bool is_player_assigned(int player, bool temporary) {
    // A negative number becomes a huge unsigned one, -1 turning into 4294967295, and so fails the
    // range test.
    const auto index = static_cast<uint32_t>(player);
    return index < max_players && index < table(temporary).count.load(std::memory_order_acquire);
}

uint64_t get_assigned_player_count() {
    return committed.count.load(std::memory_order_acquire);
}

// Looks at the committed table, so players who have joined but are not yet committed do not count.
bool are_all_players_assigned() {
    return get_assigned_player_count() >= required_player_count.load(std::memory_order_acquire);
}

InputDevice get_player_input_device(int player, bool temporary) {
    if (!is_player_assigned(player, temporary)) return InputDevice::None;
    const PlayerAssignment& slot = table(temporary).slots[static_cast<size_t>(player)];
    // The controller is tested first and wins if a slot has both.
    if (slot.controller.load(std::memory_order_relaxed)) return InputDevice::Controller;
    if (slot.keyboard.load(std::memory_order_relaxed)) return InputDevice::Keyboard;
    return InputDevice::None;
}

bool is_player_assignment_active() {
    return assignment_active.load(std::memory_order_acquire);
}

// Empties the temporary table and opens the phase; the committed players stay in force meanwhile.
// The active flag is set last, so presses are not accepted until the table is empty.
void start_player_assignment() {
    temporary_table.count.store(0, std::memory_order_release);
    for (PlayerAssignment& slot : temporary_table.slots)
        clear_slot(slot);
    assignment_active.store(true, std::memory_order_release);
}

// Ends the phase without committing, and asks for the user interface to be closed at the next
// event.
void stop_player_assignment() {
    assignment_active.store(false, std::memory_order_release);
    assignment_changed.store(true, std::memory_order_release);
}

// Ends the phase quietly: unlike stop_player_assignment, it leaves `assignment_changed` alone.
void end_player_assignment() {
    assignment_active.store(false, std::memory_order_release);
}

void commit_player_assignment() {
    assignment_active.store(false, std::memory_order_release);
    assignment_changed.store(true, std::memory_order_release);

    // Slots first, then the count that makes them visible to the game thread.
    const uint64_t count = temporary_table.count.load(std::memory_order_acquire);
    // Copies the unused slots too, so devices from an earlier, larger assignment do not linger
    // past the count.
    for (size_t i = 0; i < max_players; i++) {
        const PlayerAssignment& from = temporary_table.slots[i];
        PlayerAssignment& to = committed.slots[i];
        to.controller.store(from.controller.load(std::memory_order_relaxed), std::memory_order_relaxed);
        to.keyboard.store(from.keyboard.load(std::memory_order_relaxed), std::memory_order_relaxed);
        to.last_press_time.store(from.last_press_time.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    }
    committed.count.store(count, std::memory_order_release);

    for (uint64_t i = 0; i < count; i++) {
        const int player = static_cast<int>(i);
        SDL_GameController* controller = committed.slots[i].controller.load(std::memory_order_relaxed);
        if (controller) {
            const int profile = get_controller_profile_index(controller);
            // A negative index means the controller has no profile to select, so the player's
            // current choice is left alone.
            if (profile >= 0) set_input_profile_for_player(player, profile, InputDevice::Controller);
        } else {
            // Keyboard players get the multiplayer keyboard profile that belongs to their own
            // player number.
            set_input_profile_for_player(player, get_mp_keyboard_profile_index(player),
                                         InputDevice::Keyboard);
        }
    }
}

bool is_temporary_assignment_full() {
    return temporary_table.count.load(std::memory_order_acquire) >=
           required_player_count.load(std::memory_order_acquire);
}

bool is_waiting_for_player_assignment() {
    return is_player_assignment_active() && temporary_table.count.load(std::memory_order_acquire) <
                                                required_player_count.load(std::memory_order_acquire);
}

// True for the next free slot: with two players joined the count is 2, so player index 2, the
// third player, is the one being assigned. A negative index widens to a huge value and does not
// match.
bool is_player_being_assigned(int player) {
    return is_player_assignment_active() && static_cast<uint64_t>(static_cast<int64_t>(player)) ==
                                                temporary_table.count.load(std::memory_order_acquire);
}

// Scans the slots without looking at the count, which works because start_player_assignment clears
// them.
bool is_keyboard_in_temporary_assignment() {
    for (const PlayerAssignment& slot : temporary_table.slots) {
        if (slot.keyboard.load(std::memory_order_relaxed)) return true;
    }
    return false;
}

// Time since the player's last press, in the unit of time_since_start. It returns 0 for a player
// who has not joined, which looks the same as a press just now.
uint64_t get_player_assignment_age(int player) {
    if (!is_player_assigned(player, true)) return 0;
    return now() -
           temporary_table.slots[static_cast<size_t>(player)].last_press_time.load(std::memory_order_relaxed);
}

void assign_keyboard_player() {
    append_slot(nullptr, true);
}

// Expects to be called with each SDL event. A raised flag is dealt with first, even when the phase
// is over, and uses up that event, so a press arriving then does not join anyone.
void handle_player_assignment_event(const SDL_Event& event) {
    if (assignment_changed.load(std::memory_order_acquire)) {
        services().hide_player_assignment();
        assignment_changed.store(false, std::memory_order_release);
        services().refresh_controls_page();
        return;
    }
    if (!is_player_assignment_active()) return;
    switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
        controller_pressed(event.cbutton.which);
        break;
    case SDL_KEYDOWN:
        key_pressed(event.key.keysym.scancode);
        break;
    default:
        break;
    }
}

namespace testing {

// Restores the values the variables start with, including the required count of 1 and the player
// count of 4, so that one test does not affect the next.
void reset_players() {
    single_player_mode.store(false);
    assignment_active.store(false);
    assignment_changed.store(false);
    required_player_count.store(1);
    player_count.store(4);
    for (AssignmentTable* t : {&committed, &temporary_table}) {
        t->count.store(0);
        for (PlayerAssignment& slot : t->slots)
            clear_slot(slot);
    }
}

} // namespace testing

} // namespace tavrininput
