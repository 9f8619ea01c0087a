/*
 * Stores the element's string and marks the layout dirty only when the text really changes.
 */
#include "RmlUi/Core/ElementText.h"

namespace Rml {
ElementText::ElementText(const String& tag) : Element(tag) {}
ElementText::~ElementText() = default;
} // namespace Rml

namespace Rml {
void ElementText::SetText(const String& text) {
    if (text == text_) return;
    text_ = text;
    DirtyLayout();
}
} // namespace Rml
