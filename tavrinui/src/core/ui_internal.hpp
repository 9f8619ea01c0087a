#pragma once

#include <functional>
// What the UI core's own files share: the draw hook's input steps, the wait-free capture
// answers and the start-up notice.
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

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
// Hands files dropped before the UI was up to `drop_files` (the draw hook, no lock held).
void run_early_drops();
// Runs `action` once this thread holds neither `ui_state_mutex` nor a context: at once when called
// outside the draw hook's locked part, otherwise when the draw hook has released its lock (button
// handlers run inside it). For actions that take UI locks themselves or do slow work.
void run_after_ui_lock(std::function<void()> action);
} // namespace detail

} // namespace tavrinui
