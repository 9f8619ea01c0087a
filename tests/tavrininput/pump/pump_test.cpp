// The event pump: which events reach the UI, the binding capture, controllers coming and
// going, sensor samples, drops, quitting and the mouse mode.
#include <gtest/gtest.h>

#include "input_fixture.hpp"

namespace {

using namespace tavrininput;
using tavrininput::testing::button_down;
using tavrininput::testing::button_up;
using tavrininput::testing::key_down;
using tavrininput::testing::key_up;
using tavrininput::testing::VirtualController;

// Feeds SDL events to the input module and checks its state and the calls recorded by the
// fixture's services. Events take two routes: handle() gives one event straight to
// handle_sdl_event, which exposes its return value, while SDL_PushEvent and pump() go through
// SDL's queue and so also run the work done per event and per pass. Captures start with
// start_scanning_input and end by a binding, a cancel or stop_scanning_input; after that UI events
// stay withheld until clear_scan_ended, which tests using handle() must call themselves. The
// fixture resets devices, players and profiles around a test, but a loop inside one must undo its
// own leftovers.
class InputPump : public tavrininput::testing::InputTest {
protected:
    bool handle(const SDL_Event& event) { return handle_sdl_event(nullptr, &event); }
};

// Fields other than the type stay zero, so a typed mouse motion moves by 0. Callers fill in
// whatever else the handler reads.
SDL_Event typed(uint32_t type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

// which is the instance ID, not the device index, and value is SDL's raw signed range, -32768 to
// 32767.
SDL_Event axis_motion(SDL_JoystickID which, uint8_t axis, int16_t value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = which;
    event.caxis.axis = axis;
    event.caxis.value = value;
    return event;
}

// Units are SDL's: timestamps in milliseconds, gyro rates in radians per second, acceleration in
// metres per second squared.
SDL_Event sensor(SDL_JoystickID which, SDL_SensorType type, uint32_t timestamp, float x, float y, float z) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERSENSORUPDATE;
    event.csensor.timestamp = timestamp;
    event.csensor.which = which;
    event.csensor.sensor = type;
    event.csensor.data[0] = x;
    event.csensor.data[1] = y;
    event.csensor.data[2] = z;
    return event;
}

// The meaning of which depends on the type: SDL puts the device index in an added event and the
// instance ID in a removed one.
SDL_Event device(uint32_t type, int32_t which) {
    SDL_Event event{};
    event.type = type;
    event.cdevice.which = which;
    return event;
}

// With a null buffer SDL counts the matching events and leaves them queued. Using SDL_USEREVENT as
// both ends of the range keeps device events out of the count.
int queued_user_events() {
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT);
}

TEST_F(InputPump, ClosingTheWindowQuitsAtTheLauncherAndAsksDuringPlay) {
    // True tells the caller that the program is quitting.
    EXPECT_TRUE(handle(typed(SDL_QUIT)));
    EXPECT_EQ(services.quits, 1);
    EXPECT_EQ(services.quit_prompts, 0);

    services.game_started = true;
    EXPECT_FALSE(handle(typed(SDL_QUIT)));
    // The counters are not cleared in between, so a total still at 1 means that the second close
    // request added no quit.
    EXPECT_EQ(services.quits, 1);
    EXPECT_EQ(services.quit_prompts, 1);
    EXPECT_EQ(services.mouse_switches, 1);
}

TEST_F(InputPump, AfterAQuitEachPassDropsOneEvent) {
    SDL_Event quit = typed(SDL_QUIT);
    // The quit has to go in first: the user events behind it are what the passes are expected to
    // drop.
    SDL_PushEvent(&quit);
    for (int i = 0; i < 3; i++) {
        SDL_Event user = typed(SDL_USEREVENT);
        SDL_PushEvent(&user);
    }
    pump(); // handles the quit, then takes one more event and drops it
    EXPECT_EQ(services.quits, 1);
    EXPECT_EQ(queued_user_events(), 2);
    // The quit outlasts the pass that handled it: this pass takes one more user event, from 2 down
    // to 1.
    pump();
    EXPECT_EQ(queued_user_events(), 1);
    // Separates dropping from forwarding: two user events have left the queue and neither reached
    // the UI.
    EXPECT_TRUE(services.queued.empty());
}

TEST_F(InputPump, KeysFullScreenAndRepeats) {
    // The rows pin three rules. A repeat is ignored unless a capturing context is shown, and then
    // it counts as a fresh press, so a held F11 toggles again. F11 toggles and is still forwarded.
    // Return with either Alt toggles and is swallowed, while with Ctrl it is an ordinary key.
    struct Case {
        const char* name;
        SDL_Event event;
        bool context_captures;
        int toggles;
        bool forwarded;
    } cases[] = {
        {"plain key", key_down(SDL_SCANCODE_A), false, 0, true},
        {"repeat", key_down(SDL_SCANCODE_A, true), false, 0, false},
        {"repeat, capturing context", key_down(SDL_SCANCODE_A, true), true, 0, true},
        {"F11", key_down(SDL_SCANCODE_F11), false, 1, true},
        {"held F11", key_down(SDL_SCANCODE_F11, true), false, 0, false},
        {"held F11, capturing context", key_down(SDL_SCANCODE_F11, true), true, 1, true},
        {"Return", key_down(SDL_SCANCODE_RETURN), false, 0, true},
        {"Alt+Return", key_down(SDL_SCANCODE_RETURN, false, KMOD_LALT), false, 1, false},
        {"right Alt+Return", key_down(SDL_SCANCODE_RETURN, false, KMOD_RALT), false, 1, false},
        {"Ctrl+Return", key_down(SDL_SCANCODE_RETURN, false, KMOD_LCTRL), false, 0, true},
        {"key up", key_up(SDL_SCANCODE_A), false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.clear_records();
        // clear_records() resets what was recorded but not this switch, so every row has to set
        // it.
        services.context_captures = c.context_captures;
        EXPECT_FALSE(handle(c.event));
        EXPECT_EQ(services.fullscreen_toggles, c.toggles);
        EXPECT_EQ(services.queued.size(), c.forwarded ? 1u : 0u);
    }
}

TEST_F(InputPump, KeyboardCapture) {
    const int keyboard = get_sp_keyboard_profile_index();
    // Player 0, input A, binding slot 1. The slot matters below, where the result is read back
    // from slot 1.
    start_scanning_input(0, GameInput::A, 1, InputDevice::Keyboard);
    EXPECT_TRUE(is_scanning_input());
    EXPECT_TRUE(is_capturing_input());
    EXPECT_EQ(get_scanning_input(), GameInput::A);
    EXPECT_EQ(get_scanning_device(), InputDevice::Keyboard);
    // No pump() runs in this test, so the pad's device-added event is not handled; the events need
    // nothing but its instance ID.
    VirtualController pad;
    handle(button_down(pad.instance_id(), 0));        // a keyboard capture ignores buttons
    handle(axis_motion(pad.instance_id(), 0, 32767)); // and axes
    handle(typed(SDL_MOUSEMOTION));
    EXPECT_TRUE(is_scanning_input());
    EXPECT_TRUE(services.queued.empty()); // nothing reaches the UI during a capture

    handle(key_down(SDL_SCANCODE_F11)); // toggles full screen, and binds F11
    EXPECT_EQ(services.fullscreen_toggles, 1);
    EXPECT_FALSE(is_scanning_input());
    EXPECT_TRUE(did_scan_just_end());
    EXPECT_EQ(load_input_binding(keyboard, GameInput::A, 1),
              (InputField{InputType::Keyboard, SDL_SCANCODE_F11}));
    // COUNT and None are the idle values, reported when no capture runs.
    EXPECT_EQ(get_scanning_input(), GameInput::COUNT);
    EXPECT_EQ(get_scanning_device(), InputDevice::None);

    handle(key_down(SDL_SCANCODE_B));        // the rest of the pass reaches no UI...
    handle(button_up(pad.instance_id(), 0)); // ...but button releases always do
    // Neither the F11 press that was bound nor the B press after it is in the list.
    EXPECT_EQ(services.queued_types(), std::vector<uint32_t>{SDL_CONTROLLERBUTTONUP});
    // pump() clears this flag by the end of its pass. handle() does not, so without this call the
    // next key would be withheld too.
    clear_scan_ended();
    handle(key_down(SDL_SCANCODE_B));
    // The button release from before and this second B press.
    EXPECT_EQ(services.queued.size(), 2u);
}

TEST_F(InputPump, EscapeCancelsAnyCapture) {
    for (InputDevice device : {InputDevice::Keyboard, InputDevice::Controller}) {
        start_scanning_input(0, GameInput::B, 0, device);
        // The keyboard capture takes C as its binding and ends here, so the Escape step below is
        // needed for the controller turn alone.
        handle(key_down(SDL_SCANCODE_C)); // a controller capture ignores other keys
        EXPECT_EQ(is_scanning_input(), device == InputDevice::Controller);
        if (device == InputDevice::Controller) {
            handle(key_down(SDL_SCANCODE_ESCAPE));
            EXPECT_FALSE(is_scanning_input());
            // A cancel leaves the old binding in place: 2 is the default that the fixture loaded
            // for B.
            EXPECT_EQ(load_input_binding(get_sp_controller_profile_index(), GameInput::B, 0),
                      (InputField{InputType::ControllerDigital, 2}));
        }
        // Ends the withheld state left by this turn, which would otherwise carry over into the
        // next one.
        clear_scan_ended();
    }
    EXPECT_TRUE(services.queued.empty());
}

TEST_F(InputPump, AxisCapture) {
    VirtualController pad;
    const int controller = get_sp_controller_profile_index();
    // An analog binding stores the axis number plus one, with the sign of the direction, so that
    // axis 0 can have a sign too: axis 0 pushed up gives 1, axis 3 pushed down gives -4. The value
    // must pass 16384 in either direction; 16384 itself is not enough. The toggle, accept and
    // apply menu inputs take no axis even at full travel, but BACK_MENU does.
    struct Case {
        GameInput input;
        uint8_t axis;
        int16_t value;
        InputField bound; // None: nothing bound, the capture goes on
    } cases[] = {
        {GameInput::Z, 0, 16384, {}}, // exactly half travel
        {GameInput::Z, 0, -16384, {}},
        {GameInput::Z, 0, 16385, {InputType::ControllerAnalog, 1}},
        {GameInput::Z, 3, -16385, {InputType::ControllerAnalog, -4}},
        {GameInput::Z, 5, 32767, {InputType::ControllerAnalog, 6}},
        {GameInput::TOGGLE_MENU, 0, 32767, {}},
        {GameInput::ACCEPT_MENU, 1, -32768, {}},
        {GameInput::APPLY_MENU, 2, 32767, {}},
        {GameInput::BACK_MENU, 2, 32767, {InputType::ControllerAnalog, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.input)) + " axis " + std::to_string(c.axis) + " " +
                     std::to_string(c.value));
        services.clear_records();
        // The slot may hold a default or the binding of an earlier row. Once it is empty,
        // comparing with {} really shows that nothing was bound.
        clear_input_bindings(controller, c.input);
        start_scanning_input(0, c.input, 0, InputDevice::Controller);
        handle(axis_motion(pad.instance_id(), c.axis, c.value));
        EXPECT_EQ(load_input_binding(controller, c.input, 0), c.bound);
        if (c.bound.input_type == InputType::None) {
            EXPECT_TRUE(is_scanning_input());
            EXPECT_TRUE(services.queued.empty());
        } else {
            EXPECT_FALSE(is_scanning_input());
            ASSERT_EQ(services.queued.size(), 1u); // the UI learns this axis is held
            EXPECT_EQ(services.queued[0].type, SDL_USEREVENT);
            // The code is the plain axis number, without the offset and sign of the binding: the
            // row bound as -4 sends 3.
            EXPECT_EQ(services.queued[0].user.code, c.axis);
            EXPECT_EQ(services.queued[0].user.data1, nullptr);
            EXPECT_EQ(services.queued[0].user.data2, nullptr);
        }
        // Needed for the rows that bound nothing, whose capture is still running;
        // clear_scan_ended() below serves the rows that did bind.
        stop_scanning_input();
        clear_scan_ended();
    }
    // No capture: axis motion goes to the UI.
    services.clear_records();
    handle(axis_motion(pad.instance_id(), 0, 32767));
    EXPECT_EQ(services.queued.size(), 1u);
}

TEST_F(InputPump, ButtonCapture) {
    VirtualController pad;
    const int controller = get_sp_controller_profile_index();
    // A digital binding stores SDL's button number unchanged: Y is 3, MISC1 is 15, D-pad left is
    // 13. The rows also show that the accept, apply and toggle menu inputs refuse a D-pad button
    // and keep waiting, while BACK_MENU takes one.
    struct Case {
        GameInput input;
        uint8_t button;
        bool still_scanning;
        InputField bound;
    } cases[] = {
        {GameInput::A, SDL_CONTROLLER_BUTTON_Y, false, {InputType::ControllerDigital, 3}},
        {GameInput::A, SDL_CONTROLLER_BUTTON_BACK, false, {}}, // the menu toggle cancels
        {GameInput::ACCEPT_MENU, SDL_CONTROLLER_BUTTON_DPAD_UP, true, {}},
        {GameInput::APPLY_MENU, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true, {}},
        {GameInput::TOGGLE_MENU, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true, {}},
        {GameInput::TOGGLE_MENU, SDL_CONTROLLER_BUTTON_MISC1, false, {InputType::ControllerDigital, 15}},
        {GameInput::BACK_MENU, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false, {InputType::ControllerDigital, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.input)) + " button " + std::to_string(c.button));
        // The Back row relies on the default toggle binding, which the TOGGLE_MENU rows clear. The
        // reset must come before the clear below: the other way round, a TOGGLE_MENU row would
        // start with its default still bound and the comparison with {} would fail.
        reset_input_bindings(controller, InputDevice::Controller, GameInput::TOGGLE_MENU);
        clear_input_bindings(controller, c.input);
        start_scanning_input(0, c.input, 0, InputDevice::Controller);
        handle(button_down(pad.instance_id(), c.button));
        // Read together with the binding: scanning with {} means the press was refused, not
        // scanning with {} means the capture was cancelled.
        EXPECT_EQ(is_scanning_input(), c.still_scanning);
        EXPECT_EQ(load_input_binding(controller, c.input, 0), c.bound);
        stop_scanning_input();
        clear_scan_ended();
    }
    // The records are never cleared in the loop, so this covers every row: the presses that bind
    // or cancel stay away from the UI as well.
    EXPECT_TRUE(services.queued.empty());
}

TEST_F(InputPump, MultiplayerCaptureAcceptsOnlyThePlayersController) {
    VirtualController first, second;
    // Registers the pads directly instead of through pump() and their device-added events.
    add_controller(first.instance_id(), first.controller());
    add_controller(second.instance_id(), second.controller());
    set_single_player_mode(false);
    start_player_assignment();
    // The order of the presses gives out the player numbers: the first pad becomes player 0 and
    // the second player 1.
    handle(button_down(first.instance_id(), 0));
    handle(button_down(second.instance_id(), 0));
    commit_player_assignment();
    handle(key_up(SDL_SCANCODE_A)); // consumes the commit's notice
    // Player 1 has no controller profile of its own (the identity has no entry): give it one.
    const int profile = add_input_profile("p1", "P1", InputDevice::Controller, false);
    set_input_profile_for_player(1, profile, InputDevice::Controller);

    // The capture is for player 1, so just the second pad may answer it.
    start_scanning_input(1, GameInput::A, 0, InputDevice::Controller);
    EXPECT_FALSE(scan_accepts_controller(first.instance_id()));
    EXPECT_TRUE(scan_accepts_controller(second.instance_id()));
    // The first controller's press is not the capture's; its profile (none: -1) is never read.
    handle(button_down(first.instance_id(), SDL_CONTROLLER_BUTTON_BACK));
    EXPECT_TRUE(is_scanning_input());
    // The pressing controller's own toggle cancels; the unknown identity has no profile,
    // so its toggle binding reads as unbound and the press binds.
    handle(button_down(second.instance_id(), SDL_CONTROLLER_BUTTON_BACK));
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(load_input_binding(profile, GameInput::A, 0), (InputField{InputType::ControllerDigital, 4}));
    handle(button_down(99999, 0)); // unknown instance: no crash
}

TEST_F(InputPump, ControllersComingAndGoing) {
    ::testing::internal::CaptureStdout();
    VirtualController pad;
    pump(); // the device-added event of the virtual controller
    const std::string added = ::testing::internal::GetCapturedStdout();
    // Both numbers are printed because later events use the other one: the pad is added by device
    // index and removed by instance ID.
    const std::string expected = "Controller added: " + std::to_string(pad.device_index()) +
                                 "\n  Instance ID: " + std::to_string(pad.instance_id()) + "\n  Path: ";
    // rfind with position 0 tests for a prefix. The path that follows is left unchecked.
    EXPECT_EQ(added.rfind(expected, 0), 0u) << added;
    EXPECT_NE(get_controller_by_instance_id(pad.instance_id()), nullptr);
    // Single-player mode: the identity waits; leaving the mode gives it a profile.
    const ControllerGUID identity = get_controller_guid(pad.controller());
    // -1 means that the identity has no entry yet.
    EXPECT_EQ(find_controller_entry(identity), -1);
    set_single_player_mode(false);
    const int entry = find_controller_entry(identity);
    // Must stop the test on failure, since the entry is used as an index below.
    ASSERT_GE(entry, 0);
    EXPECT_EQ(get_input_profile(get_controller_entry_profile(entry)).key,
              get_controller_profile_key(identity));

    ::testing::internal::CaptureStdout();
    // Sent by hand while the virtual pad still exists, so the module has to forget the pad on the
    // strength of the event alone.
    handle(device(SDL_CONTROLLERDEVICEREMOVED, pad.instance_id()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Controller removed: " + std::to_string(pad.instance_id()) + "\n");
    EXPECT_EQ(get_controller_by_instance_id(pad.instance_id()), nullptr);

    // Multiplayer mode: a new model gets its entry at once; a known one is not queued again.
    VirtualController other({.vendor = 7, .product = 8, .name = "Other"});
    pump();
    EXPECT_GE(find_controller_entry(get_controller_guid(other.controller())), 0);
    // Taken before the switch to single-player mode. The pad added there shares its model with the
    // first one, so leaving the mode again must not raise the count.
    const int profiles = get_input_profile_count();
    set_single_player_mode(true);
    VirtualController same_model;
    pump();
    set_single_player_mode(false);
    EXPECT_EQ(get_input_profile_count(), profiles);
    for (uint32_t type : services.queued_types()) { // controller device events never reach the UI
        EXPECT_TRUE(type != SDL_CONTROLLERDEVICEADDED && type != SDL_CONTROLLERDEVICEREMOVED) << type;
    }
}

TEST_F(InputPump, AControllerThatFailsToOpen) {
    ::testing::internal::CaptureStdout();
    handle(device(SDL_CONTROLLERDEVICEADDED, 4242));
    // Without an open controller the message ends after the index: no instance ID and no path.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Controller added: 4242\n");
    // Its all-zero identity still goes through the listing: pending in single-player mode.
    set_single_player_mode(false);
    ControllerGUID zero;
    EXPECT_GE(find_controller_entry(zero), 0);
}

TEST_F(InputPump, SensorsAreEnabledOnlyWithBoth) {
    for (auto [gyro, accel] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        services.clear_records();
        // Both answers must be set before pump(), which handles the new pad and decides there
        // about its sensors.
        services.has_gyro = gyro;
        services.has_accel = accel;
        ::testing::internal::CaptureStdout();
        // A new pad in every turn brings its own device-added event, and with it a new decision.
        VirtualController pad;
        pump();
        ::testing::internal::GetCapturedStdout();
        if (gyro && accel) {
            // The order is checked too: gyro first, then accelerometer.
            EXPECT_EQ(services.sensors_enabled, (std::vector<std::pair<SDL_SensorType, bool>>{
                                                    {SDL_SENSOR_GYRO, true}, {SDL_SENSOR_ACCEL, true}}));
        } else {
            EXPECT_TRUE(services.sensors_enabled.empty());
        }
    }
}

TEST_F(InputPump, SensorSamples) {
    const SDL_JoystickID id = 321; // no open controller: entries without a handle
    handle(sensor(id, SDL_SENSOR_ACCEL, 990, 0.0f, -9.80665f, 0.0f));
    // A reference to the live entry: the checks below see the changes made by later events.
    const ControllerState& state = get_controller_state(id);
    EXPECT_EQ(state.controller, nullptr);
    // Stored in units of standard gravity: -9.80665 / 9.80665 = -1.
    EXPECT_FLOAT_EQ(state.accel.y, -1.0f);
    // The first gyro sample has no interval, however late it comes.
    handle(sensor(id, SDL_SENSOR_GYRO, 100000, 0.1f, 0.0f, 0.0f));
    EXPECT_EQ(state.fusion.window.sample_count, 1);
    EXPECT_EQ(state.fusion.window.time_sampled, 0.0f);
    // Converted from radians to degrees per second: 0.1 becomes about 5.73.
    EXPECT_NEAR(state.fusion.gyro.x, 0.1f * 57.29578f, 1e-4);
    handle(sensor(id, SDL_SENSOR_GYRO, 100010, 0.1f, 0.0f, 0.0f));
    // The interval between the two gyro timestamps, 100010 - 100000 = 10 ms, kept in seconds.
    EXPECT_FLOAT_EQ(state.fusion.window.time_sampled, 0.01f);
    EXPECT_EQ(state.last_sensor_timestamp, 100010u);
    // Clears the stored acceleration first. With the old value still there, the zero gyro sample
    // that follows would not make all six values zero.
    handle(sensor(id, SDL_SENSOR_ACCEL, 100010, 0.0f, 0.0f, 0.0f));
    handle(sensor(id, SDL_SENSOR_GYRO, 100020, 0.0f, 0.0f, 0.0f)); // all six zero: ignored
    EXPECT_EQ(state.fusion.window.sample_count, 2);
    // Each sample's pitch rate is summed into the pending delta; the ignored sample adds
    // the rates of the one before it.
    EXPECT_NEAR(state.pending_gyro_delta[0], 3 * 0.1f * 57.29578f, 1e-3);
    poll_input(); // the poll skips the entry without a handle
    // The poll moves the pending sum into gyro_delta and leaves the pending one at zero for the
    // next poll.
    EXPECT_NEAR(state.gyro_delta[0], 3 * 0.1f * 57.29578f, 1e-3);
    EXPECT_EQ(state.pending_gyro_delta[0], 0.0f);
    EXPECT_TRUE(services.queued.empty());
}

TEST_F(InputPump, DroppedFiles) {
    handle(typed(SDL_DROPBEGIN));
    handle(typed(SDL_DROPCOMPLETE));
    ASSERT_EQ(services.drops.size(), 1u);
    // A drop without files is still reported, as an empty list.
    EXPECT_TRUE(services.drops[0].empty());
    handle(typed(SDL_DROPBEGIN));
    for (const char* name : {"/tmp/b.vtm", "/tmp/a.vtm", "/tmp/c.zip"}) {
        SDL_Event drop = typed(SDL_DROPFILE);
        // SDL gives the receiver of a drop event a string to release with SDL_free, so it has to
        // come from SDL's allocator; a literal would not do.
        drop.drop.file = SDL_strdup(name);
        handle(drop);
    }
    handle(typed(SDL_DROPCOMPLETE));
    ASSERT_EQ(services.drops.size(), 2u);
    // The files keep the order of arrival and are not sorted.
    EXPECT_EQ(services.drops[1],
              (std::list<std::filesystem::path>{"/tmp/b.vtm", "/tmp/a.vtm", "/tmp/c.zip"}));
    EXPECT_TRUE(services.queued.empty());
}

TEST_F(InputPump, MouseAndWheel) {
    SDL_Event motion = typed(SDL_MOUSEMOTION);
    motion.motion.xrel = 3;
    motion.motion.yrel = -2;
    handle(motion);
    services.context_captures = true;
    handle(motion); // not added while a capturing context is shown
    services.context_captures = false;
    SDL_Event wheel = typed(SDL_MOUSEWHEEL);
    wheel.wheel.y = 2;
    handle(wheel);
    // A flipped wheel reports its movement with the opposite sign, so y is negated before it is
    // added: the sum goes from 2 to 0 and then to -5.
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    handle(wheel);
    wheel.wheel.y = 5;
    handle(wheel);
    EXPECT_EQ(get_mouse_wheel(), 2 - 2 - 5);
    services.mouse_sensitivity = 100.0;
    poll_input();
    float x, y;
    get_mouse_deltas(&x, &y);
    // At a sensitivity of 100 the movement comes out unscaled. Had the second motion been added,
    // this would be 6.
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, -2.0f);
    // Two motions and three wheel events: the capturing context kept the second motion out of the
    // deltas but not from the UI.
    EXPECT_EQ(services.queued.size(), 5u); // all forwarded
}

TEST_F(InputPump, RelativeMouseModeAndCursorAfterEveryEvent) {
    // The mouse is relative when the option exists, its value is above zero, no context captures
    // and the game has started. The first row meets all four and the others break one of them. In
    // these rows the cursor is shown when the mouse is active and not relative.
    struct Case {
        bool has_option;
        double sensitivity;
        bool captures;
        bool started;
        bool mouse_active;
        bool relative;
        bool cursor;
    } cases[] = {
        {true, 50.0, false, true, true, true, false},  {true, 0.0, false, true, true, false, true},
        {false, 50.0, false, true, true, false, true}, {true, 50.0, true, true, true, false, true},
        {true, 50.0, false, false, true, false, true}, {true, 50.0, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        services.clear_records();
        services.has_mouse_sensitivity = c.has_option;
        services.mouse_sensitivity = c.sensitivity;
        services.context_captures = c.captures;
        services.game_started = c.started;
        services.mouse_active = c.mouse_active;
        pump(); // no event: neither call
        EXPECT_TRUE(services.relative_mode.empty());
        for (int i = 0; i < 2; i++) {
            SDL_Event user = typed(SDL_USEREVENT);
            SDL_PushEvent(&user);
        }
        pump();
        // Two events give two equal entries: the mode is set again after each event, even when it
        // has not changed.
        EXPECT_EQ(services.relative_mode, std::vector<bool>(2, c.relative));
        EXPECT_EQ(services.cursor_shown, std::vector<bool>(2, c.cursor));
    }
}

TEST_F(InputPump, ModMenuRefreshOnceAfterTheGameStarted) {
    pump();
    EXPECT_EQ(services.mod_menu_updates, 0);
    services.game_started = true;
    // The refresh needs no event: a pass over an empty queue is enough to notice that the game has
    // started.
    pump();
    pump();
    EXPECT_EQ(services.mod_menu_updates, 1);
}

TEST_F(InputPump, CaptureEndsForTheRestOfThePass) {
    start_scanning_input(0, GameInput::A, 0, InputDevice::Keyboard);
    // J ends the capture by binding. The other two share its pass and are withheld, although no
    // capture is running by then.
    SDL_Event events[] = {key_down(SDL_SCANCODE_J), typed(SDL_MOUSEMOTION), typed(SDL_USEREVENT)};
    for (SDL_Event& event : events)
        SDL_PushEvent(&event);
    pump();
    EXPECT_TRUE(services.queued.empty());
    // pump() has cleared the flag by the time it returns, so the next pass forwards again.
    EXPECT_FALSE(did_scan_just_end());
    // SDL_PushEvent copies the event, so the same object can be pushed a second time.
    SDL_PushEvent(&events[1]);
    pump();
    EXPECT_EQ(services.queued.size(), 1u);
}

TEST_F(InputPump, EveryEventReachesPlayerAssignment) {
    start_player_assignment();
    EXPECT_TRUE(is_capturing_input()); // waiting for the first player
    // The key press joins the keyboard as the first player, which ends the wait and with it the
    // capturing state.
    handle(key_down(SDL_SCANCODE_K));
    EXPECT_TRUE(is_keyboard_in_temporary_assignment());
    EXPECT_FALSE(is_capturing_input());
    end_player_assignment();
}

} // namespace
