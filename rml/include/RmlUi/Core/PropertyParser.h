#pragma once
// Parsers turn the text of a declaration's value into a Property. The library registers one
// parser object per value type ("number", "length", "color", ...); every property definition
// refers to the registered object, so replacing the one for "color" (RegisterParser, or giving
// the registered object another class of the same layout) changes how every colour property
// parses.

#include "Property.h"

namespace Rml {

// Parameters of a parser use, e.g. the keywords of a keyword property and their values.
using ParameterMap = UnorderedMap<String, int>;

class PropertyParser {
public:
    virtual ~PropertyParser();
    // Fills property (value and unit) from the text; false when the text is not of this type.
    virtual bool ParseValue(Property& property, const String& value,
                            const ParameterMap& parameters) const = 0;
};

} // namespace Rml
