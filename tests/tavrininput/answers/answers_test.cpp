// The answers to the game's controller reads: the button word, the stick with its dead
// zone, keyboard and controller bindings together, and the keyboard snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "input_fixture.hpp"

namespace {

using namespace tavrininput;
using tavrininput::testing::VirtualController;

class ControllerAnswers : public tavrininput::testing::InputTest {
protected:
    // Publishes the keyboard double's state through a pump pass, then polls.
    void press_keys(std::initializer_list<SDL_Scancode> keys, uint16_t modifiers = 0) {
        services.keys.fill(0);
        for (SDL_Scancode key : keys)
            services.keys[key] = 1;
        services.modifiers = modifiers;
        handle_events();
        poll_input();
    }
    struct Answer {
        uint16_t buttons;
        float x, y;
    };
    Answer read(int player = 0) {
        Answer answer{0xFFFF, 9.0f, 9.0f};
        EXPECT_TRUE(get_input(player, &answer.buttons, &answer.x, &answer.y));
        return answer;
    }
    int keyboard() const { return get_sp_keyboard_profile_index(); }
    int controller() const { return get_sp_controller_profile_index(); }
};

TEST_F(ControllerAnswers, ButtonWordFromTheKeyboard) {
    struct Case {
        SDL_Scancode key;
        uint16_t bits;
    } cases[] = {
        {SDL_SCANCODE_SPACE, 0x8000},  {SDL_SCANCODE_LSHIFT, 0x4000}, {SDL_SCANCODE_Q, 0x2000},
        {SDL_SCANCODE_RETURN, 0x1000}, {SDL_SCANCODE_I, 0x0800},      {SDL_SCANCODE_K, 0x0400},
        {SDL_SCANCODE_J, 0x0200},      {SDL_SCANCODE_L, 0x0100},      {SDL_SCANCODE_E, 0x0020},
        {SDL_SCANCODE_R, 0x0010},      {SDL_SCANCODE_UP, 0x0008},     {SDL_SCANCODE_DOWN, 0x0004},
        {SDL_SCANCODE_LEFT, 0x0002},   {SDL_SCANCODE_RIGHT, 0x0001},  {SDL_SCANCODE_ESCAPE, 0}, // menu input
        {SDL_SCANCODE_F, 0},           {SDL_SCANCODE_W, 0},
    };
    uint16_t all = 0;
    for (const Case& c : cases) {
        press_keys({c.key});
        EXPECT_EQ(read().buttons, c.bits) << c.key;
        all |= c.bits;
    }
    std::initializer_list<SDL_Scancode> every = {
        SDL_SCANCODE_SPACE, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_Q,    SDL_SCANCODE_RETURN, SDL_SCANCODE_I,
        SDL_SCANCODE_K,     SDL_SCANCODE_J,      SDL_SCANCODE_L,    SDL_SCANCODE_E,      SDL_SCANCODE_R,
        SDL_SCANCODE_UP,    SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
    press_keys(every);
    EXPECT_EQ(read().buttons, all);
    EXPECT_EQ(all & 0x00C0, 0); // bits 6 and 7 are never set
    // Alt+Return is the full-screen toggle: it presses no game input.
    press_keys({SDL_SCANCODE_RETURN}, KMOD_RALT);
    EXPECT_EQ(read().buttons, 0);
}

TEST_F(ControllerAnswers, KeysAreSeenFromTheNextPassAndPoll) {
    services.keys[SDL_SCANCODE_SPACE] = 1;
    EXPECT_EQ(read().buttons, 0); // no snapshot before the first poll
    poll_input();
    EXPECT_EQ(read().buttons, 0); // the pump has not published it yet
    handle_events();
    EXPECT_EQ(read().buttons, 0); // published, not yet polled
    poll_input();
    EXPECT_EQ(read().buttons, 0x8000);
}

TEST_F(ControllerAnswers, ACapturingMenuReadsNothing) {
    press_keys({SDL_SCANCODE_SPACE, SDL_SCANCODE_D});
    services.context_captures = true;
    const Answer answer = read();
    EXPECT_EQ(answer.buttons, 0);
    EXPECT_EQ(answer.x, 0.0f);
    EXPECT_EQ(answer.y, 0.0f);
}

TEST_F(ControllerAnswers, KeyboardStick) {
    press_keys({SDL_SCANCODE_D});
    EXPECT_EQ(read().x, 1.0f); // exactly: the keyboard has no dead zone
    services.joystick_deadzone = 20.0;
    press_keys({SDL_SCANCODE_A, SDL_SCANCODE_W});
    EXPECT_EQ(read().x, -1.0f);
    EXPECT_EQ(read().y, 1.0f);
    // A key and the d-pad on one stick input together still give 1.0.
    VirtualController pad;
    pump();
    set_input_binding(keyboard(), GameInput::X_AXIS_POS, 1, {InputType::ControllerDigital, 14});
    pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    press_keys({SDL_SCANCODE_D});
    EXPECT_EQ(read().x, 1.0f);
}

TEST_F(ControllerAnswers, ControllerStickAndDeadZone) {
    VirtualController pad;
    pump();
    poll_input();
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(read().x, 32767.0f / 32768.0f);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // stick up
    EXPECT_EQ(read().y, 1.0f);
    // The controller stick and the keyboard add: right on the stick and left on the keys.
    press_keys({SDL_SCANCODE_A});
    EXPECT_NEAR(read().x, 0.0f, 1e-4);

    press_keys({});
    services.joystick_deadzone = 10.0;
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<int16_t>(0.05 * 32768));
    EXPECT_EQ(read().x, 0.0f);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<int16_t>(-0.55 * 32768));
    EXPECT_NEAR(read().x, -0.5f, 1e-4);
}

TEST_F(ControllerAnswers, DeadZoneIsSquare) {
    services.joystick_deadzone = 10.0;
    struct Case {
        float x, y, out_x, out_y;
    } cases[] = {
        {0.05f, 0.55f, 0.0f, 0.5f}, {0.55f, -0.05f, 0.5f, 0.0f}, {-0.55f, 0.1f, -0.5f, 0.0f},
        {1.0f, -1.0f, 1.0f, -1.0f}, {0.0f, 0.0f, 0.0f, 0.0f},    {0.7f, 0.7f, 2.0f / 3.0f, 2.0f / 3.0f},
    };
    for (const Case& c : cases) {
        float x, y;
        apply_joystick_deadzone(&x, &y, c.x, c.y);
        EXPECT_NEAR(x, c.out_x, 1e-6) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.out_y, 1e-6) << c.x << "," << c.y;
    }
}

TEST_F(ControllerAnswers, ControllerBindings) {
    VirtualController first, second;
    pump();
    poll_input();
    // Single-player mode: a button on any controller, the largest push on any controller.
    second.set_button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(read().buttons, 0x8000);
    EXPECT_EQ(read(3).buttons, 0x8000); // every port alike
    first.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 8000);
    second.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 16000);
    EXPECT_EQ(read().x, 16000.0f / 32768.0f);

    // An axis bound as a button presses at half travel. SDL maps a trigger's raw range
    // onto 0 to 32767; find the raw values either side of half travel.
    int16_t below = 0, at_half = 0;
    for (int raw = -32768; raw <= 32767; raw += 1) {
        first.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, static_cast<int16_t>(raw));
        const int16_t value = SDL_GameControllerGetAxis(first.controller(), SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        if (value < 16384) below = static_cast<int16_t>(raw);
        if (value >= 16384) {
            at_half = static_cast<int16_t>(raw);
            break;
        }
    }
    first.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, below);
    EXPECT_EQ(read().buttons & 0x2000, 0);
    first.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, at_half);
    ASSERT_EQ(SDL_GameControllerGetAxis(first.controller(), SDL_CONTROLLER_AXIS_TRIGGERLEFT), 16384);
    EXPECT_EQ(read().buttons & 0x2000, 0x2000);

    struct Case {
        InputField field;
        float value;
        bool pressed;
    } cases[] = {
        {{InputType::ControllerDigital, 0}, 1.0f, true},
        {{InputType::ControllerDigital, 21}, 0.0f, false},
        {{InputType::ControllerDigital, -1}, 0.0f, false},
        {{InputType::ControllerAnalog, 5}, 0.5f, true},
        {{InputType::ControllerAnalog, -5}, 0.0f, false},
        {{InputType::ControllerAnalog, 7}, 0.0f, false},
        {{InputType::ControllerAnalog, -7}, 0.0f, false},
        {{InputType::ControllerAnalog, 0}, 0.0f, false},
        {{InputType::Reserved, 0}, 0.0f, false},
        {{InputType::End, 0}, 0.0f, false},
        {{InputType::None, 0}, 0.0f, false},
        {{InputType::Keyboard, -1}, 0.0f, false},
        {{InputType::Keyboard, 100000}, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.field.input_type)) + " " +
                     std::to_string(c.field.input_id));
        EXPECT_EQ(input_field_value(0, c.field), c.value);
        EXPECT_EQ(is_input_field_pressed(0, c.field), c.pressed);
    }
    // Binding lists: the sum of the entries up to the first End, at most 1.
    const InputField pressed{InputType::ControllerDigital, 0}, half{InputType::ControllerAnalog, 5},
        released{InputType::ControllerDigital, 1}, end{InputType::End, 0};
    struct ListCase {
        const char* what;
        std::vector<InputField> fields;
        float value;
        bool pressed;
    } lists[] = {
        {"pressed and half travel", {pressed, half}, 1.0f, true},
        {"pressed, then End", {pressed, end}, 1.0f, true},
        {"End, then pressed", {end, pressed}, 0.0f, false},
        {"released, End, pressed", {released, end, pressed}, 0.0f, false},
        {"half travel, End, pressed", {half, end, pressed}, 0.5f, true},
        {"empty", {}, 0.0f, false},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bindings_value(0, c.fields.data(), c.fields.size()), c.value);
        EXPECT_EQ(are_bindings_pressed(0, c.fields.data(), c.fields.size()), c.pressed);
    }
    // The same in a profile: an End first hides the second binding from the game's read.
    set_input_binding(controller(), GameInput::A, 0, end);
    set_input_binding(controller(), GameInput::A, 1, pressed);
    EXPECT_EQ(read().buttons & 0x8000, 0);
    set_input_binding(controller(), GameInput::A, 0, released);
    EXPECT_EQ(read().buttons & 0x8000, 0x8000);
    reset_input_bindings(controller(), InputDevice::Controller, GameInput::A);
    EXPECT_FALSE(controller_button_down(0, 21));
    EXPECT_EQ(controller_axis_value(0, 7, false), 0.0f);

    // The right stick: suppressed for the game only.
    first.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
    set_right_analog_suppressed(true);
    EXPECT_EQ(controller_axis_value(0, -3, true), 0.0f);
    float x, y;
    get_right_analog(0, &x, &y);
    EXPECT_EQ(x, -1.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(read().buttons & 0x0002, 0); // C_LEFT through the game's read: suppressed
    set_right_analog_suppressed(false);
    EXPECT_EQ(read().buttons & 0x0002, 0x0002);
}

TEST_F(ControllerAnswers, MultiplayerReadsThePlayersOwnDevices) {
    VirtualController first, second;
    pump();
    set_single_player_mode(false);
    start_player_assignment();
    handle_player_assignment_event(tavrininput::testing::button_down(first.instance_id(), 0));
    handle_player_assignment_event(tavrininput::testing::key_down(SDL_SCANCODE_SPACE));
    commit_player_assignment();
    poll_input();
    // Player 0: the first controller with the model's profile (controller defaults).
    second.set_button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(read(0).buttons, 0);
    first.set_button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(read(0).buttons, 0x8000);
    // Player 1: the keyboard with its own (empty) profile; a controller profile index of
    // 0 is the keyboard SP profile, read against player 1's (absent) controller.
    press_keys({SDL_SCANCODE_SPACE});
    EXPECT_EQ(read(1).buttons, 0x8000);
    const int mp = get_input_profile_for_player(1, InputDevice::Keyboard);
    EXPECT_EQ(get_input_profile(mp).key, "keyboard_mp_player_1");
    // A player with no devices reads released and centred, and still answers.
    set_input_profile_for_player(2, -1, InputDevice::Controller);
    set_input_profile_for_player(2, -1, InputDevice::Keyboard);
    const Answer none = read(2);
    EXPECT_EQ(none.buttons, 0);
    EXPECT_EQ(none.x, 0.0f);
}

} // namespace
