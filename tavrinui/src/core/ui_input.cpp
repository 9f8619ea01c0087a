// UI input and navigation: the draw hook's input steps.
//
// STAND-IN until the UI's navigation lands: the steps do nothing yet; the event pump's
// stand-ins (ui_stand_in.cpp) still drop the events.
#include "ui_internal.hpp"

namespace tavrinui {

void update_background_input_hint() {}

void UIState::update_input_mode(bool, bool) {}

void UIState::update_focus(bool, bool) {}

namespace detail {

void run_input_steps(UIState&) {}

void on_ui_started() {}

} // namespace detail

} // namespace tavrinui
