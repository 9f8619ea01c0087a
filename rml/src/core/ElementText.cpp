#include "RmlUi/Core/ElementText.h"

namespace Rml {
ElementText::ElementText(const String& tag) : Element(tag) {}
ElementText::~ElementText() = default;
}  // namespace Rml
