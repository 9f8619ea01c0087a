// Player assignment: the capture fed by SDL events, commit, cancel and the counts.
#include <gtest/gtest.h>

#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "virtual_controllers.hpp"

namespace {

using namespace tavrininput;
using tavrininput::testing::button_down;
using tavrininput::testing::button_up;
using tavrininput::testing::key_down;
using tavrininput::testing::key_up;

// Drives player assignment from start to commit with synthetic SDL events and direct calls.
// Starting opens a capture, joins go into a temporary table, and a commit makes that table the one
// in force; the bool argument of the queries picks the temporary table when true and the committed
// one when false. Players and profiles live in global state, so both are reset before and after
// each test. The single-player profiles are created up front, so indices 0 and 1 exist before a
// commit chooses profiles.
class PlayerAssignmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
        create_sp_profiles();
    }
    void TearDown() override {
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
    }
    // As a fixture member, the session is constructed before SetUp and destroyed after TearDown,
    // so it outlives the virtual controllers that the test bodies declare as locals.
    tavrininput::testing::SdlSession sdl;
};

TEST_F(PlayerAssignmentTest, CountsAndModes) {
    EXPECT_FALSE(is_single_player_mode());
    EXPECT_EQ(get_num_players(), 4u);
    set_single_player_mode(true);
    EXPECT_EQ(get_num_players(), 1u);
    // The count is stored even though single-player mode keeps reporting 1; the 3 shows up once
    // the mode is left.
    set_num_players(3);
    EXPECT_EQ(get_num_players(), 1u);
    set_single_player_mode(false);
    EXPECT_EQ(get_num_players(), 3u);
    set_player_counts(2, 6);
    EXPECT_EQ(get_num_players(), 6u);
    EXPECT_FALSE(are_all_players_assigned());
    // Index 5 is within the count of 6 but unassigned, 200 is past the 128-player table and -1 is
    // negative. The queries answer None, 0 or false instead of failing.
    EXPECT_EQ(get_player_input_device(5, false), InputDevice::None);
    EXPECT_EQ(get_player_input_device(200, true), InputDevice::None);
    EXPECT_EQ(get_player_assignment_age(5), 0u);
    EXPECT_FALSE(is_player_assigned(-1, false));
}

TEST_F(PlayerAssignmentTest, ControllersJoinOnceEach) {
    tavrininput::testing::VirtualController first, second;
    handle_player_assignment_event(button_down(first.instance_id(), 0)); // no capture: ignored
    start_player_assignment();
    EXPECT_TRUE(is_waiting_for_player_assignment());
    EXPECT_TRUE(is_player_being_assigned(0));
    handle_player_assignment_event(button_down(first.instance_id(), 0));
    ASSERT_TRUE(is_player_assigned(0, true));
    EXPECT_EQ(get_player_assignment(0, true)->controller.load(), first.controller());
    EXPECT_EQ(get_player_input_device(0, true), InputDevice::Controller);
    // One join is enough to end the waiting state and to report the temporary table as full, yet
    // slot 1 is still open and a second controller joins below.
    EXPECT_FALSE(is_waiting_for_player_assignment());
    EXPECT_TRUE(is_temporary_assignment_full());
    EXPECT_TRUE(is_player_being_assigned(1));

    // Zeroing the time makes the refresh visible: the first press already left a value there, so a
    // nonzero check alone would prove nothing.
    get_player_assignment(0, true)->last_press_time.store(0);
    handle_player_assignment_event(button_down(first.instance_id(), 3));
    EXPECT_FALSE(is_player_assigned(1, true));
    EXPECT_NE(get_player_assignment(0, true)->last_press_time.load(), 0u); // only refreshed

    handle_player_assignment_event(button_up(second.instance_id(), 0)); // releases are ignored
    handle_player_assignment_event(button_down(999, 0));                // not an open controller
    EXPECT_FALSE(is_player_assigned(1, true));
    handle_player_assignment_event(button_down(second.instance_id(), 1));
    EXPECT_EQ(get_player_assignment(1, true)->controller.load(), second.controller());
    // The joins so far are in the temporary table only, so the committed query still finds nobody.
    EXPECT_FALSE(is_player_assigned(0, false)); // nothing committed yet
}

TEST_F(PlayerAssignmentTest, KeysJoinTheKeyboardOnce) {
    start_player_assignment();
    // Arrow presses do not join the keyboard, and neither does the key release after them; the
    // first other key pressed does.
    for (SDL_Scancode arrow : {SDL_SCANCODE_RIGHT, SDL_SCANCODE_LEFT, SDL_SCANCODE_DOWN, SDL_SCANCODE_UP}) {
        handle_player_assignment_event(key_down(arrow));
    }
    handle_player_assignment_event(key_up(SDL_SCANCODE_A));
    EXPECT_FALSE(is_keyboard_in_temporary_assignment());
    handle_player_assignment_event(key_down(SDL_SCANCODE_A));
    EXPECT_TRUE(is_keyboard_in_temporary_assignment());
    EXPECT_EQ(get_player_input_device(0, true), InputDevice::Keyboard);
    // Cleared for the same reason as in the controller test: a nonzero time afterwards can only
    // come from the repeat.
    get_player_assignment(0, true)->last_press_time.store(0);
    handle_player_assignment_event(key_down(SDL_SCANCODE_B, true)); // a repeat counts as a press
    EXPECT_NE(get_player_assignment(0, true)->last_press_time.load(), 0u);
    EXPECT_FALSE(is_player_assigned(1, true));
}

TEST_F(PlayerAssignmentTest, EscapeCancelsWithoutNotice) {
    start_player_assignment();
    handle_player_assignment_event(key_down(SDL_SCANCODE_A));
    commit_player_assignment();
    ASSERT_EQ(get_assigned_player_count(), 1u);
    // Starting a capture does not clear a pending notice, so without this event the Escape below
    // would be swallowed instead of cancelling.
    handle_player_assignment_event(key_up(SDL_SCANCODE_A)); // consumes the commit's notice

    start_player_assignment();
    // Escape ends the capture but leaves the earlier commit in force, so the count stays at 1.
    handle_player_assignment_event(key_down(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_assigned_player_count(), 1u);
    // No notice was raised: the next event after a new start is handled as a press.
    start_player_assignment();
    handle_player_assignment_event(key_down(SDL_SCANCODE_A));
    EXPECT_TRUE(is_keyboard_in_temporary_assignment());

    // A stop raises the notice; the next event only consumes it.
    stop_player_assignment();
    start_player_assignment();
    handle_player_assignment_event(key_down(SDL_SCANCODE_A));
    EXPECT_FALSE(is_keyboard_in_temporary_assignment());
    handle_player_assignment_event(key_down(SDL_SCANCODE_A));
    EXPECT_TRUE(is_keyboard_in_temporary_assignment());
    // Ending drops the keyboard's temporary join without committing it; the one committed player
    // remains.
    end_player_assignment();
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_assigned_player_count(), 1u);
}

TEST_F(PlayerAssignmentTest, TheTableHoldsAtMost128Players) {
    start_player_assignment();
    // The first 128 calls fill slots 0 to 127, and the 129th finds no slot and must leave the
    // table as it was.
    for (int i = 0; i < 129; i++)
        assign_keyboard_player();
    EXPECT_TRUE(is_player_assigned(127, true));
    EXPECT_FALSE(is_player_assigned(128, true));
    // The slot being assigned is the one whose index equals the number of joined players, so 128
    // matches and 129 does not.
    EXPECT_TRUE(is_player_being_assigned(128)); // the count stays at 128
    EXPECT_FALSE(is_player_being_assigned(129));
    EXPECT_EQ(get_player_assignment_age(128), 0u);
}

TEST_F(PlayerAssignmentTest, CommitGivesEachPlayerTheProfileOfItsDevice) {
    // The second pad gets its own vendor and product so that it does not match the entry made for
    // the first one.
    tavrininput::testing::VirtualController known, unknown({.vendor = 1, .product = 2, .name = "Other"});
    const int known_profile = get_or_create_controller_profile(get_controller_guid(known.controller()));
    set_controller_profile(get_controller_guid(known.controller()), known_profile);
    // Player 3 already has a keyboard profile with bindings.
    const int existing = get_mp_keyboard_profile_index(3);
    set_input_binding(existing, GameInput::A, 0, {InputType::Keyboard, 44});
    // Gives player 1 a known choice beforehand, so that "unchanged" can be checked after the
    // commit.
    set_input_profile_for_player(1, 1, InputDevice::Controller);

    start_player_assignment();
    handle_player_assignment_event(button_down(known.instance_id(), 0));   // player 0
    handle_player_assignment_event(button_down(unknown.instance_id(), 0)); // player 1
    handle_player_assignment_event(key_down(SDL_SCANCODE_SPACE));          // player 2
    // A second key press would only refresh player 2, so the other keyboard player is added by a
    // direct call.
    assign_keyboard_player();                                              // player 3
    // Taken after player 3's profile exists, so the commit should add exactly one more: the
    // keyboard profile of player 2.
    const int before = get_input_profile_count();
    commit_player_assignment();
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_assigned_player_count(), 4u);
    EXPECT_TRUE(are_all_players_assigned());
    EXPECT_EQ(get_player_input_device(1, false), InputDevice::Controller);
    EXPECT_EQ(get_player_input_device(2, false), InputDevice::Keyboard);

    EXPECT_EQ(get_input_profile_for_player(0, InputDevice::Controller), known_profile);
    EXPECT_EQ(get_input_profile_for_player(1, InputDevice::Controller), 1); // no entry: unchanged
    const int player2 = get_input_profile_for_player(2, InputDevice::Keyboard);
    // The key holds the zero-based player index and the name the one-based number, so player 2
    // reads as "Player 3".
    EXPECT_EQ(get_input_profile(player2).key, "keyboard_mp_player_2");
    EXPECT_EQ(get_input_profile_name(player2), "Keyboard (Player 3)");
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(load_input_binding(player2, static_cast<GameInput>(i), 0), InputField{});
    EXPECT_EQ(get_input_profile_for_player(3, InputDevice::Keyboard), existing);
    EXPECT_EQ(load_input_binding(existing, GameInput::A, 0), (InputField{InputType::Keyboard, 44}));
    EXPECT_EQ(get_input_profile_count(), before + 1);
}

TEST_F(PlayerAssignmentTest, LeavingSinglePlayerModeAndBack) {
    // Switching out and back in must leave the mode on and the count at 1, with no trace of the
    // multiplayer step in between.
    set_single_player_mode(true);
    set_single_player_mode(false);
    set_single_player_mode(true);
    EXPECT_TRUE(is_single_player_mode());
    EXPECT_EQ(get_num_players(), 1u);
}

} // namespace
