/*
 * Drains the SDL event queue and routes each event to the UI, the mouse and gyro accumulators, the
 * controller map or a running binding capture. handle_events is the per-frame entry and passes
 * each event to handle_sdl_event. While a capture runs, an accepted key, button or axis is written
 * to the player's profile through finish_scanning_input instead of reaching the UI. The capture's
 * ended flag then keeps later events of the same batch from the UI until handle_events clears it.
 * New controllers are matched to profiles at once in multiplayer, while in single-player their
 * identities wait for assign_pending_controller_profiles.
 */
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <list>

#include "devices_internal.hpp"
#include "services.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"

namespace tavrininput {

// Guards the controller map itself. References handed out by get_controller_state are used after
// it is released.
std::mutex controller_mutex;
// Guards the accumulated gyro deltas, which sensor_sample adds to.
std::mutex delta_mutex;

namespace {

constexpr uint16_t alt_modifiers = KMOD_ALT; // 0x0300
// Scales a signed 16-bit axis value to the range from -1.0 to just under 1.0.
constexpr float axis_scale = 1.0f / 32768.0f;
// SDL reports gyro rates in radians per second and acceleration in metres per second squared;
// these two constants turn them into degrees per second and multiples of gravity.
constexpr float radians_to_degrees = 57.29578f;
constexpr float standard_gravity = 9.80665f;

// The binding capture: shared with the UI thread, each field atomic. `active` is set
// last when a capture starts.
struct Capture {
    std::atomic<bool> active{false};
    // Raised when a capture finishes or is cancelled, and lowered at the end of the event batch or
    // by a new capture.
    std::atomic<bool> ended{false};
    std::atomic<int32_t> player{-1};
    std::atomic<int32_t> input{static_cast<int32_t>(GameInput::COUNT)};
    std::atomic<int32_t> binding{-1};
    std::atomic<InputDevice> device{InputDevice::None};
};
Capture capture;

// Controllers seen in single-player mode whose identity has no entry yet, by hash.
std::mutex pending_mutex;
std::unordered_map<uint64_t, ControllerGUID> pending_identities;

// Main thread only.
std::list<std::filesystem::path> dropped_files;
bool quit_requested = false;
bool mod_menu_refreshed = false;

// Leaves `ended` alone: stopping and finishing raise it afterwards, while reset_pump lowers it.
void reset_capture() {
    capture.player.store(-1);
    capture.input.store(static_cast<int32_t>(GameInput::COUNT));
    capture.binding.store(-1);
    capture.device.store(InputDevice::None);
    capture.active.store(false);
}

// These three inputs refuse axes and d-pad buttons during a capture; other controller buttons can
// still be bound to them.
bool is_menu_only_input(int32_t input) {
    return input == static_cast<int32_t>(GameInput::TOGGLE_MENU) ||
           input == static_cast<int32_t>(GameInput::ACCEPT_MENU) ||
           input == static_cast<int32_t>(GameInput::APPLY_MENU);
}

// Key repeats are dropped unless the UI is capturing input. Alt+Return toggles fullscreen and is
// kept from the UI, whereas F11 toggles it and is forwarded as well.
void handle_key_down(const SDL_KeyboardEvent& key, const SDL_Event* event) {
    if (!is_ui_capturing_input() && key.repeat) return;
    const SDL_Scancode scancode = key.keysym.scancode;
    const bool alt_return = scancode == SDL_SCANCODE_RETURN && (key.keysym.mod & alt_modifiers);
    if (scancode == SDL_SCANCODE_F11 || alt_return) services().toggle_fullscreen();
    // During a capture no key reaches the UI. Escape cancels for either device, and other keys are
    // bound only if a keyboard binding is wanted.
    if (capture.active.load()) {
        if (scancode == SDL_SCANCODE_ESCAPE) {
            stop_scanning_input();
        } else if (capture.device.load() == InputDevice::Keyboard) {
            finish_scanning_input({InputType::Keyboard, scancode});
        }
        return;
    }
    if (!alt_return) forward_event_to_ui(event);
}

void capture_axis(const SDL_ControllerAxisEvent& motion) {
    if (is_menu_only_input(capture.input.load())) return;
    const float value = static_cast<float>(motion.value) * axis_scale;
    // The stick must pass half travel: 16384 scales to exactly 0.5 and is ignored, 16385 is
    // accepted. This keeps drift and light touches from being bound.
    if (value <= 0.5f && value >= -0.5f) return;
    // Tells the UI this axis is held, so that its return to centre does not navigate.
    SDL_Event held{};
    held.type = SDL_USEREVENT;
    held.user.code = motion.axis;
    services().queue_event(&held);
    // The sign of the id carries the direction, and since axis 0 could not carry one, ids start at
    // 1. Axis 0 pushed positive is 1, and axis 3 pushed negative is -4.
    const int32_t id = motion.axis + 1;
    finish_scanning_input({InputType::ControllerAnalog, value > 0.5f ? id : -id});
}

void capture_button(const SDL_ControllerButtonEvent& press) {
    // The pressing controller's menu toggle cancels the capture.
    const int profile = is_single_player_mode()
                            ? get_sp_controller_profile_index()
                            : get_controller_profile_index(get_controller_by_instance_id(press.which));
    if (profile >= 0) {
        for (int index = 0; index < 2; index++) {
            const InputField toggle = load_input_binding(profile, GameInput::TOGGLE_MENU, index);
            if (toggle.input_type == InputType::End) break;
            if (toggle.input_type != InputType::None && toggle.input_id == press.button) {
                stop_scanning_input();
                return;
            }
        }
    }
    // The range test relies on SDL numbering the four d-pad buttons consecutively, from up to
    // right.
    const bool dpad =
        press.button >= SDL_CONTROLLER_BUTTON_DPAD_UP && press.button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    if (dpad && is_menu_only_input(capture.input.load())) return;
    finish_scanning_input({InputType::ControllerDigital, press.button});
}

// The argument is SDL's device index, which is good only for opening. Everything afterwards uses
// the instance id, which stays the same while the controller is connected.
void controller_added(int device_index) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    std::printf("Controller added: %d\n", device_index);
    if (controller) {
        const SDL_JoystickID id = detail::instance_id_of(controller);
        const char* path = SDL_JoystickPath(SDL_GameControllerGetJoystick(controller));
        std::printf("  Instance ID: %d\n", id);
        std::printf("  Path: %s\n", path ? path : "(null)");
        add_controller(id, controller);
        const auto& s = services();
        // Both sensors are required because the fusion step combines gyro rates with the latest
        // acceleration.
        if (s.has_sensor(controller, SDL_SENSOR_GYRO) && s.has_sensor(controller, SDL_SENSOR_ACCEL)) {
            s.set_sensor_enabled(controller, SDL_SENSOR_GYRO, true);
            s.set_sensor_enabled(controller, SDL_SENSOR_ACCEL, true);
        }
    }
    std::fflush(stdout);
    const ControllerGUID identity = get_controller_guid(controller);
    // A known identity keeps the profile it already has, so reconnecting does not undo an earlier
    // choice.
    if (find_controller_entry(identity) >= 0) return;
    // Single-player uses its own shared profile, so the identity is only remembered here, and a
    // second connection with the same hash overwrites the first.
    if (is_single_player_mode()) {
        std::lock_guard lock(pending_mutex);
        pending_identities.insert_or_assign(identity.hash, identity);
    } else {
        set_controller_profile(identity, get_or_create_controller_profile(identity));
    }
}

// Acceleration samples are just stored; each gyro sample then runs the fusion with the
// acceleration that arrived last.
void sensor_sample(const SDL_ControllerSensorEvent& sample) {
    if (sample.sensor == SDL_SENSOR_GYRO) {
        const Vector3 rates{sample.data[0] * radians_to_degrees, sample.data[1] * radians_to_degrees,
                            sample.data[2] * radians_to_degrees};
        // The fusion record, accel and the timestamp belong to this thread; the entry
        // stays valid until this thread erases it.
        ControllerState& state = get_controller_state(sample.which);
        // The first sample has no interval (not the time since SDL started).
        const float dt =
            state.has_sensor_timestamp
                ? static_cast<float>(static_cast<uint32_t>(sample.timestamp - state.last_sensor_timestamp)) *
                      0.001f
                : 0.0f;
        // dt is in seconds. The 32-bit unsigned difference survives a wrap of the millisecond
        // counter: from 4294967290 to 5 is 11 ms, or 0.011. The stored timestamp may be
        // overwritten only after dt is computed.
        state.fusion.update(rates, state.accel, dt);
        state.last_sensor_timestamp = sample.timestamp;
        state.has_sensor_timestamp = true;
        const auto [pitch, yaw] = state.fusion.player_space_rates();
        // Locked only for the accumulators, so the fusion work above does not hold up other users
        // of the deltas. Samples are added, so several arriving between two reads all count.
        std::lock_guard lock(delta_mutex);
        state.pending_gyro_delta[0] += pitch;
        state.pending_gyro_delta[1] += yaw;
    } else if (sample.sensor == SDL_SENSOR_ACCEL) {
        ControllerState& state = get_controller_state(sample.which);
        state.accel = {sample.data[0] / standard_gravity, sample.data[1] / standard_gravity,
                       sample.data[2] / standard_gravity};
    }
}

// Relative mode needs a non-zero sensitivity, a started game and a UI that is not capturing. It is
// re-evaluated after each event because handling one can change these conditions. The cursor is
// hidden in relative mode and otherwise follows whether the mouse is active.
void update_mouse_mode() {
    const auto& s = services();
    const bool relative = s.has_mouse_sensitivity_option() && s.get_mouse_sensitivity() != 0.0 &&
                          !is_ui_capturing_input() && s.is_game_started();
    s.show_cursor(!relative && s.is_mouse_active());
    s.set_relative_mouse_mode(relative);
}

} // namespace

void handle_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (quit_requested) break; // shutting down: the event just taken is dropped
        quit_requested = handle_sdl_event(nullptr, &event);
        update_mouse_mode();
    }
    // Published after the queue is drained, since polling is what updates SDL's keyboard state.
    detail::publish_keyboard_state();
    // Cleared only after the loop, so events queued behind the captured press are also withheld
    // from the UI.
    clear_scan_ended();
    // Runs once, on the first pass that finds the game started.
    if (!mod_menu_refreshed && services().is_game_started()) {
        mod_menu_refreshed = true;
        services().queue_mod_menu_update();
    }
}

// Returns true only when a quit arrives before the game has started; that path also skips the
// player assignment step. Once the game runs, a quit request opens a prompt instead.
bool handle_sdl_event(void*, const SDL_Event* event) {
    switch (event->type) {
    case SDL_QUIT:
        if (!services().is_game_started()) {
            services().quit();
            return true;
        }
        services().open_quit_game_prompt();
        services().switch_to_mouse_input();
        break;
    case SDL_KEYDOWN:
        handle_key_down(event->key, event);
        break;
    case SDL_MOUSEMOTION:
        // Motion is not added to the game's mouse delta while the UI is capturing, but the UI
        // still receives the event.
        if (!is_ui_capturing_input()) {
            add_mouse_delta(static_cast<float>(event->motion.xrel), static_cast<float>(event->motion.yrel));
        }
        forward_event_to_ui(event);
        break;
    case SDL_MOUSEWHEEL:
        // With flipped scrolling SDL reports the opposite sign, so it is negated back: a flipped
        // -1 counts as 1.
        add_mouse_wheel(event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y);
        forward_event_to_ui(event);
        break;
    case SDL_CONTROLLERAXISMOTION:
        // No separate check for an active capture is needed, because resetting a capture sets its
        // device to None, which scan_accepts_controller refuses.
        if (scan_accepts_controller(event->caxis.which)) {
            capture_axis(event->caxis);
        } else {
            forward_event_to_ui(event);
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (capture.active.load() && scan_accepts_controller(event->cbutton.which)) {
            capture_button(event->cbutton);
        } else {
            forward_event_to_ui(event);
        }
        break;
    case SDL_CONTROLLERBUTTONUP:
        // Releases bypass forward_event_to_ui, so a button held when a capture begins is still
        // seen as released by the UI.
        services().queue_event(event);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        // For this event `which` is a device index; for the removal event below it is an instance
        // id.
        controller_added(event->cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        std::printf("Controller removed: %d\n", event->cdevice.which);
        std::fflush(stdout);
        remove_controller(event->cdevice.which);
        break;
    case SDL_CONTROLLERSENSORUPDATE:
        sensor_sample(event->csensor);
        break;
    case SDL_DROPBEGIN:
        dropped_files.clear();
        break;
    case SDL_DROPFILE:
        // SDL hands over ownership of the path string, so it is freed here, after being copied
        // into the list.
        if (event->drop.file) {
            dropped_files.emplace_back(event->drop.file);
            SDL_free(event->drop.file);
        }
        break;
    case SDL_DROPCOMPLETE:
        // The list is kept after this call and emptied when the next drop begins.
        services().drop_files(dropped_files);
        break;
    default:
        forward_event_to_ui(event);
        break;
    }
    handle_player_assignment_event(*event);
    return false;
}

// Lowers `ended` before raising `active`, so a new capture does not start with the previous one's
// end still flagged.
void start_scanning_input(int player, GameInput input, int binding, InputDevice device) {
    capture.player.store(player);
    capture.input.store(static_cast<int32_t>(input));
    capture.binding.store(binding);
    capture.device.store(device);
    capture.ended.store(false);
    capture.active.store(true);
}

// Cancels without touching the profile; the existing binding stays.
void stop_scanning_input() {
    reset_capture();
    capture.ended.store(true);
}

// The target must be read before reset_capture wipes it. If the player has no profile for the
// device, the capture still ends but nothing is stored.
void finish_scanning_input(InputField field) {
    const int profile = get_input_profile_for_player(capture.player.load(), capture.device.load());
    if (profile >= 0)
        set_input_binding(profile, static_cast<GameInput>(capture.input.load()), capture.binding.load(),
                          field);
    reset_capture();
    capture.ended.store(true);
}

bool is_scanning_input() {
    return capture.active.load();
}

GameInput get_scanning_input() {
    return static_cast<GameInput>(capture.input.load());
}

InputDevice get_scanning_device() {
    return capture.device.load();
}

bool did_scan_just_end() {
    return capture.ended.load();
}

void clear_scan_ended() {
    capture.ended.store(false);
}

// In single-player any controller may supply the binding. Otherwise only the one assigned to the
// capturing player counts, compared by instance id; an unassigned player accepts none.
bool scan_accepts_controller(SDL_JoystickID id) {
    if (capture.device.load() != InputDevice::Controller) return false;
    if (is_single_player_mode()) return true;
    const int player = capture.player.load();
    if (!is_player_assigned(player, false)) return false;
    SDL_GameController* controller = get_player_assignment(player, false)->controller.load();
    return controller && detail::instance_id_of(controller) == id;
}

bool is_capturing_input() {
    return is_waiting_for_player_assignment() || capture.active.load();
}

bool is_ui_capturing_input() {
    return services().is_context_capturing_input();
}

// Withheld events are dropped, not queued for later. Waiting for player assignment blocks them
// just as a binding capture does.
void forward_event_to_ui(const SDL_Event* event) {
    if (is_capturing_input() || did_scan_just_end()) return;
    services().queue_event(event);
}

// The key is the id read from the controller itself, not the first argument. If an entry already
// exists, only its controller pointer changes and its sensor state is kept.
void add_controller(SDL_JoystickID, SDL_GameController* controller) {
    const SDL_JoystickID id = detail::instance_id_of(controller);
    std::lock_guard lock(controller_mutex);
    detail::controller_map()[id].controller = controller;
}

// Discards the sensor state too, so a reference from get_controller_state must not be used past
// this point.
void remove_controller(SDL_JoystickID id) {
    std::lock_guard lock(controller_mutex);
    detail::controller_map().erase(id);
}

// Creates a default entry for an unknown id, unlike get_controller_by_instance_id, which leaves
// the map alone and returns null.
ControllerState& get_controller_state(SDL_JoystickID id) {
    std::lock_guard lock(controller_mutex);
    return detail::controller_state_locked(id);
}

SDL_GameController* get_controller_by_instance_id(SDL_JoystickID id) {
    std::lock_guard lock(controller_mutex);
    const auto& map = detail::controller_map();
    const auto found = map.find(id);
    return found == map.end() ? nullptr : found->second.controller;
}

void assign_pending_controller_profiles() {
    std::unordered_map<uint64_t, ControllerGUID> pending;
    {
        std::lock_guard lock(pending_mutex);
        // Swapping empties the shared map in one step, so the profile functions below, which take
        // their own lock, run without pending_mutex held.
        pending.swap(pending_identities);
    }
    for (const auto& [hash, identity] : pending) {
        set_controller_profile(identity, get_or_create_controller_profile(identity));
    }
}

namespace detail {

// Built on first use, so it does not depend on the initialization order of globals. Hold
// controller_mutex while using the map.
ControllerMap& controller_map() {
    static ControllerMap map;
    return map;
}

// The caller must already hold controller_mutex; calling get_controller_state there instead would
// lock it twice.
ControllerState& controller_state_locked(SDL_JoystickID id) {
    return controller_map()[id];
}

// Returns -1 for a null controller or one without a joystick.
SDL_JoystickID instance_id_of(SDL_GameController* controller) {
    if (!controller) return -1;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    return joystick ? SDL_JoystickInstanceID(joystick) : -1;
}

// Takes the two locks one after the other, not nested, so it imposes no lock order.
void reset_pump() {
    reset_capture();
    capture.ended.store(false);
    {
        std::lock_guard lock(pending_mutex);
        pending_identities.clear();
    }
    {
        std::lock_guard lock(controller_mutex);
        controller_map().clear();
    }
    dropped_files.clear();
    quit_requested = false;
    mod_menu_refreshed = false;
}

} // namespace detail

namespace testing {

// Profiles and controller entries are not touched here; reset_profiles clears those.
void reset_devices() {
    detail::reset_pump();
    detail::reset_answers();
    detail::reset_motion();
}

} // namespace testing

} // namespace tavrininput
