#pragma once
#include "Types.h"

namespace Rml {
namespace StringUtilities {

// Splits at the delimiter (not inside quotes or brackets), trims white space around each piece
// and drops empty pieces.
void ExpandString(StringList& string_list, const String& string, char delimiter = ',');
// Joins with the delimiter.
void JoinString(String& string, const StringList& string_list, char delimiter = ',');
String StripWhitespace(const String& string);
String ToLower(String string);

} // namespace StringUtilities
} // namespace Rml
