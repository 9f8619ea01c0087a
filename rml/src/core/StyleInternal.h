#pragma once
// Helpers shared by the style sheet parser, the property parsers and the cascade.

#include "RmlUi/Core/StyleSheetSpecification.h"
#include "RmlUi/Core/Types.h"

namespace Rml::detail {

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
String Trim(const String& s);
String Lower(String s);
bool EqualsNoCase(const String& a, const char* b);

// Splits "12.5px" into 12.5 and "px". The number must be finite as a float. An empty unit means
// a plain number.
bool SplitNumber(const String& text, float& number, String& unit);
// Unit of a length/percentage suffix ("" gives Unit::NUMBER); Unit::UNKNOWN when not one.
Unit LengthUnit(const String& suffix);

// Splits a value at white space outside brackets and quotes.
StringList SplitValue(const String& value);

} // namespace Rml::detail
