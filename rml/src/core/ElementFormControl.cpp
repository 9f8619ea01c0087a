// What every form control shares: the disabled state and its attribute.
#include <algorithm>
#include <cmath>

#include "CoreState.h"
#include "FontEngine.h"
#include "LayoutData.h"
#include "LayoutEngine.h"
#include "Painter.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/Elements/ElementFormControlInput.h"
#include "RmlUi/Core/Elements/ElementFormControlSelect.h"
#include "RmlUi/Core/Factory.h"
#include "RmlUi/Core/Input.h"

namespace Rml {

ElementFormControl::ElementFormControl(const String& tag) : Element(tag) {}
ElementFormControl::~ElementFormControl() = default;

// Only the attribute is touched here; OnAttributeChange does the rest, so disabling through the
// attribute has the same effect.
void ElementFormControl::SetDisabled(bool disable) {
    if (disable)
        SetAttribute("disabled", String());
    else
        RemoveAttribute("disabled");
}

void ElementFormControl::OnAttributeChange(const ElementAttributes& changed) {
    Element::OnAttributeChange(changed);
    if (changed.count("disabled")) {
        // Inert: no focus, no tab stop.
        if (IsDisabled()) {
            // Focus is barred before the blur, and the blur happens only if this very control
            // holds the focus.
            SetProperty("focus", "none");
            if (Context* c = GetContext(); c && c->GetFocusElement() == this) Blur();
        } else {
            // Dropping the property, rather than setting a value, lets the style sheets decide
            // about focus again.
            RemoveProperty("focus");
        }
    }
}

} // namespace Rml
