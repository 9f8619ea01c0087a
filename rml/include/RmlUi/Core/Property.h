#pragma once
// A property value as set on an element: a value, its unit and where it came from.

#include "ID.h"
#include "Transform.h"
#include "Variant.h"

namespace Rml {

enum class Unit : uint32_t {
    UNKNOWN = 0,
    KEYWORD = 1u << 0, // int: index into the property's keyword list
    STRING = 1u << 1,
    COLOUR = 1u << 2,
    NUMBER = 1u << 3,
    PERCENT = 1u << 4,
    PX = 1u << 5,
    DP = 1u << 6,
    EM = 1u << 7,
    REM = 1u << 8,
    VW = 1u << 9,
    VH = 1u << 10,
    DEG = 1u << 11,
    RAD = 1u << 12,
    TRANSFORM = 1u << 13,
};

class PropertyDefinition;
struct PropertySource;

struct Property {
    Property() = default;
    template <typename T>
    Property(T v, Unit u, int rule_specificity = -1)
        : value(Variant(v)), unit(u), specificity(rule_specificity) {}

    template <typename T> T Get() const { return value.Get<T>(); }
    String ToString() const;

    // Two properties are equal when value and unit are.
    bool operator==(const Property& o) const { return unit == o.unit && value == o.value; }
    bool operator!=(const Property& o) const { return !(*this == o); }

    Variant value;
    Unit unit = Unit::UNKNOWN;
    int specificity = -1;
    const PropertyDefinition* definition = nullptr;
    int parser_index = -1;
    SharedPtr<const PropertySource> source;
};

} // namespace Rml
