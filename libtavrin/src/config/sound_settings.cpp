/*
 * Keeps the audio layer's main volume in step with the main_volume option, applying it once
 * immediately and then on each confirmed change or load.
 */
#include "tavrin/sound_settings.hpp"

#include <variant>

#include "vireomodern/audio.hpp"

namespace tavrin {

// The option must be added beforehand, otherwise no callback is registered.
void follow_main_volume_option(config::Config& sound_config) {
    const auto value = sound_config.get_option_value("main_volume");
    if (const double* d = std::get_if<double>(&value)) vireomodern::audio::set_main_volume(*d);
    sound_config.add_option_change_callback(
        "main_volume", [](config::ConfigValue new_value, config::ConfigValue, config::OptionChangeKind kind) {
            // A change waiting for confirmation is not the option's value yet.
            if (kind == config::OptionChangeKind::Pending) return;
            if (const double* d = std::get_if<double>(&new_value)) vireomodern::audio::set_main_volume(*d);
        });
}

} // namespace tavrin
