/*
 * Answers the console's controller reads and drives rumble. The pump publishes the keyboard under
 * `published_mutex`; `poll_input` copies it into `snapshot`, rebuilds the list of open controllers
 * and hands on the gyro and mouse movement gathered so far. `get_input` then evaluates the
 * player's controller and keyboard profiles and merges both results. Keys stay as the last poll
 * saw them, while buttons and axes are read from SDL at the time of the call, under
 * `controller_mutex`. Single-player mode merges the polled controllers; otherwise just the
 * player's assigned controller counts.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "devices_internal.hpp"
#include "services.hpp"
#include "tavrininput/answers.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"

namespace tavrininput {
namespace {

constexpr uint16_t alt_modifiers = KMOD_ALT; // 0x0300
// SDL axes run from -32768 to 32767, so 16384 becomes 0.5 and only the negative end reaches a full
// 1.0 in magnitude.
constexpr float axis_scale = 1.0f / 32768.0f;
constexpr int max_button = 20;
// An axis id is the SDL axis index plus one, and its sign picks the direction: 1 and -1 are the
// two halves of axis 0, 6 is axis 5, and 0 names no axis.
constexpr int max_axis_id = 6;

// The keyboard as the pump published it at the end of its last pass, and the copy the
// last poll took. The game thread reads the copy; both are atomics so that any thread
// may evaluate bindings.
struct KeyboardState {
    std::array<std::atomic<uint8_t>, SDL_NUM_SCANCODES> keys{};
    std::atomic<uint16_t> modifiers{0};
    // Scancodes at or above this read as up.
    std::atomic<int> length{0};
};
// Guards the four values below, so that a poll takes keys, modifiers and length from the same pump
// pass.
std::mutex published_mutex;
std::array<uint8_t, SDL_NUM_SCANCODES> published_keys{};
uint16_t published_modifiers = 0;
int published_length = 0;
bool keyboard_published = false;

KeyboardState snapshot;
// Stored with release after the first copy is complete and loaded with acquire, so a reader that
// sees true also sees that copy. Until then every key reads as up.
std::atomic<bool> has_snapshot{false};

// Rebuilt by each poll, under `controller_mutex`.
std::vector<SDL_GameController*> polled_controllers;

// `level` is the linear ramp from 0 to 1 that follows `requested`; the smoothing curve is applied
// later and never stored back.
struct Rumble {
    std::atomic<bool> requested{false};
    std::atomic<float> level{0.0f};
};
std::array<Rumble, max_players> rumble;

std::atomic<bool> right_analog_suppressed{false};

// Stick directions and menu inputs have no entry, so they can't reach the button word.
constexpr std::pair<GameInput, uint16_t> button_bits[] = {
    {GameInput::A, 0x8000},         {GameInput::B, 0x4000},          {GameInput::Z, 0x2000},
    {GameInput::L, 0x0020},         {GameInput::R, 0x0010},          {GameInput::START, 0x1000},
    {GameInput::C_UP, 0x0008},      {GameInput::C_DOWN, 0x0004},     {GameInput::C_LEFT, 0x0002},
    {GameInput::C_RIGHT, 0x0001},   {GameInput::DPAD_UP, 0x0800},    {GameInput::DPAD_DOWN, 0x0400},
    {GameInput::DPAD_LEFT, 0x0200}, {GameInput::DPAD_RIGHT, 0x0100},
};

// The player's committed controller outside single-player mode, or null.
SDL_GameController* player_controller(int player) {
    // Must come first: the assignment returned below is dereferenced without a null check.
    if (!is_player_assigned(player, false)) return nullptr;
    return get_player_assignment(player, false)->controller.load(std::memory_order_relaxed);
}

// The caller holds `controller_mutex`. In single-player mode `player` is ignored and one
// controller holding the button is enough.
bool button_down_locked(int player, int button) {
    const auto sdl_button = static_cast<SDL_GameControllerButton>(button);
    if (is_single_player_mode()) {
        for (SDL_GameController* controller : polled_controllers) {
            if (SDL_GameControllerGetButton(controller, sdl_button)) return true;
        }
        return false;
    }
    SDL_GameController* controller = player_controller(player);
    return controller && SDL_GameControllerGetButton(controller, sdl_button);
}

// Returns one half of an axis as 0 to 1. Flipping the sign first lets the clamp discard the
// opposite direction: raw -16384 gives 0.5 when `negative` is set and 0 when it is not.
float one_axis_value(SDL_GameController* controller, int axis, bool negative, bool for_game) {
    float value =
        static_cast<float>(SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis))) *
        axis_scale;
    if (negative) value = -value;
    // Only reads for the game are silenced; `get_right_analog` passes false and still sees the
    // stick.
    if (for_game && (axis == SDL_CONTROLLER_AXIS_RIGHTX || axis == SDL_CONTROLLER_AXIS_RIGHTY) &&
        right_analog_suppressed.load(std::memory_order_relaxed)) {
        value = 0.0f;
    }
    return std::clamp(value, 0.0f, 1.0f);
}

// The caller holds `controller_mutex` and has checked the id's range. With several controllers the
// furthest deflection wins instead of the sum: 0.3 and 0.6 give 0.6.
float axis_value_locked(int player, int axis_id, bool for_game) {
    // Zero would turn into axis index -1 below.
    if (axis_id == 0) return 0.0f;
    const int axis = std::abs(axis_id) - 1;
    const bool negative = axis_id < 0;
    float result = 0.0f;
    if (is_single_player_mode()) {
        for (SDL_GameController* controller : polled_controllers) {
            result = std::max(result, one_axis_value(controller, axis, negative, for_game));
        }
    } else if (SDL_GameController* controller = player_controller(player)) {
        result = one_axis_value(controller, axis, negative, for_game);
    }
    return std::clamp(result, 0.0f, 1.0f);
}

bool key_down(int32_t scancode) {
    if (!has_snapshot.load(std::memory_order_acquire)) return false;
    if (scancode < 0 || scancode >= snapshot.length.load(std::memory_order_relaxed)) return false;
    if (!snapshot.keys[static_cast<size_t>(scancode)].load(std::memory_order_relaxed)) return false;
    // Return reads as up while either Alt key is held, so Alt+Enter doesn't also trigger whatever
    // is bound to Return.
    return !(scancode == SDL_SCANCODE_RETURN &&
             (snapshot.modifiers.load(std::memory_order_relaxed) & alt_modifiers));
}

// One binding's value; `Locking` says whether each controller read takes the lock
// itself or the caller holds it.
template <bool Locking> float field_value(int player, const InputField& field) {
    switch (field.input_type) {
    case InputType::Keyboard:
        return key_down(field.input_id) ? 1.0f : 0.0f;
    case InputType::ControllerDigital:
        if (field.input_id < 0 || field.input_id > max_button) return 0.0f;
        // `controller_button_down` locks `controller_mutex` itself. A caller that already holds
        // this non-recursive mutex must take the other branch or it would deadlock.
        if constexpr (Locking) {
            return controller_button_down(player, field.input_id) ? 1.0f : 0.0f;
        } else {
            return button_down_locked(player, field.input_id) ? 1.0f : 0.0f;
        }
    case InputType::ControllerAnalog:
        // Widened before `abs`, because the magnitude of the lowest 32-bit value doesn't fit in 32
        // bits.
        if (std::abs(static_cast<int64_t>(field.input_id)) > max_axis_id) return 0.0f;
        if constexpr (Locking) {
            return controller_axis_value(player, field.input_id, true);
        } else {
            return axis_value_locked(player, field.input_id, true);
        }
    default:
        return 0.0f;
    }
}

// A binding list ends at its first End entry (only a hand-edited controls file has one).
template <bool Locking> float two_bindings_value(int player, int profile, GameInput input) {
    // Bindings add up and then saturate: 0.7 and 0.6 give 1.0, not 1.3.
    float sum = 0.0f;
    for (int index = 0; index < 2; index++) {
        const InputField field = load_input_binding(profile, input, index);
        if (field.input_type == InputType::End) break;
        sum += field_value<Locking>(player, field);
    }
    return std::clamp(sum, 0.0f, 1.0f);
}

// An analog binding counts as pressed from half deflection, the others from any value above 0. The
// two bindings are tested one by one, so two axes at 0.3 each don't add up to a press.
template <bool Locking> bool two_bindings_pressed(int player, int profile, GameInput input) {
    for (int index = 0; index < 2; index++) {
        const InputField field = load_input_binding(profile, input, index);
        if (field.input_type == InputType::End) break;
        const float value = field_value<Locking>(player, field);
        if (field.input_type == InputType::ControllerAnalog ? value >= 0.5f : value > 0.0f) return true;
    }
    return false;
}

template <bool Locking> uint16_t profile_buttons(int player, int profile) {
    uint16_t buttons = 0;
    // A negative index means no profile; it contributes no buttons, and likewise no stick movement
    // in `profile_stick`.
    if (profile < 0) return buttons;
    for (const auto& [input, bit] : button_bits) {
        if (two_bindings_pressed<Locking>(player, profile, input)) buttons |= bit;
    }
    return buttons;
}

// Each axis is its positive input minus its negative one, so holding both opposite keys gives 0.
template <bool Locking> void profile_stick(int player, int profile, float* x, float* y) {
    *x = 0.0f;
    *y = 0.0f;
    if (profile < 0) return;
    *x = two_bindings_value<Locking>(player, profile, GameInput::X_AXIS_POS) -
         two_bindings_value<Locking>(player, profile, GameInput::X_AXIS_NEG);
    *y = two_bindings_value<Locking>(player, profile, GameInput::Y_AXIS_POS) -
         two_bindings_value<Locking>(player, profile, GameInput::Y_AXIS_NEG);
}

template <bool Locking> bool answer(int player, uint16_t* buttons, float* x, float* y) {
    // While the UI captures input the call still succeeds, but with a neutral controller, so the
    // game sees buttons released rather than a failed read.
    if (is_ui_capturing_input()) {
        *buttons = 0;
        *x = 0.0f;
        *y = 0.0f;
        return true;
    }
    const bool single_player = is_single_player_mode();
    const int controller_profile = single_player
                                       ? get_sp_controller_profile_index()
                                       : get_input_profile_for_player(player, InputDevice::Controller);
    const int keyboard_profile = single_player ? get_sp_keyboard_profile_index()
                                               : get_input_profile_for_player(player, InputDevice::Keyboard);

    // Locked here only in the variant whose reads don't lock for themselves.
    std::unique_lock<std::mutex> lock(controller_mutex, std::defer_lock);
    if constexpr (!Locking) lock.lock();
    const uint16_t word = profile_buttons<Locking>(player, controller_profile) |
                          profile_buttons<Locking>(player, keyboard_profile);
    float controller_x, controller_y, keyboard_x, keyboard_y;
    profile_stick<Locking>(player, controller_profile, &controller_x, &controller_y);
    profile_stick<Locking>(player, keyboard_profile, &keyboard_x, &keyboard_y);
    if constexpr (!Locking) lock.unlock();

    float stick_x, stick_y;
    // Only the controller's stick passes through the dead zone; keys are added afterwards at full
    // strength. A stick at 0.8 plus a key at 1.0 is clamped to 1.0.
    apply_joystick_deadzone(&stick_x, &stick_y, controller_x, controller_y);
    *buttons = word;
    *x = std::clamp(stick_x + keyboard_x, -1.0f, 1.0f);
    *y = std::clamp(stick_y + keyboard_y, -1.0f, 1.0f);
    return true;
}

} // namespace

void poll_input() {
    // The lock lives until the end of this `if`, so `published_mutex` is released before
    // `controller_mutex` is taken. Without a published keyboard the old snapshot stays.
    if (std::lock_guard lock(published_mutex); keyboard_published) {
        for (size_t i = 0; i < published_keys.size(); i++) {
            snapshot.keys[i].store(published_keys[i], std::memory_order_relaxed);
        }
        snapshot.modifiers.store(published_modifiers, std::memory_order_relaxed);
        snapshot.length.store(published_length, std::memory_order_relaxed);
        has_snapshot.store(true, std::memory_order_release);
    }
    std::lock_guard lock(controller_mutex);
    polled_controllers.clear();
    for (const auto& [id, state] : detail::controller_map()) {
        if (state.controller) polled_controllers.push_back(state.controller);
    }
    std::lock_guard deltas(delta_mutex);
    // Copying and clearing under one lock hands each movement to exactly one poll; what arrives
    // later waits for the next.
    for (auto& [id, state] : detail::controller_map()) {
        state.gyro_delta[0] = state.pending_gyro_delta[0];
        state.gyro_delta[1] = state.pending_gyro_delta[1];
        state.pending_gyro_delta[0] = 0.0f;
        state.pending_gyro_delta[1] = 0.0f;
    }
    detail::latch_mouse_delta_locked();
}

// Takes the lock once per controller binding, so one answer may combine readings from slightly
// different moments.
bool get_input(int player, uint16_t* buttons, float* x, float* y) {
    return answer<true>(player, buttons, x, y);
}

void set_rumble(int player, bool on) {
    // The port indexes `rumble` directly, so a request outside the table is dropped.
    if (player < 0 || player >= max_players) return;
    rumble[static_cast<size_t>(player)].requested.store(on, std::memory_order_relaxed);
}

void update_rumble() {
    const auto& s = services();
    // Without the setting the levels freeze and no motor command is sent.
    if (!s.has_rumble_strength_option()) return;
    const bool single_player = is_single_player_mode();
    const uint64_t players = single_player ? 1 : std::min<uint64_t>(get_assigned_player_count(), max_players);
    for (uint64_t i = 0; i < players; i++) {
        Rumble& state = rumble[i];
        float level = state.level.load(std::memory_order_relaxed);
        if (state.requested.load(std::memory_order_relaxed)) {
            // Full level takes six ticks from rest: five reach 0.85 and the sixth is capped at
            // 1.0.
            level = std::min(level + 0.17f, 1.0f);
        } else {
            // Fades by a share plus a fixed step: 1.0, 0.91, 0.8272 and so on. The fixed step
            // makes the level reach 0 instead of only approaching it.
            level = std::max(level * 0.92f - 0.01f, 0.0f);
        }
        state.level.store(level, std::memory_order_relaxed);
        // Turns a percentage into SDL's 16-bit motor range: 100 gives 65535.
        const double strength = s.get_rumble_strength() * 65535.0 / 100.0;

        std::lock_guard lock(controller_mutex);
        // Smoothstep: flat at both ends, with 0, 0.5 and 1 unchanged, while a first tick at 0.17
        // gives only about 0.077.
        const float smooth = level * level * (3.0f - 2.0f * level);
        const auto motor = static_cast<uint16_t>(strength * smooth);
        auto shake = [&](SDL_GameController* controller) {
            // The lookup for a caller that holds the lock: taking it again would deadlock.
            ControllerState& entry = detail::controller_state_locked(detail::instance_id_of(controller));
            if (entry.rumble_failed) return;
            // Only the high-frequency motor is driven. Each call replaces the previous effect, so
            // the long duration just bridges the ticks and a strength of 0 stops the motor.
            if (SDL_JoystickRumble(SDL_GameControllerGetJoystick(controller), 0, motor, 1000000) != 0) {
                entry.rumble_failed = true;
            }
        };
        if (single_player) {
            for (SDL_GameController* controller : polled_controllers)
                shake(controller);
        } else if (SDL_GameController* controller = player_controller(static_cast<int>(i))) {
            shake(controller);
        }
    }
}

bool controller_button_down(int player, int button) {
    if (button > max_button || button < 0) return false;
    std::lock_guard lock(controller_mutex);
    return button_down_locked(player, button);
}

float controller_axis_value(int player, int axis_id, bool for_game) {
    if (std::abs(static_cast<int64_t>(axis_id)) > max_axis_id) return 0.0f;
    std::lock_guard lock(controller_mutex);
    return axis_value_locked(player, axis_id, for_game);
}

float input_field_value(int player, const InputField& field) {
    return field_value<true>(player, field);
}

// Takes a list of any length, ending at `count` or at the first End entry, whichever comes first.
float bindings_value(int player, const InputField* fields, size_t count) {
    float sum = 0.0f;
    for (size_t i = 0; i < count && fields[i].input_type != InputType::End; i++)
        sum += input_field_value(player, fields[i]);
    return std::clamp(sum, 0.0f, 1.0f);
}

bool is_input_field_pressed(int player, const InputField& field) {
    const float value = input_field_value(player, field);
    return field.input_type == InputType::ControllerAnalog ? value >= 0.5f : value > 0.0f;
}

bool are_bindings_pressed(int player, const InputField* fields, size_t count) {
    for (size_t i = 0; i < count && fields[i].input_type != InputType::End; i++) {
        if (is_input_field_pressed(player, fields[i])) return true;
    }
    return false;
}

// Works on each axis separately and rescales the rest, so the value rises from 0 at the zone's
// edge without a jump. With a dead zone of 20, 0.2 gives 0, 0.6 gives 0.5 and -1.0 stays -1.0.
void apply_joystick_deadzone(float* x_out, float* y_out, float x, float y) {
    const float dz = static_cast<float>(services().get_joystick_deadzone()) / 100.0f;
    auto apply = [dz](float v) {
        if (dz > std::fabs(v)) return 0.0f;
        return v > 0.0f ? (v - dz) / (1.0f - dz) : (v + dz) / (1.0f - dz);
    };
    *x_out = apply(x);
    *y_out = apply(y);
}

// Reads both halves of SDL's right stick axes, ids 3 and 4, and subtracts them to get signed
// values back.
void get_right_analog(int player, float* x, float* y) {
    const float raw_x = controller_axis_value(player, 3, false) - controller_axis_value(player, -3, false);
    const float raw_y = controller_axis_value(player, 4, false) - controller_axis_value(player, -4, false);
    apply_joystick_deadzone(x, y, raw_x, raw_y);
}

void set_right_analog_suppressed(bool suppressed) {
    right_analog_suppressed.store(suppressed, std::memory_order_relaxed);
}

namespace detail {

void publish_keyboard_state() {
    int length = 0;
    const uint8_t* keys = services().get_keyboard_state(&length);
    const uint16_t modifiers = services().get_mod_state();
    std::lock_guard lock(published_mutex);
    // A null key array counts as length 0, which publishes every key as up.
    published_length = keys ? std::clamp(length, 0, static_cast<int>(published_keys.size())) : 0;
    std::copy(keys, keys + published_length, published_keys.begin());
    // Clears the tail so that keys from an earlier, longer state don't linger.
    std::fill(published_keys.begin() + published_length, published_keys.end(), 0);
    published_modifiers = modifiers;
    keyboard_published = true;
}

void reset_answers() {
    {
        std::lock_guard lock(published_mutex);
        published_keys.fill(0);
        published_modifiers = 0;
        published_length = 0;
        keyboard_published = false;
    }
    // The snapshot's keys are left in place; with this flag down `key_down` ignores them until a
    // poll copies a newly published keyboard.
    has_snapshot.store(false);
    {
        std::lock_guard lock(controller_mutex);
        polled_controllers.clear();
    }
    for (Rumble& state : rumble) {
        state.requested.store(false);
        state.level.store(0.0f);
    }
    right_analog_suppressed.store(false);
}

} // namespace detail

namespace testing {

// Holding the lock across the whole evaluation keeps other holders of `controller_mutex` out
// between two bindings.
bool get_input_locked_once(int player, uint16_t* buttons, float* x, float* y) {
    return answer<false>(player, buttons, x, y);
}

} // namespace testing

} // namespace tavrininput
