// STAND-IN until the controls page lands: no page is ever registered (the input module
// then skips the page refresh).
#include "tavrinui/menus.hpp"

namespace tavrinui {

ConfigPageControls* ConfigPageControls::registered() {
    return nullptr;
}

void ConfigPageControls::update() {}

} // namespace tavrinui

// STAND-IN until the graphics settings page lands: both calls are recorded for tests and
// change nothing on screen.
#include <mutex>
#include <vector>

namespace tavrinui {
namespace {
std::mutex graphics_page_mutex;
std::vector<bool> msaa_updates;
std::vector<int32_t> refresh_rate_updates;
} // namespace

namespace config {
void update_msaa_availability(bool sample_positions_supported) {
    std::lock_guard lock(graphics_page_mutex);
    msaa_updates.push_back(sample_positions_supported);
}

void update_display_refresh_rate(int32_t rate) {
    std::lock_guard lock(graphics_page_mutex);
    refresh_rate_updates.push_back(rate);
}
} // namespace config

namespace menu_testing {
std::vector<bool> msaa_availability_updates() {
    std::lock_guard lock(graphics_page_mutex);
    return msaa_updates;
}

std::vector<int32_t> display_refresh_rate_updates() {
    std::lock_guard lock(graphics_page_mutex);
    return refresh_rate_updates;
}
} // namespace menu_testing
} // namespace tavrinui
