#pragma once
// The registry of properties, shorthands and value parsers.

#include "PropertyDictionary.h"
#include "PropertyParser.h"

namespace Rml {

class PropertyDefinition {
public:
    PropertyId GetId() const { return id_; }
    const String& GetName() const { return name_; }
    bool IsInherited() const { return inherited_; }
    const Property& GetDefaultValue() const { return default_value_; }
    // Tries the property's parsers in order; false when none accepts the text.
    bool ParseValue(Property& property, const String& value) const;
    // The keyword text of a keyword value, empty when the property has no such keyword.
    String GetKeyword(int value) const;

private:
    friend class StyleSheetSpecification;
    friend class StyleSheetSpecificationBuilder;
    struct ParserUse {
        int parser_slot;
        ParameterMap parameters;
    };
    PropertyId id_ = PropertyId::Invalid;
    String name_;
    bool inherited_ = false;
    Property default_value_;
    Vector<ParserUse> parsers_;
};

class StyleSheetSpecification {
public:
    // The parser registered under a name ("number", "length", "length_percent", "angle",
    // "keyword", "string", "color", "transform"), or null.
    static PropertyParser* GetParser(const String& parser_name);
    // Puts a parser in place of the one registered under the name (or adds a new name); every
    // property using that name parses through it from then on. The parser is not owned and must
    // outlive its use. False for a null parser.
    static bool RegisterParser(const String& parser_name, PropertyParser* parser);

    static const PropertyDefinition* GetProperty(PropertyId id);
    static const PropertyDefinition* GetProperty(const String& property_name);
    static PropertyId GetPropertyId(const String& property_name);
    static const String& GetPropertyName(PropertyId id);
    static bool IsShorthand(const String& name);
    // The longhand ids a name stands for: itself for a property, its parts for a shorthand.
    static Vector<PropertyId> GetPropertyIds(const String& name);

    // Parses "name: value" (shorthands expand into their parts) into the dictionary; false, with
    // nothing written, when the name or the value is not understood.
    static bool ParsePropertyDeclaration(PropertyDictionary& dictionary, const String& property_name,
                                         const String& property_value);
};

} // namespace Rml
