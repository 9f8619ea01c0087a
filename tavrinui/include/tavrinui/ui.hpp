#pragma once
// What the input module calls of the UI core and the mod menu.
#include <filesystem>
#include <list>

#include <SDL.h>

namespace tavrinui {

// Copies the event into the UI's event queue; any thread.
void queue_event(const SDL_Event* event);
// Whether a shown UI context captures input.
bool is_context_capturing_input();
// Whether the UI is in mouse mode (the cursor is shown only then); any thread.
bool is_mouse_active();
// Forces mouse mode.
void switch_to_mouse_input();
// Asks whether to quit the running game.
void open_quit_game_prompt();
// Installs dropped files as mods.
void drop_files(const std::list<std::filesystem::path>& files);
// Has the mod menu re-evaluate its buttons and details on the next UI frame.
void queue_mod_menu_update();

// Registers these, the player-assignment dialog's and the input settings' functions with the
// input module (which sits below the UI and calls them through its callbacks). Once per
// process: later calls do nothing. The program calls it before the runtime starts; the UI's
// init hook calls it too.
void connect_input();

} // namespace tavrinui
