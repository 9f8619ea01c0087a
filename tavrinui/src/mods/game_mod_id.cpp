// The mod game id shared by the mod menu and the launcher.
#include <mutex>
#include <string>

#include "tavrinui/menus.hpp"

namespace tavrinui {

namespace {
std::mutex game_mod_id_mutex;
std::string game_mod_id;
} // namespace

void update_game_mod_id(const std::string& mod_game_id) {
    std::lock_guard lock(game_mod_id_mutex);
    game_mod_id = mod_game_id;
}

const std::string& get_game_mod_id() {
    // A copy per thread, so that the reference stays valid while another thread sets a new id.
    thread_local std::string copy;
    std::lock_guard lock(game_mod_id_mutex);
    copy = game_mod_id;
    return copy;
}

} // namespace tavrinui
