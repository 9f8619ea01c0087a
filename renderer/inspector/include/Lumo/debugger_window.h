// The debugger's frame pieces around its window: the free camera's mouse control, the draw-call
// picker on a right click in the game image, and the debugger in a window "Debugger" of its own.
#pragma once

#include "Lumo/math_types.h"

namespace Lumo {

class State;
class Workload;

// The game image's point (console pixels) under a window point, through the rectangle the image
// is presented in (x, y, w, h), the resolution scale pair and the VI view size.
float2 windowToConsole(float2 mouse, float4 rect, float2 scale, float2 view);

// The inverse: the window point of a point of the game image.
float2 consoleToWindow(float2 point, float4 rect, float2 scale, float2 view);
// The rectangle (x, y, w, h) the game image is presented in now, with the VI view size; false
// when nothing is shown.
bool gameImagePlacement(State& state, float4& rect, float2& scale, float2& view);

// The free camera's frame: switched off in the first frame of a newly opened inspector, else
// (when on) moved by the mouse.
void updateFreeCamera(State& state);
// The draw-call picker on a right click (no repeat) that ImGui does not take, at the game image's
// point under the mouse; true when it ran.
bool pickUnderMouse(State& state, const Workload& workload);

// Between the inspector's newFrame and endFrame: the debugger in a window of its own (a tool's
// choice; the program shows it in the "Game editor"'s "Debugger" tab). Once called, the "Game
// editor" leaves the camera, the picker and the debugger to it.
void inspectDebuggerWindow(State& state);

} // namespace Lumo
