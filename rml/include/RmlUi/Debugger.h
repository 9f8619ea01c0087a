#pragma once
// A small inspection overlay: the element under the pointer, outlined, with its properties.

#include "Core/Types.h"

namespace Rml {
namespace Debugger {

bool Initialise(Context* host_context);
void Shutdown();
bool SetContext(Context* context);
void SetVisible(bool visible);
bool IsVisible();
// The context the debugger watches (null when none); while visible, that context's Render
// draws the overlay: an outline of the hovered element and the overlay text.
Context* GetHostContext();
// The text the overlay shows for the hovered element (empty when hidden or nothing is hovered).
String GetOverlayText();

} // namespace Debugger
} // namespace Rml
