#pragma once
// What the UI core and the input module reach of the menus: the launcher, the
// player-assignment dialog, the configuration modal and its controls page.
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
} // namespace config

} // namespace tavrinui
