#pragma once
// What the UI core and the input module reach of the menus: the launcher, the
// player-assignment dialog, the configuration modal and its controls page.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavrinui/ui_keys.hpp"

namespace tavrinui {

// At UI start: the launcher's context and menu (hidden).
void create_launcher();
// The launcher's context; the draw hook shows it while nothing is shown and no game runs.
ContextId launcher_context();
// Opens the launcher's context, runs its per-frame update, closes it (draw hook).
void run_launcher_update();

// At UI start: the player-assignment dialog's context (hidden).
void create_player_assignment_modal();
// Hides the player-assignment dialog when it exists and clears its open flag.
void hide_player_assignment();

class ConfigPageControls {
public:
    // The controls page now registered (it registers on construction), or null.
    static ConfigPageControls* registered();
    // Makes the page rebuild its rows at its next update.
    void update();
};

namespace config {
// At UI start: the configuration modal in its own context (hidden).
void init_modal();
// Both throw std::runtime_error "Config modal has not been initialized." before
// `init_modal`.
ContextId config_modal_context();
void open_modal();
// Selects the modal's tab with this id.
void select_tab(const std::string& tab_id);
// The graphics page: whether the device supports the sample positions MSAA needs (the
// renderer context, after its set-up), and the display's refresh rate in Hz when it changes.
void update_msaa_availability(bool sample_positions_supported);
void update_display_refresh_rate(int32_t rate);
} // namespace config

// Has the mod menu rescan the mods folder (scan) and rebuild its list at its next update.
void request_mod_list_refresh(bool scan);

namespace menu_testing {
// What the stand-ins above recorded: selected tab ids; refresh requests (scan, whether the
// calling thread had a context open).
std::vector<std::string> selected_tabs();
std::vector<std::pair<bool, bool>> refresh_requests();
// The graphics-page calls the stand-ins recorded, in order.
std::vector<bool> msaa_availability_updates();
std::vector<int32_t> display_refresh_rate_updates();
void reset();
} // namespace menu_testing

} // namespace tavrinui
