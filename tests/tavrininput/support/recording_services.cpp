/*
 * Replaces the input module's services with lambdas that write calls into this object's records
 * and answer queries from its fields. The constructor installs them and the destructor puts the
 * real ones back, so the doubles last exactly as long as the object. Tests set the fields, send
 * events and then read the records.
 */
#include "recording_services.hpp"

namespace tavrininput::testing {

RecordingServices::RecordingServices() {
    Services s;
    // Copies the event, since the pointer may not outlive the call. The lock guards against calls
    // from several threads.
    s.queue_event = [this](const SDL_Event* event) {
        std::lock_guard lock(mutex_);
        queued.push_back(*event);
    };
    s.is_context_capturing_input = [this] { return context_captures; };
    s.is_mouse_active = [this] { return mouse_active; };
    s.switch_to_mouse_input = [this] { mouse_switches++; };
    s.open_quit_game_prompt = [this] { quit_prompts++; };
    s.drop_files = [this](const std::list<std::filesystem::path>& files) { drops.push_back(files); };
    s.queue_mod_menu_update = [this] { mod_menu_updates++; };
    // The player-assignment dialog's calls go to the UI as in the program (when one registered).
    const Services real = real_services();
    s.hide_player_assignment = real.hide_player_assignment;
    s.refresh_controls_page = real.refresh_controls_page;
    s.toggle_fullscreen = [this] { fullscreen_toggles++; };
    s.has_mouse_sensitivity_option = [this] { return has_mouse_sensitivity; };
    s.get_mouse_sensitivity = [this] { return mouse_sensitivity; };
    s.get_gyro_sensitivity = [this] { return gyro_sensitivity; };
    s.get_joystick_deadzone = [this] { return joystick_deadzone; };
    s.has_rumble_strength_option = [this] { return has_rumble_strength; };
    s.get_rumble_strength = [this] { return rumble_strength; };
    s.is_game_started = [this] { return game_started; };
    s.quit = [this] { quits++; };
    // Hands out the vector's own storage: resizing keys makes an earlier pointer invalid.
    s.get_keyboard_state = [this](int* length) {
        *length = static_cast<int>(keys.size());
        return keys.data();
    };
    s.get_mod_state = [this] { return modifiers; };
    s.has_sensor = [this](SDL_GameController*, SDL_SensorType type) {
        return type == SDL_SENSOR_GYRO ? has_gyro : type == SDL_SENSOR_ACCEL ? has_accel : false;
    };
    s.set_sensor_enabled = [this](SDL_GameController*, SDL_SensorType type, bool enabled) {
        sensors_enabled.emplace_back(type, enabled);
        // 0 is SDL's code for success.
        return 0;
    };
    s.show_cursor = [this](bool shown) { cursor_shown.push_back(shown); };
    s.set_relative_mouse_mode = [this](bool relative) { relative_mode.push_back(relative); };
    set_services(s);
}

// The lambdas hold this, so they must be replaced before the object is gone.
RecordingServices::~RecordingServices() {
    set_services(real_services());
}

std::vector<uint32_t> RecordingServices::queued_types() const {
    std::vector<uint32_t> types;
    for (const SDL_Event& event : queued)
        types.push_back(event.type);
    return types;
}

// Leaves the settings, such as context_captures and game_started, as they are.
void RecordingServices::clear_records() {
    queued.clear();
    fullscreen_toggles = quits = quit_prompts = mouse_switches = mod_menu_updates = 0;
    drops.clear();
    sensors_enabled.clear();
    cursor_shown.clear();
    relative_mode.clear();
}

} // namespace tavrininput::testing
