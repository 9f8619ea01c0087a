// The debugger in a window of its own, for the frame state's inspector frame: the free camera's
// mouse control, the draw-call picker on a right click in the game image and its popup, then the
// window "Debugger" over the workload the frame state built last.
#pragma once

#include "Lumo/math_types.h"

namespace Lumo {

class State;

// The game image's point (console pixels) under a window point, through the rectangle the image
// is presented in (x, y, w, h), the resolution scale pair and the VI view size.
float2 windowToConsole(float2 mouse, float4 rect, float2 scale, float2 view);

// The inverse: the window point of a point of the game image.
float2 consoleToWindow(float2 point, float4 rect, float2 scale, float2 view);
// The rectangle (x, y, w, h) the game image is presented in now, with the VI view size; false
// when nothing is shown.
bool gameImagePlacement(State& state, float4& rect, float2& scale, float2& view);

// Between the inspector's newFrame and endFrame.
void inspectDebuggerWindow(State& state);

} // namespace Lumo
