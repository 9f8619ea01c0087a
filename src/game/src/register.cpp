/*
 * Hands the game's section and overlay tables to the runtime's registration.
 */
#include "pellvane/game_module.h"
#include "pellvane/glue.hpp"
#include "tavrin/overlays.hpp"

namespace pellvane {

void register_overlays() {
    tavrin::register_overlays(pellvane_game_sections, pellvane_game_overlays);
}

} // namespace pellvane
