// STAND-IN for the UI's input mode (controller or not) and the prompt helper, until they
// land. Every definition is weak, so that the real ones replace them at link time; delete
// this file then.
#include <atomic>

#include "tavrinui/ui_state.hpp"

namespace tavrinui {

namespace {
std::atomic<bool> controller_input_active{false};
} // namespace

[[gnu::weak]] bool is_controller_input_active() {
    return controller_input_active.load();
}

[[gnu::weak]] void set_controller_input_active(bool active) {
    controller_input_active.store(active);
}

[[gnu::weak]] bool is_prompt_hidden_scancode(int scancode) {
    return scancode >= 106 && scancode <= 108;
}

} // namespace tavrinui
