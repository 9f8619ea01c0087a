// STAND-INS for the UI core's input side until it lands. Each names what replaces it.
#include "tavrinui/ui.hpp"

namespace tavrinui {

// STAND-IN (mod menu): no mod menu yet.
void queue_mod_menu_update() {}

} // namespace tavrinui
