// STAND-IN for the UI state's shown-context list and the UI's input mode, until they land.
// Every definition is weak, so that the real ones replace them at link time; delete this
// file then. Shown contexts are a list under `ui_state_mutex`; no draw hook runs them.
#include <algorithm>
#include <atomic>
#include <vector>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

namespace {

std::vector<ContextId>& shown_list() {
    static std::vector<ContextId> list;
    return list;
}

std::atomic<bool> controller_input_active{false};

} // namespace

[[gnu::weak]] void show_context(ContextId id) {
    const ContextId previous = try_close_current_context();
    {
        std::lock_guard lock(ui_state_mutex);
        std::vector<ContextId>& list = shown_list();
        if (std::find(list.begin(), list.end(), id) != list.end())
            message_box("Attemped to show the same context twice");
        list.push_back(id);
        if (Rml::ElementDocument* document = id.get_document()) {
            document->PullToFront();
            document->Show();
        }
    }
    if (!previous.is_null()) previous.open();
}

[[gnu::weak]] void hide_context(ContextId id) {
    const ContextId previous = try_close_current_context();
    {
        std::lock_guard lock(ui_state_mutex);
        std::vector<ContextId>& list = shown_list();
        const auto end = std::remove(list.begin(), list.end(), id);
        if (end == list.end()) message_box("Attemped to hide a context that isn't shown");
        list.erase(end, list.end());
        if (Rml::ElementDocument* document = id.get_document()) document->Hide();
    }
    if (!previous.is_null()) previous.open();
}

[[gnu::weak]] bool is_context_shown(ContextId id) {
    std::lock_guard lock(ui_state_mutex);
    const std::vector<ContextId>& list = shown_list();
    return std::find(list.begin(), list.end(), id) != list.end();
}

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
