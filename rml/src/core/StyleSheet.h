#pragma once
// Parsed rules, selectors and the compiled index that elements are matched against.

#include "RmlUi/Core/Element.h"
#include "RmlUi/Core/PropertyDictionary.h"
#include "RmlUi/Core/StyleSheetContainer.h"

namespace Rml::detail {

struct AttributeSelector {
    enum class Op : uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
    String name;
    Op op = Op::Exists;
    String value;
};

struct Compound {
    enum Structural : uint8_t { FirstChild = 1, LastChild = 2, OnlyChild = 4, Empty = 8 };
    String tag; // lower case; empty matches any
    String id;
    StringList classes;
    StringList pseudo_classes;
    Vector<AttributeSelector> attributes;
    Vector<Compound> negations; // :not(...)
    uint8_t structural = 0;
    bool pseudo_element = false; // :before / :after: accepted, matches no element
};

enum class Combinator : uint8_t { Descendant, Child, NextSibling, SubsequentSibling };

struct Selector {
    Vector<Compound> compounds;     // left to right; the last one is the subject
    Vector<Combinator> combinators; // combinators[i] joins compounds[i] and compounds[i + 1]
    uint32_t specificity = 0;
};

struct Declaration {
    PropertyId id;
    Property property;
    bool important;
};

struct StyleRule {
    Vector<Selector> selectors;
    Vector<Declaration> declarations;
};

// Where a name used in selectors sits, which decides what a change of it on an element dirties.
enum FeaturePlace : uint8_t { kSubject = 1, kAncestor = 2, kSibling = 4 };

struct SelectorRef {
    const Selector* selector;
    uint32_t rule_index;
};

struct CompiledStyleSheet {
    Vector<SharedPtr<const StyleRule>> rules;

    UnorderedMap<String, Vector<SelectorRef>> by_id, by_class, by_tag;
    Vector<SelectorRef> universal;
    // Keys: "." class, ":" pseudo-class, "[" attribute, "#" id; values: FeaturePlace bits.
    UnorderedMap<String, uint8_t> features;
    bool structural = false; // sibling combinators or structural pseudo-classes in use

    void Build();
    uint8_t Feature(const String& key) const {
        auto it = features.find(key);
        return it == features.end() ? 0 : it->second;
    }
};

struct MatchedRule {
    const StyleRule* rule;
    uint32_t specificity;
    uint32_t order;
};

// Matching rules for an element in ascending priority (specificity, then source order).
void MatchElement(const CompiledStyleSheet& sheet, const Element* element, const Element* root,
                  Vector<MatchedRule>& out);
bool MatchSelector(const Selector& selector, const Element* element, const Element* root);

// Parses RCSS text into rules; returns the rules, logs bad parts.
void ParseStyleSheet(const String& text, const String& source_url, int begin_line,
                     Vector<SharedPtr<const StyleRule>>& out);
// A selector list ("a > b, .c"); false when any selector in it is invalid.
bool ParseSelectorList(const String& text, Vector<Selector>& out);

} // namespace Rml::detail
