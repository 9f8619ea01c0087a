// STAND-INS for the UI core's input side until it lands. Each names what replaces it.
#include "tavrin/runtime.hpp"
#include "tavrinui/ui.hpp"

namespace tavrinui {

// STAND-IN (prompts): no prompt exists yet, so closing the window during play quits at once.
void open_quit_game_prompt() {
    tavrin::quit();
}

// STAND-IN (dropped-file installs): no installer yet.
void drop_files(const std::list<std::filesystem::path>&) {}

// STAND-IN (mod menu): no mod menu yet.
void queue_mod_menu_update() {}

} // namespace tavrinui
