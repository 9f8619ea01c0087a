// The built-in settings tabs Controls, Sound and Mods.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "registry_internal.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/sound_settings.hpp"
#include "tavrininput/controls_file.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/controls_page.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/mod_menu.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui::config {
namespace {

using tavrin::config::Config;
using tavrin::config::ConfigValue;

constexpr const char* sound_missing = "sound config has not been created yet. Call create_sound_tab() first.";

// The sound configuration's values as last published: read without the settings lock.
using SoundValues = std::map<std::string, ConfigValue>;
std::atomic<std::shared_ptr<const SoundValues>> published_sound;

void publish_sound(const Config& config) {
    auto values = std::make_shared<SoundValues>();
    for (const auto& option : config.get_config_schema().options)
        (*values)[option.id] = config.get_option_value(option.id);
    published_sound.store(std::move(values), std::memory_order_release);
}

std::shared_ptr<const SoundValues> sound_values() {
    std::shared_ptr<const SoundValues> values = published_sound.load(std::memory_order_acquire);
    if (values == nullptr) throw std::runtime_error(sound_missing);
    return values;
}

// Leaving the Controls tab stores the bindings; they stay in effect for this run when the
// file cannot be written.
void save_controls(TabCloseContext) {
    const std::filesystem::path path = tavrin::get_config_path() / "controls.json";
    if (!tavrininput::save_controls_config(path))
        detail::report_save_failure(controls_save_failure_message(path));
}

// The Mods tab's page: one mod menu per creation.
void create_mods_page(ContextId context, Element* parent) {
    context.create_element<ModMenu>(parent);
}

} // namespace

std::string controls_save_failure_message(const std::filesystem::path& path) {
    return "Could not write \"" + path.string() + "\". The bindings stay in effect until the program closes.";
}

void create_controls_tab(const std::string& name) {
    add_tab(
        name, "controls",
        [](ContextId context, Element* parent) { context.create_element<ConfigPageControls>(parent); }, {},
        save_controls);
}

Config& create_sound_tab(const std::string& name) {
    Config& config = create_config_tab(name, "sound", false);
    config.add_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", false,
                              100);
    // The audio thread reads its own mirror of the volume, which holds the option's change callback.
    tavrin::follow_main_volume_option(config);
    set_config_publisher("sound", publish_sound);
    publish_sound(config);
    return config;
}

void create_mods_tab(const std::string& name) {
    add_tab(name, "mods", create_mods_page);
    request_mod_list_refresh(false);
}

Config& get_sound_config() {
    Config* config = detail::find_config("sound");
    if (config == nullptr) throw std::runtime_error(sound_missing);
    return *config;
}

double get_sound_config_number(const std::string& id) {
    const std::shared_ptr<const SoundValues> values = sound_values();
    const auto found = values->find(id);
    if (found == values->end()) throw std::bad_variant_access();
    return std::get<double>(found->second);
}

double get_main_volume() {
    return get_sound_config_number("main_volume");
}

namespace detail {
void reset_sound_for_tests() {
    published_sound.store(nullptr, std::memory_order_release);
}
} // namespace detail

} // namespace tavrinui::config
