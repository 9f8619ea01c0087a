// STAND-IN for the translated game module in builds made without the user's game image.
// It registers no code; its entry routine, should a game ever be started with it,
// reports that this build cannot run the game and ends through the fatal path.
#include "pellvane/game_module.h"
#include "tavrin/diagnostics.hpp"

extern "C" {

SectionTableData pellvane_game_sections = {nullptr, 0, 1};
static int32_t no_overlays[1] = {-1};
OverlaysByIndex pellvane_game_overlays = {no_overlays, 1};
const int pellvane_game_module_present = 0;
// No audio microcode either: an audio task finds none and is reported as such.
extern pellvane_ucode_func_t* const pellvane_audio_microcode = nullptr;

void pellvane_game_entrypoint(uint8_t*, tavrin_context*) {
    tavrin::diagnostics::fatal("This build of the program holds no translated game code, so it cannot start "
                               "the game. Build it again "
                               "with the game module generated from your game image.");
}
}
