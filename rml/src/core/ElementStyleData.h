#pragma once
#include "StyleSheet.h"

namespace Rml::detail {

// What the cascade keeps per element between style updates.
struct ElementStyleData {
    SharedPtr<const CompiledStyleSheet> sheet; // keeps the matched rules alive
    Vector<MatchedRule> matched;
    SharedPtr<const CompiledStyleSheet> applied_sheet; // documents: the sheet their tree was matched with
};

} // namespace Rml::detail
