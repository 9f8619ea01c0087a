// The shown-context list: which UI contexts are drawn, in stacking order (the last one on
// top), and the focus repair when the top one goes away. Any thread.
#include <algorithm>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "ui_internal.hpp"

namespace tavrinui {

namespace {

// The answers for the main thread's event loop, which must never wait for a frame.
std::atomic<bool> capturing_input{false};
std::atomic<bool> capturing_mouse{false};

// Releases this thread's open context for the length of a call that takes
// `ui_state_mutex`, and reopens it afterwards.
class OpenContextRelease {
public:
    OpenContextRelease() : id_(try_close_current_context()) {}
    ~OpenContextRelease() {
        if (!id_.is_null()) id_.open();
    }
    OpenContextRelease(const OpenContextRelease&) = delete;
    OpenContextRelease& operator=(const OpenContextRelease&) = delete;

private:
    ContextId id_;
};

} // namespace

namespace detail {

void refresh_capture_flags() {
    std::lock_guard lock(ui_state_mutex);
    bool input = false;
    bool mouse = false;
    if (ui_state) {
        for (const ShownContext& entry : ui_state->shown) {
            input = input || entry.id.captures_input();
            mouse = mouse || entry.id.captures_mouse();
        }
    }
    capturing_input.store(input);
    capturing_mouse.store(mouse);
}

const ShownContext* top_mouse_capturing(const UIState& state) {
    for (auto entry = state.shown.rbegin(); entry != state.shown.rend(); ++entry) {
        if (entry->id.captures_mouse()) return &*entry;
    }
    return nullptr;
}

} // namespace detail

void UIState::add_shown_context(ContextId id) {
    if (std::any_of(shown.begin(), shown.end(), [&](const ShownContext& entry) { return entry.id == id; })) {
        message_box("Attemped to show the same context twice");
    }
    Rml::ElementDocument* document = id.get_document();
    shown.push_back(ShownContext{id, document});
    document->PullToFront();
    document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
    if (!mouse_active) {
        if (Element* autofocus = id.get_autofocus_element()) autofocus->focus();
    }
}

void UIState::remove_shown_context(ContextId id) {
    const auto removed =
        std::remove_if(shown.begin(), shown.end(), [&](const ShownContext& entry) { return entry.id == id; });
    const bool found = removed != shown.end();
    shown.erase(removed, shown.end());
    if (!found) message_box("Attemped to hide a context that isn't shown");
    id.get_document()->Hide();
}

void show_context(ContextId id) {
    {
        OpenContextRelease release;
        std::lock_guard lock(ui_state_mutex);
        if (!ui_state) return;
        ui_state->add_shown_context(id);
        detail::refresh_capture_flags();
    }
}

// The caller's open context is given up before the first lock and taken back after the
// last: holding it while waiting for `ui_state_mutex` would deadlock against the draw
// hook, which opens every shown context under that lock.
void hide_context(ContextId id) {
    {
        OpenContextRelease release;
        std::lock_guard lock(ui_state_mutex);
        if (!ui_state) return;
        const ShownContext* old_top = detail::top_mouse_capturing(*ui_state);
        const bool was_top = old_top != nullptr && old_top->id == id;
        ui_state->remove_shown_context(id);
        if (was_top) {
            // The hidden context held the pointer and the focus: hand it to the new top.
            const ShownContext* top = detail::top_mouse_capturing(*ui_state);
            if (top != nullptr && !top->id.is_null()) {
                Element* target = top->id.get_last_focused_element();
                if (target == nullptr || target->is_focusable() != 1)
                    target = top->id.get_autofocus_element();
                if (target != nullptr) target->focus();
            }
        }
        detail::refresh_capture_flags();
    }
}

void hide_all_contexts() {
    std::lock_guard lock(ui_state_mutex);
    if (!ui_state) return;
    for (const ShownContext& entry : ui_state->shown)
        entry.document->Hide();
    ui_state->shown.clear();
    detail::refresh_capture_flags();
}

// The two list queries give up the caller's open context around the lock as well: a mod
// thread asking with its context open would otherwise wait for the draw hook, which waits
// for that context.
bool is_context_shown(ContextId id) {
    OpenContextRelease release;
    std::lock_guard lock(ui_state_mutex);
    if (!ui_state) return false;
    return std::any_of(ui_state->shown.begin(), ui_state->shown.end(),
                       [&](const ShownContext& entry) { return entry.id == id; });
}

bool has_shown_contexts() {
    OpenContextRelease release;
    std::lock_guard lock(ui_state_mutex);
    return ui_state && !ui_state->shown.empty();
}

bool is_context_capturing_input() {
    return capturing_input.load(std::memory_order_relaxed);
}

bool is_context_capturing_mouse() {
    return capturing_mouse.load(std::memory_order_relaxed);
}

} // namespace tavrinui
