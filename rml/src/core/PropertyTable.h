#pragma once
// The properties this build understands from text, and how local values become computed values.

#include "RmlUi/Core/ComputedValues.h"
#include "RmlUi/Core/Property.h"

namespace Rml::detail {

// Parses "name: value" into one or more properties (shorthands expand); false when not understood.
bool ParseProperty(const String& name, const String& value, Vector<std::pair<PropertyId, Property>>& out);
// The ids a name stands for (one for a plain property, several for a shorthand).
void PropertyIdsForName(const String& name, Vector<PropertyId>& out);
const char* PropertyName(PropertyId id);
// Writes the computed value of one property from the local property (null: the initial value).
void ApplyComputedValue(Style::ComputedValues& values, PropertyId id, const Property* property, bool is_document);

}  // namespace Rml::detail
