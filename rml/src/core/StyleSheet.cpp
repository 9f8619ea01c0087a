/*
 * Parses style sheet text into rules, indexes them and finds the rules that match an element.
 * ParseStyleSheet strips comments, cuts the text into selector and declaration blocks and appends
 * the rules that hold usable declarations; CompiledStyleSheet::Build then files each selector
 * under one key of its rightmost compound. MatchElement collects candidates from those buckets,
 * checks them fully from right to left and sorts the hits by specificity and rule order.
 * Containers replace their compiled sheet as a whole instead of editing it, so a holder of the old
 * one keeps a consistent view. Memory streams supply the text.
 */
#include "StyleSheet.h"

#include "FileRead.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "RmlUi/Core/ElementText.h"
#include "RmlUi/Core/Factory.h"
#include "RmlUi/Core/Log.h"
#include "RmlUi/Core/StringUtilities.h"
#include "RmlUi/Core/StyleSheetSpecification.h"
#include "StyleInternal.h"

namespace Rml {

namespace detail {

namespace {

// Bytes from 0x80 up count as identifier characters, so UTF-8 names pass through whole without
// being decoded.
bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A recursive-descent parser over one selector without commas. i_ is the read position shared by
// all methods; after a failure both the position and the output are partly advanced and should be
// discarded.
class SelectorParser {
public:
    explicit SelectorParser(const String& text) : s_(text) {}

    // Alternates compounds and combinators until the text ends. On success there is one combinator
    // fewer than compounds, and combinators[k] joins compounds[k] to compounds[k + 1], which
    // MatchFrom relies on.
    bool ParseSelector(Selector& out) {
        SkipSpace();
        while (i_ < s_.size()) {
            if (!out.compounds.empty()) {
                // White space is a descendant combinator only if no explicit sign follows it, so
                // its presence is remembered before looking at the next character. In "a > b" the
                // spaces around '>' have no meaning, and trailing space simply ends the selector.
                bool space = SkipSpace();
                if (i_ >= s_.size()) break;
                Combinator c = Combinator::Descendant;
                if (s_[i_] == '>')
                    c = Combinator::Child;
                else if (s_[i_] == '+')
                    c = Combinator::NextSibling;
                else if (s_[i_] == '~')
                    c = Combinator::SubsequentSibling;
                else if (!space)
                    return false;
                if (c != Combinator::Descendant) {
                    ++i_;
                    SkipSpace();
                }
                out.combinators.push_back(c);
            }
            Compound compound;
            if (!ParseCompound(compound)) return false;
            out.compounds.push_back(std::move(compound));
        }
        if (out.compounds.empty() || out.combinators.size() + 1 != out.compounds.size()) return false;
        uint32_t a = 0, b = 0, c = 0;
        for (auto& comp : out.compounds)
            Count(comp, a, b, c);
        // Packs the three counts into one integer that compares like the triple. Capping each at
        // 255 keeps one from carrying into the next, so 300 classes still rank below one id. "#a
        // .b c" gives 1, 1, 1, which is 0x010101.
        out.specificity = std::min(a, 255u) << 16 | std::min(b, 255u) << 8 | std::min(c, 255u);
        return true;
    }

    // Reads an optional tag or '*', then any run of '#', '.', '[' and ':' parts, and stops at the
    // first other character. '*' leaves the tag empty, which matches any tag. Returns false if
    // nothing was consumed, so a combinator at the end of a selector is an error.
    bool ParseCompound(Compound& out) {
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '*') {
            ++i_;
        } else if (i_ < s_.size() && IsIdentChar(s_[i_])) {
            out.tag = Lower(Ident());
        }
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '#') {
                ++i_;
                String id = Ident();
                if (id.empty()) return false;
                out.id = id;
            } else if (c == '.') {
                ++i_;
                String cls = Ident();
                if (cls.empty()) return false;
                out.classes.push_back(cls);
            } else if (c == '[') {
                AttributeSelector a;
                if (!ParseAttribute(a)) return false;
                out.attributes.push_back(std::move(a));
            } else if (c == ':') {
                ++i_;
                bool element = false;
                if (i_ < s_.size() && s_[i_] == ':') {
                    ++i_;
                    element = true;
                }
                String name = Lower(Ident());
                if (name.empty()) return false;
                // The single-colon spelling of before and after is accepted as well. Any other
                // name after '::' rejects the selector.
                if (element || name == "before" || name == "after") {
                    if (name != "before" && name != "after") return false;
                    out.pseudo_element = true;
                } else if (name == "not") {
                    if (i_ >= s_.size() || s_[i_] != '(') return false;
                    // The argument runs to the first ')', so a :not inside a :not is cut short and
                    // rejected. The inner parser has to use up all of its text, which limits the
                    // argument to a single compound.
                    size_t close = s_.find(')', i_);
                    if (close == String::npos) return false;
                    SelectorParser inner(Trim(s_.substr(i_ + 1, close - i_ - 1)));
                    Compound neg;
                    // A negated pseudo-element is refused because MatchCompound returns false for
                    // it, and its negation would then hold for every element.
                    if (!inner.ParseCompound(neg) || inner.i_ != inner.s_.size() || neg.pseudo_element)
                        return false;
                    out.negations.push_back(std::move(neg));
                    i_ = close + 1;
                } else if (name == "first-child") {
                    out.structural |= Compound::FirstChild;
                } else if (name == "last-child") {
                    out.structural |= Compound::LastChild;
                } else if (name == "only-child") {
                    out.structural |= Compound::OnlyChild;
                } else if (name == "empty") {
                    out.structural |= Compound::Empty;
                } else {
                    if (i_ < s_.size() && s_[i_] == '(')
                        return false; // functional pseudo-classes we do not know
                    out.pseudo_classes.push_back(name);
                }
            } else {
                break;
            }
        }
        return i_ > start;
    }

    size_t Position() const { return i_; }

private:
    // Adds up specificity: ids in a, classes, pseudo-classes and attributes in b, tags and
    // pseudo-elements in d. A :not counts as much as its argument and adds nothing itself.
    static void Count(const Compound& c, uint32_t& a, uint32_t& b, uint32_t& d) {
        if (!c.id.empty()) ++a;
        b += static_cast<uint32_t>(c.classes.size() + c.pseudo_classes.size() + c.attributes.size());
        // Clears the lowest set bit each round, so the loop runs once per structural pseudo-class
        // present.
        for (uint8_t s = c.structural; s; s &= s - 1)
            ++b;
        if (!c.tag.empty()) ++d;
        if (c.pseudo_element) ++d;
        for (auto& n : c.negations)
            Count(n, a, b, d);
    }

    bool SkipSpace() {
        size_t start = i_;
        while (i_ < s_.size() && IsSpace(s_[i_]))
            ++i_;
        return i_ > start;
    }

    String Ident() {
        size_t start = i_;
        while (i_ < s_.size() && IsIdentChar(s_[i_]))
            ++i_;
        return s_.substr(start, i_ - start);
    }

    // Expects i_ on the '[' and leaves it behind the ']'. A bare name is accepted as a test for
    // presence; otherwise the first operator character splits the name from the value.
    bool ParseAttribute(AttributeSelector& a) {
        size_t close = s_.find(']', i_);
        if (close == String::npos) return false;
        String inner = Trim(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
        size_t op = inner.find_first_of("=~|^$*");
        if (op == String::npos) {
            a.name = inner;
            for (char c : a.name)
                if (!IsIdentChar(c)) return false;
            return !a.name.empty();
        }
        a.name = Trim(inner.substr(0, op));
        if (a.name.empty()) return false;
        for (char c : a.name)
            if (!IsIdentChar(c)) return false;
        size_t value_start = op + 1;
        switch (inner[op]) {
        case '=':
            a.op = AttributeSelector::Op::Equals;
            break;
        case '~':
            a.op = AttributeSelector::Op::Includes;
            break;
        case '|':
            a.op = AttributeSelector::Op::DashMatch;
            break;
        case '^':
            a.op = AttributeSelector::Op::Prefix;
            break;
        case '$':
            a.op = AttributeSelector::Op::Suffix;
            break;
        case '*':
            a.op = AttributeSelector::Op::Substring;
            break;
        }
        // The two-character operators need '=' right after the sign: in "a~=b" op is 1 and the
        // value starts at 3.
        if (inner[op] != '=') {
            if (op + 1 >= inner.size() || inner[op + 1] != '=') return false;
            value_start = op + 2;
        }
        String value = Trim(inner.substr(value_start));
        // Quoted values may hold any characters, while unquoted ones are limited to identifier
        // characters.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        else
            for (char c : value)
                if (!IsIdentChar(c)) return false;
        a.value = value;
        return true;
    }

    String s_;
    size_t i_ = 0;
};

// Log messages of one sheet are capped, so a file of noise cannot flood the log.
class SheetLog {
public:
    SheetLog(const String& url) : url_(url) {}
    // Reports the number of dropped messages once, when parsing of the sheet is over and the log
    // object goes out of scope.
    ~SheetLog() {
        if (suppressed_ > 0)
            Log::Message(Log::LT_WARNING, "%s: %d further problems not reported.", url_.c_str(), suppressed_);
    }
    void Report(int line, const String& what) {
        if (count_++ >= kLimit) {
            ++suppressed_;
            return;
        }
        // A long message is cut to 77 characters plus three dots, 80 in all.
        String shown = what.size() > 80 ? what.substr(0, 77) + "..." : what;
        Log::Message(Log::LT_WARNING, "%s:%d: %s", url_.c_str(), line, shown.c_str());
    }

private:
    static constexpr int kLimit = 100;
    String url_;
    int count_ = 0;
    int suppressed_ = 0;
};

String StripComments(const String& text) {
    String out;
    out.reserve(text.size());
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            // A newline also ends a string, so a missing closing quote affects one line rather
            // than the whole sheet.
            if (c == quote || c == '\n') quote = 0;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            size_t stop = end == String::npos ? text.size() : end + 2;
            for (size_t k = i; k < stop; ++k)
                if (text[k] == '\n') out += '\n'; // keep line numbers
            out += ' ';
            i = stop - 1;
        } else {
            if (c == '"' || c == '\'') quote = c;
            out += c;
        }
    }
    return out;
}

// Splits a block into declarations and adds their parsed properties to out. A bad declaration is
// logged and skipped while the rest still count. Afterwards out holds at most one entry per
// property id, provided it did so before.
void ParseDeclarations(const String& block, int line, SheetLog& log, Vector<Declaration>& out) {
    size_t i = 0;
    size_t counted = 0; // line numbers are counted incrementally: blocks may be huge
    while (i <= block.size()) {
        // One declaration up to ';' outside quotes and brackets.
        size_t start = i;
        char quote = 0;
        int depth = 0;
        while (i < block.size()) {
            char c = block[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                // Semicolons inside parentheses belong to the value, as in url(a;b).
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if (c == ';' && depth == 0) {
                break;
            }
            ++i;
        }
        line += static_cast<int>(std::count(block.begin() + static_cast<long>(counted),
                                            block.begin() + static_cast<long>(start), '\n'));
        counted = start;
        const int decl_line = line;
        String decl = Trim(block.substr(start, i - start));
        // Steps over the ';', or past the end after the last declaration, which is what lets the
        // outer loop finish.
        ++i;
        if (decl.empty()) continue;
        // The first colon separates name and value, so the value may contain colons itself.
        size_t colon = decl.find(':');
        if (colon == String::npos) {
            log.Report(decl_line, "not a declaration: '" + decl + "'");
            continue;
        }
        String name = Trim(decl.substr(0, colon));
        String value = Trim(decl.substr(colon + 1));
        bool important = false;
        // Only a final '!' followed by "important", in any case and with optional space between,
        // is cut off. Any other '!' stays part of the value.
        size_t bang = value.rfind('!');
        if (bang != String::npos && EqualsNoCase(Trim(value.substr(bang + 1)), "important")) {
            important = true;
            value = Trim(value.substr(0, bang));
        }
        PropertyDictionary parsed;
        if (name.empty() || value.empty() ||
            !StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value)) {
            // Looks the name up again just to word the message: a known name means that the value
            // was at fault.
            bool known = StyleSheetSpecification::GetPropertyId(name) != PropertyId::Invalid ||
                         StyleSheetSpecification::IsShorthand(name);
            log.Report(decl_line, known ? "bad value in '" + decl + "'" : "unknown property '" + name + "'");
            continue;
        }
        // A shorthand yields several properties, and each one replaces its own earlier entry
        // separately.
        for (auto& [id, prop] : parsed.GetProperties()) {
            // A later declaration of the same property in the block replaces the earlier one.
            auto it = std::find_if(out.begin(), out.end(),
                                   [wanted = id](const Declaration& d) { return d.id == wanted; });
            if (it != out.end()) {
                // An important entry survives a later normal one; a later important one still
                // replaces it.
                if (it->important && !important) continue;
                out.erase(it);
            }
            out.push_back({id, prop, important});
        }
    }
}

} // namespace

// Parses into a local list first, so out is unchanged on failure. One bad selector makes the whole
// list invalid, and the caller then drops the rule.
bool ParseSelectorList(const String& text, Vector<Selector>& out) {
    StringList parts;
    StringUtilities::ExpandString(parts, text, ',');
    if (parts.empty()) return false;
    Vector<Selector> result;
    for (auto& p : parts) {
        Selector sel;
        SelectorParser parser(p);
        if (!parser.ParseSelector(sel)) return false;
        result.push_back(std::move(sel));
    }
    for (auto& s : result)
        out.push_back(std::move(s));
    return true;
}

// Appends the rules of a sheet to out in source order. Errors are logged and parsing resumes after
// the broken statement or block, so one mistake does not lose the rest of the sheet.
void ParseStyleSheet(const String& raw, const String& source_url, int begin_line,
                     Vector<SharedPtr<const StyleRule>>& out) {
    SheetLog log(source_url.empty() ? String("[style sheet]") : source_url);
    const String text = StripComments(raw);
    size_t i = 0;
    int line = begin_line;
    size_t line_pos = 0;
    // Counts newlines only from the last position asked for, which keeps the total work linear.
    // Positions have to be asked in rising order; a smaller one just returns the latest line.
    auto line_at = [&](size_t pos) {
        if (pos < line_pos) return line;
        line += static_cast<int>(std::count(text.begin() + static_cast<long>(line_pos),
                                            text.begin() + static_cast<long>(pos), '\n'));
        line_pos = pos;
        return line;
    };
    // The end of a block opened just before `from`, honouring nesting and quotes; npos at EOF.
    auto block_end = [&](size_t from) {
        int depth = 1;
        char quote = 0;
        for (size_t k = from; k < text.size(); ++k) {
            char c = text[k];
            if (quote) {
                if (c == quote || c == '\n') quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return k;
            }
        }
        return String::npos;
    };
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size()) break;
        size_t prelude_start = i;
        // The prelude runs to '{'; a ';' or '}' first means a broken rule.
        char quote = 0;
        while (i < text.size()) {
            char c = text[i];
            if (quote) {
                if (c == quote || c == '\n') quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '{' || c == '}' || c == ';') {
                break;
            }
            ++i;
        }
        String prelude = Trim(text.substr(prelude_start, i - prelude_start));
        // Has to be asked before the line of the opening brace further down, since line_at only
        // moves forward.
        int rule_line = line_at(prelude_start);
        if (i >= text.size()) {
            log.Report(rule_line, "rule without a block: '" + prelude + "'");
            break;
        }
        if (text[i] == '}' || text[i] == ';') {
            log.Report(rule_line,
                       text[i] == '}' ? "stray '}'" : "statement without a block: '" + prelude + "'");
            ++i;
            continue;
        }
        size_t open = i;
        // Matching nested braces here means that an at-rule with inner rules is skipped as one
        // unit.
        size_t close = block_end(open + 1);
        String body = text.substr(open + 1, (close == String::npos ? text.size() : close) - open - 1);
        // The position moves behind the block before any check, so each continue below resumes at
        // the next rule.
        i = close == String::npos ? text.size() : close + 1;
        if (!prelude.empty() && prelude[0] == '@') {
            log.Report(rule_line, "unsupported at-rule '" + prelude + "' skipped");
            continue;
        }
        auto rule = std::make_shared<StyleRule>();
        if (prelude.empty() || !ParseSelectorList(prelude, rule->selectors)) {
            log.Report(rule_line, "bad selector '" + prelude + "'; rule skipped");
            continue;
        }
        if (body.find('{') != String::npos) {
            log.Report(rule_line, "nested block in rule '" + prelude + "'; rule skipped");
            continue;
        }
        ParseDeclarations(body, line_at(open), log, rule->declarations);
        // An unclosed last block is reported, but the declarations read from it are still used.
        if (close == String::npos) log.Report(rule_line, "block of '" + prelude + "' not closed");
        if (!rule->declarations.empty()) out.push_back(std::move(rule));
    }
}

// ------------------------------------------------------------------------------ compiled sheet

void CompiledStyleSheet::Build() {
    by_id.clear();
    by_class.clear();
    by_tag.clear();
    universal.clear();
    features.clear();
    structural = false;
    // Takes itself as an argument because a lambda cannot name itself; this is how it descends
    // into negations, whose names matter to a match just as much.
    auto note_compound = [&](const Compound& c, uint8_t place, auto&& self) -> void {
        if (!c.id.empty()) features["#" + c.id] |= place;
        for (auto& cls : c.classes) {
            features["." + cls] |= place;
            features["[type"] |= place; // an <input>'s type acts as a class
        }
        for (auto& p : c.pseudo_classes) {
            features[":" + p] |= place;
            // MatchCompound also accepts the attribute of the same name for these two, so that
            // attribute is recorded as well.
            if (p == "disabled" || p == "checked") features["[" + p] |= place;
        }
        for (auto& a : c.attributes)
            features["[" + a.name] |= place;
        if (c.structural) structural = true;
        for (auto& n : c.negations)
            self(n, place, self);
    };
    for (uint32_t r = 0; r < rules.size(); ++r) {
        for (const Selector& sel : rules[r]->selectors) {
            const Compound& subject = sel.compounds.back();
            if (subject.pseudo_element) continue; // never matches an element
            SelectorRef ref{&sel, r};
            // Each selector goes into exactly one bucket, chosen by the narrowest key: id, then
            // first class, then tag. "div.a.b" is found through class a alone. Subjects with only
            // attributes, pseudo-classes or negations end up in universal.
            if (!subject.id.empty())
                by_id[subject.id].push_back(ref);
            else if (!subject.classes.empty())
                by_class[subject.classes.front()].push_back(ref);
            else if (!subject.tag.empty())
                by_tag[subject.tag].push_back(ref);
            else
                universal.push_back(ref);
            uint8_t place = kSubject;
            // Walks from the subject to the left and gathers the relations crossed on the way. In
            // ".a + .b .c", c is noted as subject, b as ancestor, and a as both ancestor and
            // sibling.
            for (size_t k = sel.compounds.size(); k-- > 0;) {
                note_compound(sel.compounds[k], place, note_compound);
                if (k > 0) {
                    Combinator comb = sel.combinators[k - 1];
                    if (comb == Combinator::NextSibling || comb == Combinator::SubsequentSibling) {
                        structural = true;
                        place |= kSibling;
                    } else {
                        place |= kAncestor;
                    }
                    place &= static_cast<uint8_t>(~kSubject);
                }
            }
        }
    }
}

namespace {

// An input element also carries its type as a class, and "text" stands in when the attribute is
// absent. MatchElement repeats this rule for its class lookup, so both have to agree.
bool HasClass(const Element* e, const String& cls) {
    if (e->IsClassSet(cls)) return true;
    if (e->GetTagName() == "input") {
        const Variant* type = e->GetAttribute("type");
        String t = type ? type->Get<String>() : String("text");
        return t == cls;
    }
    return false;
}

// An absent attribute fails every operator. Prefix, suffix and substring tests with an empty value
// match nothing, although an empty string is formally part of any text.
bool MatchAttribute(const Element* e, const AttributeSelector& a) {
    const Variant* v = e->GetAttribute(a.name);
    if (!v) return false;
    if (a.op == AttributeSelector::Op::Exists) return true;
    String s = v->Get<String>();
    switch (a.op) {
    case AttributeSelector::Op::Equals:
        return s == a.value;
    case AttributeSelector::Op::Includes: {
        for (auto& w : SplitValue(s))
            if (w == a.value) return true;
        return false;
    }
    case AttributeSelector::Op::DashMatch:
        // Matches the value itself or the value followed by '-': "en" accepts "en" and "en-GB" but
        // not "english". The length test comes first so that the index is within the string.
        return s == a.value || (s.size() > a.value.size() && s.compare(0, a.value.size(), a.value) == 0 &&
                                s[a.value.size()] == '-');
    case AttributeSelector::Op::Prefix:
        return !a.value.empty() && s.compare(0, a.value.size(), a.value) == 0;
    case AttributeSelector::Op::Suffix:
        return !a.value.empty() && s.size() >= a.value.size() &&
               s.compare(s.size() - a.value.size(), a.value.size(), a.value) == 0;
    case AttributeSelector::Op::Substring:
        return !a.value.empty() && s.find(a.value) != String::npos;
    default:
        return false;
    }
}

bool IsTextNode(const Element* e) {
    return e->GetTagName() == "#text";
}

const Element* PreviousElementSibling(const Element* e) {
    for (const Element* s = e->GetPreviousSibling(); s; s = s->GetPreviousSibling())
        if (!IsTextNode(s)) return s;
    return nullptr;
}
// Children that are not part of the document (the parts of a scroll bar, after the document's
// children) are invisible to structural selectors.
const Element* NextElementSibling(const Element* e) {
    const Element* parent = e->GetParentNode();
    if (!parent) return nullptr;
    // The argument false leaves out children that are not part of the document. If e is such a
    // child itself, the loop never meets it and the result is null.
    const int dom_children = parent->GetNumChildren(false);
    bool after = false;
    for (int i = 0; i < dom_children; ++i) {
        const Element* s = parent->GetChild(i);
        if (after && !IsTextNode(s)) return s;
        if (s == e) after = true;
    }
    return nullptr;
}

// Tests one compound against one element without looking at combinators. Empty parts set no
// condition, so a compound parsed from '*' matches any element.
bool MatchCompound(const Compound& c, const Element* e) {
    if (c.pseudo_element) return false;
    if (!c.tag.empty() && c.tag != e->GetTagName()) return false;
    if (!c.id.empty() && c.id != e->GetId()) return false;
    for (auto& cls : c.classes)
        if (!HasClass(e, cls)) return false;
    for (auto& p : c.pseudo_classes) {
        if (e->IsPseudoClassSet(p)) continue;
        if ((p == "disabled" || p == "checked") && e->HasAttribute(p)) continue;
        return false;
    }
    for (auto& a : c.attributes)
        if (!MatchAttribute(e, a)) return false;
    if (c.structural) {
        // only-child is tested in both conditions, so it needs neither a previous nor a next
        // element sibling. Text nodes do not count as siblings here.
        if ((c.structural & (Compound::FirstChild | Compound::OnlyChild)) && PreviousElementSibling(e))
            return false;
        if ((c.structural & (Compound::LastChild | Compound::OnlyChild)) && NextElementSibling(e))
            return false;
        if (c.structural & Compound::Empty) {
            for (int i = 0; i < e->GetNumChildren(); ++i) {
                const Element* child = e->GetChild(i);
                if (!IsTextNode(child)) return false;
                // A text child with no characters still leaves the element empty. The cast relies
                // on the "#text" tag checked in the line before.
                if (!static_cast<const ElementText*>(child)->GetText().empty()) return false;
            }
        }
    }
    for (auto& n : c.negations)
        if (MatchCompound(n, e)) return false;
    return true;
}

// Matches compounds[0..k] with compounds[k] on e.
bool MatchFrom(const Selector& sel, size_t k, const Element* e, const Element* root) {
    if (!MatchCompound(sel.compounds[k], e)) return false;
    if (k == 0) return true;
    switch (sel.combinators[k - 1]) {
    case Combinator::Child: {
        const Element* p = e == root ? nullptr : e->GetParentNode();
        return p && MatchFrom(sel, k - 1, p, root);
    }
    case Combinator::Descendant:
        // Tries every ancestor rather than just the nearest match. For "a > b c" the closest b may
        // not be a child of a while one further up is, so a failure further left has to come back
        // here and go on.
        for (const Element* p = e == root ? nullptr : e->GetParentNode(); p;
             p = p == root ? nullptr : p->GetParentNode())
            if (MatchFrom(sel, k - 1, p, root)) return true;
        return false;
    case Combinator::NextSibling: {
        const Element* s = PreviousElementSibling(e);
        return s && MatchFrom(sel, k - 1, s, root);
    }
    case Combinator::SubsequentSibling:
        for (const Element* s = PreviousElementSibling(e); s; s = PreviousElementSibling(s))
            if (MatchFrom(sel, k - 1, s, root)) return true;
        return false;
    }
    return false;
}

} // namespace

// The selector needs at least one compound, or the index would wrap around; ParseSelector refuses
// empty selectors.
bool MatchSelector(const Selector& selector, const Element* element, const Element* root) {
    return MatchFrom(selector, selector.compounds.size() - 1, element, root);
}

// Fills out with each matching rule once, weakest first, so that applying them in sequence lets
// the strongest win. The buckets only narrow the candidates; each one is still checked in full.
void MatchElement(const CompiledStyleSheet& sheet, const Element* e, const Element* root,
                  Vector<MatchedRule>& out) {
    out.clear();
    auto visit = [&](const Vector<SelectorRef>& refs) {
        for (const SelectorRef& ref : refs) {
            if (!MatchSelector(*ref.selector, e, root)) continue;
            const StyleRule* rule = sheet.rules[ref.rule_index].get();
            auto it =
                std::find_if(out.begin(), out.end(), [&](const MatchedRule& m) { return m.rule == rule; });
            if (it == out.end())
                out.push_back({rule, ref.selector->specificity, ref.rule_index});
            else
                it->specificity = std::max(it->specificity, ref.selector->specificity);
        }
    };
    auto lookup = [&](const UnorderedMap<String, Vector<SelectorRef>>& map, const String& key) {
        auto it = map.find(key);
        if (it != map.end()) visit(it->second);
    };
    visit(sheet.universal);
    if (!sheet.by_tag.empty()) lookup(sheet.by_tag, e->GetTagName());
    if (!sheet.by_id.empty() && !e->GetId().empty()) lookup(sheet.by_id, e->GetId());
    if (!sheet.by_class.empty()) {
        for (auto& c : e->GetClassList())
            lookup(sheet.by_class, c);
        if (e->GetTagName() == "input") {
            const Variant* type = e->GetAttribute("type");
            String t = type ? type->Get<String>() : String("text");
            // Skips the type if it is also set as a class, since the loop above has already
            // visited that bucket.
            if (!e->IsClassSet(t)) lookup(sheet.by_class, t);
        }
    }
    std::sort(out.begin(), out.end(), [](const MatchedRule& a, const MatchedRule& b) {
        // Rule order breaks ties, so of two equally specific rules the later one comes last.
        return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
    });
}

} // namespace detail

// ------------------------------------------------------------------------------ container

StyleSheetContainer::StyleSheetContainer() : compiled_(std::make_shared<detail::CompiledStyleSheet>()) {}
StyleSheetContainer::~StyleSheetContainer() = default;

int StyleSheetContainer::GetNumRules() const {
    return static_cast<int>(compiled_->rules.size());
}

// Reads from the stream's current position to its end and adds the rules after the existing ones,
// which lets them win ties. Returns false for a null stream only; problems in the text are logged
// and skipped.
bool StyleSheetContainer::LoadStyleSheetContainer(Stream* stream, int begin_line_number) {
    if (!stream) return false;
    String text;
    stream->Read(text, stream->Length() - stream->Tell());
    // Works on a copy and swaps it in after Build, so others sharing the old sheet never see rules
    // without a matching index.
    auto next = std::make_shared<detail::CompiledStyleSheet>(*compiled_);
    detail::ParseStyleSheet(text, stream->GetSourceURL().GetURL(), begin_line_number, next->rules);
    next->Build();
    compiled_ = std::move(next);
    return true;
}

// Puts the other container's rules after its own, so on equal specificity the other one wins. The
// rules themselves are shared, not copied, and the index is rebuilt because rule positions have
// shifted.
void StyleSheetContainer::MergeStyleSheetContainer(const StyleSheetContainer& other) {
    auto next = std::make_shared<detail::CompiledStyleSheet>();
    next->rules = compiled_->rules;
    next->rules.insert(next->rules.end(), other.compiled_->rules.begin(), other.compiled_->rules.end());
    next->Build();
    compiled_ = std::move(next);
}

// Leaves both inputs unchanged. The merge order matters: this container first, then other, so
// other takes precedence on ties.
SharedPtr<StyleSheetContainer>
StyleSheetContainer::CombineStyleSheetContainer(const StyleSheetContainer& other) const {
    auto out = std::make_shared<StyleSheetContainer>();
    out->MergeStyleSheetContainer(*this);
    out->MergeStyleSheetContainer(other);
    return out;
}

SharedPtr<StyleSheetContainer> Factory::InstanceStyleSheetString(const String& string) {
    StreamMemory stream(reinterpret_cast<const byte*>(string.data()), string.size());
    stream.SetSourceURL("[from string]");
    return InstanceStyleSheetStream(&stream);
}

// Returns null if the file cannot be read. A readable file gives a container even when it holds no
// valid rule.
SharedPtr<StyleSheetContainer> Factory::InstanceStyleSheetFile(const String& file_name) {
    String text, reason;
    if (!detail::ReadWholeFile(file_name, text, reason)) {
        Log::Message(Log::LT_ERROR, "Could not open style sheet '%s': %s", file_name.c_str(), reason.c_str());
        return nullptr;
    }
    StreamMemory stream(reinterpret_cast<const byte*>(text.data()), text.size());
    stream.SetSourceURL(file_name);
    return InstanceStyleSheetStream(&stream);
}

SharedPtr<StyleSheetContainer> Factory::InstanceStyleSheetStream(Stream* stream) {
    if (!stream) return nullptr;
    auto container = std::make_shared<StyleSheetContainer>();
    container->LoadStyleSheetContainer(stream);
    return container;
}

// ------------------------------------------------------------------------------ streams

Stream::~Stream() = default;

// Appends to the buffer instead of replacing its content. It grows by the requested size, then
// shrinks to what was really read, and returns that count.
size_t Stream::Read(String& buffer, size_t bytes) {
    size_t old = buffer.size();
    buffer.resize(old + bytes);
    size_t n = Read(buffer.data() + old, bytes);
    buffer.resize(old + n);
    return n;
}

// An origin other than SEEK_SET or SEEK_CUR counts from the end. The end itself is a valid target;
// anything outside the data returns false and leaves the position alone.
bool StreamMemory::Seek(long offset, int origin) {
    long base = origin == SEEK_SET   ? 0
                : origin == SEEK_CUR ? static_cast<long>(position_)
                                     : static_cast<long>(data_.size());
    long target = base + offset;
    if (target < 0 || target > static_cast<long>(data_.size())) return false;
    position_ = static_cast<size_t>(target);
    return true;
}

size_t StreamMemory::Read(void* buffer, size_t bytes) {
    // Seek and Write keep position_ within the data size, so the subtraction cannot wrap. With 10
    // bytes and position 8, a request for 5 returns 2, and the next one returns 0.
    size_t n = std::min(bytes, data_.size() - position_);
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

size_t StreamMemory::Write(const void* buffer, size_t bytes) {
    const byte* b = static_cast<const byte*>(buffer);
    // Overwrites from the current position and grows the data only by the part that runs past the
    // end.
    if (position_ + bytes > data_.size()) data_.resize(position_ + bytes);
    if (bytes) std::memcpy(data_.data() + position_, b, bytes);
    position_ += bytes;
    return bytes;
}

} // namespace Rml
