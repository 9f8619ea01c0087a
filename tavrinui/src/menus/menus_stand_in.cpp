// STAND-IN until the controls page lands: no page is ever registered (the input module
// then skips the page refresh).
#include "tavrinui/menus.hpp"

namespace tavrinui {

ConfigPageControls* ConfigPageControls::registered() {
    return nullptr;
}

void ConfigPageControls::update() {}

} // namespace tavrinui
