// STAND-INS until the configuration modal and the mod menu land (tab selection and
// mod-list refresh requests are only recorded); the modal is an empty hidden context.
// Each real component replaces its part here under the same names.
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

ContextId config_modal = ContextId::null();
bool config_modal_built = false;
std::mutex records_mutex;
std::vector<std::string> selected_tab_ids;
std::vector<std::pair<bool, bool>> refresh_records;

} // namespace

namespace config {

// STAND-IN (configuration modal).
void init_modal() {
    config_modal = create_context();
    config_modal_built = true;
}

ContextId config_modal_context() {
    if (!config_modal_built) throw std::runtime_error("Config modal has not been initialized.");
    return config_modal;
}

void open_modal() {
    show_context(config_modal_context());
}

// STAND-IN (configuration modal): records the tab.
void select_tab(const std::string& tab_id) {
    std::lock_guard lock(records_mutex);
    selected_tab_ids.push_back(tab_id);
}

} // namespace config

// STAND-IN (mod menu): records the request and whether the caller had a context open.
void request_mod_list_refresh(bool scan) {
    std::lock_guard lock(records_mutex);
    refresh_records.emplace_back(scan, !opened_context_id.is_null());
}

namespace menu_testing {
std::vector<std::string> selected_tabs() {
    std::lock_guard lock(records_mutex);
    return selected_tab_ids;
}
std::vector<std::pair<bool, bool>> refresh_requests() {
    std::lock_guard lock(records_mutex);
    return refresh_records;
}
void reset() {
    std::lock_guard lock(records_mutex);
    selected_tab_ids.clear();
    refresh_records.clear();
}
} // namespace menu_testing

} // namespace tavrinui
