// STAND-INS for the UI core's input side until it lands. Each names what replaces it.
#include "tavrin/runtime.hpp"
#include "tavrinui/ui.hpp"

namespace tavrinui {

// STAND-IN (UI navigation): nothing reads the UI event queue yet; the event is dropped.
void queue_event(const SDL_Event*) {}

// STAND-IN (UI navigation): the input mode is not tracked yet; the cursor stays visible.
bool is_mouse_active() {
    return true;
}

// STAND-IN (UI navigation): no input mode to switch.
void switch_to_mouse_input() {}

// STAND-IN (prompts): no prompt exists yet, so closing the window during play quits at once.
void open_quit_game_prompt() {
    tavrin::quit();
}

// STAND-IN (dropped-file installs): no installer yet.
void drop_files(const std::list<std::filesystem::path>&) {}

// STAND-IN (mod menu): no mod menu yet.
void queue_mod_menu_update() {}

} // namespace tavrinui
