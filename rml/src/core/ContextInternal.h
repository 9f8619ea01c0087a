#pragma once
// Shared by the context's files: lifecycle and documents (Context.cpp, ContextDocuments.cpp),
// focus (ContextFocus.cpp), keyboard (ContextKeyboard.cpp), mouse (ContextMouse.cpp) and scroll
// bars and the wheel (ContextScroll.cpp).

#include "RmlUi/Core/Context.h"

namespace Rml::detail {

// The element and its ancestors, innermost first, the context's root excluded.
Vector<Element*> Chain(Element* e, const Element* root);
// The modifier keys as event parameters.
void AddModifiers(Dictionary& d, int mods);

} // namespace Rml::detail
