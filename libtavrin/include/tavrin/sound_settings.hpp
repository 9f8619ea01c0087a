#pragma once
// The sound settings the runtime pushes into the console-OS audio path.
#include "tavrin/config.hpp"

namespace tavrin {

// Mirrors the "main_volume" option of the sound configuration into the audio path:
// takes its current value and follows its changes.
void follow_main_volume_option(config::Config& sound_config);

} // namespace tavrin
