// STAND-IN until the mod menu lands: mod-list refresh requests are only recorded. The real
// mod menu replaces this file under the same names.
#include <mutex>
#include <utility>
#include <vector>

#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"

namespace tavrinui {

namespace {
std::mutex records_mutex;
std::vector<std::pair<bool, bool>> refresh_records;
} // namespace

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
