#pragma once
// What the input module reaches of the menus: the player-assignment dialog and the
// controls page of the configuration modal.
namespace tavrinui {

// Hides the player-assignment dialog when it exists and clears its open flag.
void hide_player_assignment();

class ConfigPageControls {
public:
    // The controls page now registered (it registers on construction), or null.
    static ConfigPageControls* registered();
    // Makes the page rebuild its rows at its next update.
    void update();
};

} // namespace tavrinui
