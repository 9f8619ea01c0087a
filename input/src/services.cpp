#include "services.hpp"

#include "tavrin/runtime.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/ui.hpp"

namespace tavrininput {
namespace {

testing::Services& table() {
    static testing::Services value = testing::real_services();
    return value;
}

} // namespace

const testing::Services& services() {
    return table();
}

namespace testing {

Services real_services() {
    Services s;
    s.queue_event = tavrinui::queue_event;
    s.is_context_capturing_input = tavrinui::is_context_capturing_input;
    s.is_mouse_active = tavrinui::is_mouse_active;
    s.switch_to_mouse_input = tavrinui::switch_to_mouse_input;
    s.open_quit_game_prompt = tavrinui::open_quit_game_prompt;
    s.drop_files = tavrinui::drop_files;
    s.queue_mod_menu_update = tavrinui::queue_mod_menu_update;
    s.toggle_fullscreen = tavrinui::config::toggle_fullscreen;
    s.has_mouse_sensitivity_option = tavrinui::config::has_mouse_sensitivity_option;
    s.get_mouse_sensitivity = tavrinui::config::get_mouse_sensitivity;
    s.get_gyro_sensitivity = tavrinui::config::get_gyro_sensitivity;
    s.get_joystick_deadzone = tavrinui::config::get_joystick_deadzone;
    s.has_rumble_strength_option = tavrinui::config::has_rumble_strength_option;
    s.get_rumble_strength = tavrinui::config::get_rumble_strength;
    s.is_game_started = tavrin::is_game_started;
    s.quit = tavrin::quit;
    s.get_keyboard_state = [](int* length) {
        return static_cast<const uint8_t*>(SDL_GetKeyboardState(length));
    };
    s.get_mod_state = [] { return static_cast<uint16_t>(SDL_GetModState()); };
    s.has_sensor = [](SDL_GameController* controller, SDL_SensorType type) {
        return SDL_GameControllerHasSensor(controller, type) == SDL_TRUE;
    };
    s.set_sensor_enabled = [](SDL_GameController* controller, SDL_SensorType type, bool enabled) {
        return SDL_GameControllerSetSensorEnabled(controller, type, enabled ? SDL_TRUE : SDL_FALSE);
    };
    s.show_cursor = [](bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); };
    s.set_relative_mouse_mode = [](bool relative) {
        SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
    };
    return s;
}

void set_services(const Services& services) {
    table() = services;
}

} // namespace testing

} // namespace tavrininput
