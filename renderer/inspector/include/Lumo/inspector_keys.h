// Keys as Dear ImGui 1.86 sees them through the SDL2 back end: KeysDown is indexed by SDL
// scancode, and there is no named key for F4 or the modifiers' sides.
#pragma once

#include <SDL_scancode.h>
#include <imgui.h>

namespace Lumo::InspectorKeys {

inline bool pressed(SDL_Scancode key, bool repeat = true) {
    return ImGui::IsKeyPressed(int(key), repeat);
}
inline bool f4Pressed() {
    return pressed(SDL_SCANCODE_F4);
}
inline bool leftAltDown() {
    return ImGui::GetIO().KeysDown[SDL_SCANCODE_LALT];
}
inline bool leftCtrlDown() {
    return ImGui::GetIO().KeysDown[SDL_SCANCODE_LCTRL];
}

} // namespace Lumo::InspectorKeys
