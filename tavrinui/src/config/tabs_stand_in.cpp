// The built-in settings tabs Controls, Sound and Mods.
//
// STAND-IN for these tab creators: the sound configuration, its option, file and audio
// hand-over are the real ones and it gets a real options page through the registry; the
// "Controls" and "Mods" tabs show an empty page until their own pages land, and the volume
// getter reads the configuration under the settings lock instead of a published copy.
#include <stdexcept>

#include "registry_internal.hpp"
#include "tavrin/sound_settings.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui::config {
namespace {

using tavrin::config::Config;

Config& require_config(const std::string& id, const char* missing) {
    Config* config = detail::find_config(id);
    if (config == nullptr) throw std::runtime_error(missing);
    return *config;
}

constexpr const char* sound_missing = "sound config has not been created yet. Call create_sound_tab() first.";

// STAND-IN page of the tabs whose own pages have not landed.
void create_empty_page(ContextId context, Element* parent) {
    context.create_element<ConfigPage>(parent, 0u);
}

template <class Read> auto read_locked(const std::string& id, const char* missing, Read read) {
    std::lock_guard lock(settings_mutex());
    return read(require_config(id, missing));
}

} // namespace

void create_controls_tab(const std::string& name) {
    add_tab(name, "controls", create_empty_page);
}

Config& create_sound_tab(const std::string& name) {
    Config& config = create_config_tab(name, "sound", false);
    config.add_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", false,
                              100);
    tavrin::follow_main_volume_option(config);
    return config;
}

void create_mods_tab(const std::string& name) {
    add_tab(name, "mods", create_empty_page);
}

Config& get_sound_config() {
    return require_config("sound", sound_missing);
}

double get_main_volume() {
    return read_locked("sound", sound_missing,
                       [](const Config& c) { return std::get<double>(c.get_option_value("main_volume")); });
}

} // namespace tavrinui::config
