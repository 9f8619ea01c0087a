#pragma once
// What the UI core's own files share: the draw hook's input steps, the wait-free capture
// answers and the start-up notice.
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

// The background-input hint; first in every draw hook.
void update_background_input_hint();

namespace detail {
// The draw hook's input steps, `ui_state_mutex` held: event intake, held-key repeat,
// input mode and focus.
void run_input_steps(UIState& state);
// Refreshes the wait-free capture answers from the shown list (takes `ui_state_mutex`).
void refresh_capture_flags();
// The topmost shown context that captures the mouse, or null; `ui_state_mutex` held.
const ShownContext* top_mouse_capturing(const UIState& state);
// Runs at the end of the init hook, once the UI content exists.
void on_ui_started();
} // namespace detail

} // namespace tavrinui
