// STAND-IN until the player-assignment dialog and the controls page land: neither
// exists yet, so there is no dialog to hide and no page is ever registered (the input
// module then skips the page refresh).
#include "tavrinui/menus.hpp"

namespace tavrinui {

void hide_player_assignment() {}

ConfigPageControls* ConfigPageControls::registered() {
    return nullptr;
}

void ConfigPageControls::update() {}

} // namespace tavrinui
