#pragma once
// Dropped-file mod installs (see drop_files in ui.hpp) and the services they use, which
// tests replace.
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/mods/mod_context.hpp"
#include "tavrinui/mod_installer.hpp"

namespace tavrinui {

// Installs the files as mods: nothing while a game runs; before the UI is up the files wait
// for its first frame.
void drop_files(const std::list<std::filesystem::path>& files);

struct DropServices {
    std::function<void(const std::list<std::filesystem::path>&, ModInstallBatch&)> stage;
    std::function<void(const ModInstallBatch&, std::vector<std::string>&)> commit;
    std::function<void(const ModInstallBatch&, std::vector<std::string>&)> discard;
    std::function<std::string(const std::string&)> mod_id_from_filename;
    std::function<std::optional<tavrin::mods::ModDetails>(const std::string&)> details_for_mod;
    std::function<void()> close_mods;
};

namespace drop_testing {
void set_services(const DropServices& services);
// The installer and the mod system again, and no waiting files.
void reset_services();
} // namespace drop_testing

} // namespace tavrinui
