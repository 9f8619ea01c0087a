/*
 * Builds the table of functions through which input reaches the UI, the runtime and SDL, and hands
 * it out through services(). The UI entries look up the registered record at each call, so the
 * table may be built before set_ui_callbacks runs and still picks up a later registration. Until
 * then they do nothing or return a neutral value. Tests swap the whole table with set_services,
 * and real_services gives a fresh one to start from or restore.
 */
#include "services.hpp"

#include <atomic>

#include "tavrin/runtime.hpp"
#include "tavrininput/ui_callbacks.hpp"

namespace tavrininput {
namespace {

// The UI's record as registered; all entries null until then.
std::atomic<const ui_callbacks_t*> registered_ui{nullptr};

// The acquire load pairs with the release store in set_ui_callbacks, so a thread that sees the
// pointer also sees the filled record. Callers need to test only the entry, as an all-null record
// stands in before registration.
const ui_callbacks_t& ui() {
    static const ui_callbacks_t none{};
    const ui_callbacks_t* callbacks = registered_ui.load(std::memory_order_acquire);
    return callbacks != nullptr ? *callbacks : none;
}

// Calls the UI's entry when it is registered, else gives `otherwise`.
template <auto member, typename Result, typename... Args> Result call_ui(Result otherwise, Args... args) {
    // Read once, so the null test and the call use the same pointer even if another record is
    // registered in between.
    const auto function = ui().*member;
    if (function == nullptr) return otherwise;
    return function(args...);
}
template <auto member, typename... Args> void call_ui_void(Args... args) {
    if (const auto function = ui().*member) function(args...);
}

// Built on first use, so it does not depend on the order of static initialisation between
// translation units.
testing::Services& table() {
    static testing::Services value = testing::real_services();
    return value;
}

} // namespace

const testing::Services& services() {
    return table();
}

void set_ui_callbacks(const ui_callbacks_t& callbacks) {
    // Kept for the life of the process: a thread may still be calling through an earlier copy.
    registered_ui.store(new ui_callbacks_t(callbacks), std::memory_order_release);
}

namespace testing {

Services real_services() {
    Services s;
    s.queue_event = [](const SDL_Event* event) { call_ui_void<&ui_callbacks_t::queue_event>(event); };
    s.is_context_capturing_input = [] { return call_ui<&ui_callbacks_t::is_context_capturing_input>(false); };
    s.is_mouse_active = [] { return call_ui<&ui_callbacks_t::is_mouse_active>(false); };
    s.switch_to_mouse_input = [] { call_ui_void<&ui_callbacks_t::switch_to_mouse_input>(); };
    s.open_quit_game_prompt = [] { call_ui_void<&ui_callbacks_t::open_quit_game_prompt>(); };
    s.drop_files = [](const std::list<std::filesystem::path>& files) {
        // The argument type is spelled out because deduction would pass the list by value and copy
        // it.
        call_ui_void<&ui_callbacks_t::drop_files, const std::list<std::filesystem::path>&>(files);
    };
    s.queue_mod_menu_update = [] { call_ui_void<&ui_callbacks_t::queue_mod_menu_update>(); };
    s.hide_player_assignment = [] { call_ui_void<&ui_callbacks_t::hide_player_assignment>(); };
    s.refresh_controls_page = [] { call_ui_void<&ui_callbacks_t::refresh_controls_page>(); };
    s.toggle_fullscreen = [] { call_ui_void<&ui_callbacks_t::toggle_fullscreen>(); };
    s.has_mouse_sensitivity_option = [] {
        return call_ui<&ui_callbacks_t::has_mouse_sensitivity_option>(false);
    };
    // The literal 0.0 also makes the result type double; a plain 0 would turn 0.75 into 0.
    s.get_mouse_sensitivity = [] { return call_ui<&ui_callbacks_t::get_mouse_sensitivity>(0.0); };
    s.get_gyro_sensitivity = [] { return call_ui<&ui_callbacks_t::get_gyro_sensitivity>(0.0); };
    s.get_joystick_deadzone = [] { return call_ui<&ui_callbacks_t::get_joystick_deadzone>(0.0); };
    s.has_rumble_strength_option = [] { return call_ui<&ui_callbacks_t::has_rumble_strength_option>(false); };
    s.get_rumble_strength = [] { return call_ui<&ui_callbacks_t::get_rumble_strength>(0.0); };
    s.is_game_started = tavrin::is_game_started;
    s.quit = tavrin::quit;
    s.get_keyboard_state = [](int* length) {
        // The array belongs to SDL and must not be freed.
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

// Assigns in place without a lock, so no other thread may be using the table; references already
// obtained from services() see the new entries.
void set_services(const Services& services) {
    table() = services;
}

} // namespace testing

} // namespace tavrininput
