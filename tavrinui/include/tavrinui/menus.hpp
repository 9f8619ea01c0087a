#pragma once
// What the UI core and the input module reach of the menus: the launcher, the
// player-assignment dialog, the controls page; the settings modal is in tavrinui/config.hpp.
#include <string>
#include <utility>
#include <vector>

#include "tavrinui/config.hpp" // the settings modal: init_modal, open_modal, select_tab
#include "tavrinui/ui_keys.hpp"

namespace tavrinui {

class LauncherMenu;

// At UI start: the launcher's context and page (hidden); the launcher's init callback
// arranges the page when one is set, else the first registered game is added
// (tavrinui/launcher.hpp).
void create_launcher();
// The launcher's context; the draw hook shows it while nothing is shown and no game runs.
ContextId launcher_context();
// Opens the launcher's context, runs its update callback, closes it (draw hook). The
// page when a callback ran, else null.
LauncherMenu* run_launcher_update();

// At UI start: the player-assignment dialog's context (hidden).
void create_player_assignment_modal();
// Hides the player-assignment dialog when it exists and clears its open flag.
void hide_player_assignment();

// The controls page (tavrinui/controls_page.hpp).
class ConfigPageControls;
// Run by the input module after the player assignment changed: the controls page, when one
// exists, rebuilds its sections on its next update. Holds the settings modal's context open
// around the call, so that the page cannot go away meanwhile.
void refresh_controls_page();

// The mod game id that the mod menu and the launcher work on (any thread).
void update_game_mod_id(const std::string& mod_game_id);
const std::string& get_game_mod_id();

// Has the mod menu (tavrinui/mod_menu.hpp) rescan the mods folder (scan) and rebuild its
// list at its next update. Any thread; nothing while no mod menu exists.
void request_mod_list_refresh(bool scan);

namespace menu_testing {
// Refresh requests (scan, whether the calling thread had a context open), recorded from
// the first `reset` on.
std::vector<std::pair<bool, bool>> refresh_requests();
void reset();
} // namespace menu_testing

} // namespace tavrinui
