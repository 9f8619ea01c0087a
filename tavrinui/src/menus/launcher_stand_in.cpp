// STAND-INS until the launcher and the mod menu land (mod-list refresh requests are only
// recorded). The launcher shows the program's name over a dark panel, so that the UI draws
// something before the game starts. Each real component replaces its part here under the
// same names.
#include <mutex>
#include <stdexcept>
#include <string>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

namespace {

ContextId launcher = ContextId::null();
std::mutex records_mutex;
std::vector<std::pair<bool, bool>> refresh_records;

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

// STAND-IN (launcher menu).
void create_launcher() {
    launcher = create_context();
    std::string name;
    try {
        name = programconfig::get_program_name();
    } catch (const std::runtime_error&) {
    }
    std::lock_guard lock(ui_state_mutex);
    launcher.get_document()->SetInnerRML(
        "<div id=\"launcher-panel\" style=\"position: absolute; left: 0; top: 0; right: 0; bottom: 0; "
        "background-color: #12121a;\"><div id=\"launcher-title\" style=\"position: absolute; left: 96dp; "
        "top: 96dp; font-size: 64dp; line-height: 64dp; color: #f0f0f0;\">" +
        escaped(name) + "</div></div>");
}

ContextId launcher_context() {
    return launcher;
}

// STAND-IN (launcher menu): no update callback yet.
void run_launcher_update() {
    launcher.open();
    launcher.close();
}

// STAND-IN (mod menu): records the request and whether the caller had a context open.
void request_mod_list_refresh(bool scan) {
    std::lock_guard lock(records_mutex);
    refresh_records.emplace_back(scan, !opened_context_id.is_null());
}

namespace menu_testing {
std::vector<std::pair<bool, bool>> refresh_requests() {
    std::lock_guard lock(records_mutex);
    return refresh_records;
}
void reset() {
    std::lock_guard lock(records_mutex);
    refresh_records.clear();
}
} // namespace menu_testing

} // namespace tavrinui
