#pragma once
// What input asks of the UI and its settings. Input sits below the UI and never includes it:
// the UI registers these at start-up (`tavrinui::connect_input`). Until then, and for any entry
// left null, events go nowhere, no context captures input, the mouse is not active, the
// optional settings read as absent and the dead zone as 0.
#include <filesystem>
#include <list>

#include <SDL.h>

namespace tavrininput {

struct ui_callbacks_t {
    // UI core.
    void (*queue_event)(const SDL_Event* event);
    bool (*is_context_capturing_input)();
    bool (*is_mouse_active)();
    void (*switch_to_mouse_input)();
    void (*open_quit_game_prompt)();
    void (*drop_files)(const std::list<std::filesystem::path>& files);
    void (*queue_mod_menu_update)();
    // Menus: the player-assignment dialog after a changed assignment.
    void (*hide_player_assignment)();
    void (*refresh_controls_page)();
    // Settings.
    void (*toggle_fullscreen)();
    bool (*has_mouse_sensitivity_option)();
    double (*get_mouse_sensitivity)();
    double (*get_gyro_sensitivity)();
    double (*get_joystick_deadzone)();
    bool (*has_rumble_strength_option)();
    double (*get_rumble_strength)();
};

// Any thread; the record is copied and every later call of input uses the copy.
void set_ui_callbacks(const ui_callbacks_t& callbacks);

} // namespace tavrininput
