/*
 * Turns the text of RCSS declarations into typed Property values. A registry, built on first use,
 * holds the known properties with their defaults and parsers, plus the shorthands that spread over
 * several properties. A declaration is looked up by its lower-case name: a longhand goes to its
 * parsers in turn until one accepts it, while a shorthand is taken apart and its pieces run
 * through the same longhand parsers. Definitions refer to parsers by slot number, so a host can
 * replace a parser for the properties that use it. The string helpers at the top do the splitting
 * for both the parsers and the registry builder.
 */
#include "RmlUi/Core/StyleSheetSpecification.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "RmlUi/Core/StringUtilities.h"
#include "RmlUi/Core/Transform.h"
#include "StyleInternal.h"

namespace Rml {

PropertyParser::~PropertyParser() = default;

namespace detail {

// An empty or all-blank string ends the first loop with a equal to b, so the result is an empty
// string. The b > a test keeps the second loop from walking back past the start.
String Trim(const String& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsSpace(s[a]))
        ++a;
    while (b > a && IsSpace(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// Works on its own copy, so the caller's string keeps its case. Unit names, keywords and property
// names are stored in lower case here, so text has to be folded with this before it is compared or
// looked up.
String Lower(String s) {
    for (char& c : s)
        c = LowerAscii(c);
    return s;
}

// b must be null-terminated. Comparing the lengths first lets one index run over both strings and
// keeps "re" from matching "red".
bool EqualsNoCase(const String& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Splits "1.5EM" into 1.5 and "em". Exponents are read as well: "1e3" gives 1000, while in "1em"
// no digits follow the e, so it stays with the unit. The unit is not trimmed, so "10 px" gives "
// px", which matches no unit. The outputs are written only on success.
bool SplitNumber(const String& text_in, float& number, String& unit) {
    String text = Trim(text_in);
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    const char* start = first;
    // from_chars does not accept a leading plus sign, so it is skipped by hand. A lone "+" then
    // leaves start equal to last and is refused.
    if (*start == '+') ++start;
    // from_chars would accept "inf" and "nan"; values must start like a number.
    if (start == last || !((*start >= '0' && *start <= '9') || *start == '.' || *start == '-')) return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(start, last, v);
    // Parsing in double lets values too large for a float be caught before the cast: "1e39" fits a
    // double but exceeds the limit. The finite test also stops "-inf", which gets past the
    // first-character test because of its minus sign.
    if (ec != std::errc() || !std::isfinite(v) || std::fabs(v) > 3.0e38) return false;
    number = static_cast<float>(v);
    unit = Lower(String(ptr, last));
    return true;
}

// Expects the lower-case suffix that SplitNumber returns. An empty suffix gives NUMBER, and the
// caller decides whether that means pixels. Other suffixes, "deg" included, give UNKNOWN, which
// callers must reject.
Unit LengthUnit(const String& s) {
    if (s.empty()) return Unit::NUMBER;
    if (s == "px") return Unit::PX;
    if (s == "dp") return Unit::DP;
    if (s == "%") return Unit::PERCENT;
    if (s == "em") return Unit::EM;
    if (s == "rem") return Unit::REM;
    if (s == "vw") return Unit::VW;
    if (s == "vh") return Unit::VH;
    return Unit::UNKNOWN;
}

// Splits at blanks outside quotes and parentheses: "1px rgb(1, 2, 3)" gives "1px" and "rgb(1, 2,
// 3)". Runs of blanks produce no empty parts, and a blank value produces an empty list. Quotes
// stay in the parts. Square brackets are not counted here, unlike in ExpandString.
StringList SplitValue(const String& value) {
    StringList out;
    String current;
    int depth = 0;
    char quote = 0;
    for (char c : value) {
        if (quote) {
            current += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        if (IsSpace(c) && depth == 0) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is collected.
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

} // namespace detail

// ------------------------------------------------------------------------------ string helpers

namespace StringUtilities {

// Appends to string_list without clearing it, unlike JoinString. Pieces are trimmed and empty ones
// dropped, so "a, , b" adds two pieces and a blank string adds none. Quotes are kept, and callers
// that don't want them remove them afterwards.
void ExpandString(StringList& string_list, const String& string, char delimiter) {
    String current;
    // Counts round and square brackets together. It is not allowed below 0, since a stray closing
    // bracket would otherwise keep the delimiters after it from splitting.
    int depth = 0;
    char quote = 0;
    auto flush = [&] {
        String piece = detail::Trim(current);
        if (!piece.empty()) string_list.push_back(std::move(piece));
        current.clear();
    };
    for (char c : string) {
        // Inside quotes only the same quote character ends the run, so delimiters, brackets and
        // the other kind of quote are plain text: "'a, b', c" splits into two pieces, not three. A
        // backslash has no special meaning.
        if (quote) {
            if (c == quote) quote = 0;
            current += c;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '(' || c == '[')
            ++depth;
        else if ((c == ')' || c == ']') && depth > 0)
            --depth;
        if (c == delimiter && depth == 0) {
            flush();
            continue;
        }
        current += c;
    }
    flush();
}

// Replaces the old content of string. Pieces are written as they are, without quotes, so a piece
// that contains the delimiter would be split if the result went through ExpandString again.
void JoinString(String& string, const StringList& string_list, char delimiter) {
    string.clear();
    for (size_t i = 0; i < string_list.size(); ++i) {
        if (i) string += delimiter;
        string += string_list[i];
    }
}

String StripWhitespace(const String& string) {
    return detail::Trim(string);
}
String ToLower(String string) {
    return detail::Lower(std::move(string));
}

} // namespace StringUtilities

// ------------------------------------------------------------------------------ parsers

namespace {

using detail::Lower;
using detail::SplitNumber;
using detail::Trim;

// Removes one outer pair, and only when both ends are the same quote character. The size test
// keeps a single quote character from counting as both its own start and end.
String Unquote(const String& s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// Takes bare numbers only, so "10px" is refused. Properties such as opacity and flex-grow use it,
// and z-index falls back to it when the value is not the keyword "auto".
class ParserNumber : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        float n;
        String unit;
        if (!SplitNumber(value, n, unit) || !unit.empty()) return false;
        property = Property(n, Unit::NUMBER);
        return true;
    }
};

// Lengths (a plain number counts as pixels); with_percent adds "%"; with_number keeps plain
// numbers as numbers (line-height factors).
class ParserLength : public PropertyParser {
public:
    // The three registered variants differ on "5" and "50%". With both flags off, "5" becomes 5px
    // and "50%" is refused. With percent only, they become 5px and 50%. With both flags on, "5"
    // stays a plain NUMBER and "50%" is accepted.
    ParserLength(bool with_percent, bool with_number)
        : with_percent_(with_percent), with_number_(with_number) {}
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        float n;
        String suffix;
        if (!SplitNumber(value, n, suffix)) return false;
        Unit u = detail::LengthUnit(suffix);
        if (u == Unit::UNKNOWN || (u == Unit::PERCENT && !with_percent_)) return false;
        if (u == Unit::NUMBER && !with_number_) u = Unit::PX;
        property = Property(n, u);
        return true;
    }

private:
    bool with_percent_, with_number_;
};

// A number without a unit is accepted only when it is zero, and is stored as 0 degrees. "90" is
// refused, because nothing says whether degrees or radians are meant.
class ParserAngle : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        float n;
        String suffix;
        if (!SplitNumber(value, n, suffix)) return false;
        if (suffix == "deg")
            property = Property(n, Unit::DEG);
        else if (suffix == "rad")
            property = Property(n, Unit::RAD);
        else if (suffix.empty() && n == 0.f)
            property = Property(0.f, Unit::DEG);
        else
            return false;
        return true;
    }
};

// The accepted words arrive through parameters, the map Build makes from a property's keyword
// list, so one object serves all these properties. The value is lower-cased before the lookup, so
// the map must hold lower-case names.
class ParserKeyword : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const override {
        auto it = parameters.find(Lower(Trim(value)));
        if (it == parameters.end()) return false;
        property = Property(it->second, Unit::KEYWORD);
        return true;
    }
};

// Does not refuse any value, so whoever reads a string property has to check its content. The
// stored text no longer shows which commas were quoted: "'A, B', C" becomes "A, B, C".
class ParserString : public PropertyParser {
public:
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        // Lists ("A", 'B', c) lose their quotes and are joined with ", ".
        StringList parts;
        StringUtilities::ExpandString(parts, value, ',');
        String out;
        for (auto& p : parts) {
            if (!out.empty()) out += ", ";
            out += Unquote(p);
        }
        property = Property(out, Unit::STRING);
        return true;
    }
};

// "#id" (quotes allowed) for navigation targets.
class ParserNavTarget : public PropertyParser {
public:
    // The '#' stays in the stored string. The size test refuses a lone "#", and a blank inside the
    // name refuses the value, so "#a b" fails instead of being cut at the blank.
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        String v = Unquote(Trim(value));
        if (v.size() < 2 || v[0] != '#') return false;
        for (char c : v)
            if (detail::IsSpace(c)) return false;
        property = Property(v, Unit::STRING);
        return true;
    }
};

// Numeric font weights 1..1000 and the keywords, all as keyword values.
class ParserFontWeight : public PropertyParser {
public:
    // The weight itself becomes the keyword's integer: "bold" gives 700 and "350" gives 350. Auto
    // is stored as 0, which cannot clash with a real weight because numbers below 1 are refused.
    // Fractions such as 400.5 fail the floor test.
    bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
        String v = Lower(Trim(value));
        int w = -1;
        if (v == "normal")
            w = 400;
        else if (v == "bold")
            w = 700;
        else if (v == "auto")
            w = 0;
        else {
            float n;
            String unit;
            if (!SplitNumber(v, n, unit) || !unit.empty() || n < 1.f || n > 1000.f || n != std::floor(n))
                return false;
            w = static_cast<int>(n);
        }
        property = Property(w, Unit::KEYWORD);
        return true;
    }
};

// The library's colour parser: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(r, g, b), rgba(r, g, b, a)
// with channels 0-255 or percentages and alpha as a fraction (or a percentage), and the HTML
// colour keywords. No data members: hosts may give this object another parser class of the
// same (empty) layout.
class ParserColour : public PropertyParser {
public:
    // Chooses the form by the first characters: '#', then "rgb", and otherwise a name. The colour
    // is collected in c and handed to property only at the end, so a refused value leaves property
    // untouched.
    bool ParseValue(Property& property, const String& value_in, const ParameterMap&) const override {
        String v = Trim(value_in);
        if (v.empty()) return false;
        Colourb c;
        if (v[0] == '#') {
            auto hex = [](char ch) -> int {
                if (ch >= '0' && ch <= '9') return ch - '0';
                if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
                if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
                return -1;
            };
            size_t n = v.size() - 1;
            if (n != 3 && n != 4 && n != 6 && n != 8) return false;
            int d[8];
            for (size_t i = 0; i < n; ++i)
                if ((d[i] = hex(v[i + 1])) < 0) return false;
            // Alpha starts at 255, so the forms without alpha digits come out opaque. In the short
            // forms each digit is doubled by multiplying by 17: f gives 15 * 17 = 255 and 8 gives
            // 136, the same as ff and 88. In the long forms two digits make a channel: "80" gives
            // 8 * 16 + 0 = 128.
            byte ch[4] = {0, 0, 0, 255};
            if (n <= 4)
                for (size_t i = 0; i < n; ++i)
                    ch[i] = static_cast<byte>(d[i] * 17);
            else
                for (size_t i = 0; i < n / 2; ++i)
                    ch[i] = static_cast<byte>(d[2 * i] * 16 + d[2 * i + 1]);
            c = Colourb(ch[0], ch[1], ch[2], ch[3]);
        } else if (v.size() >= 4 && Lower(v.substr(0, 3)) == "rgb") {
            // The fourth character fixes how many channels must follow: four after "rgba", three
            // otherwise. So "rgb(1, 2, 3, 1)" and "rgba(1, 2, 3)" are both refused.
            bool has_alpha = detail::LowerAscii(v[3]) == 'a';
            size_t open = v.find('(');
            size_t close = v.rfind(')');
            if (open == String::npos || close == String::npos || close < open) return false;
            StringList parts;
            StringUtilities::ExpandString(parts, v.substr(open + 1, close - open - 1), ',');
            if (parts.size() != (has_alpha ? 4u : 3u)) return false;
            int ch[4] = {0, 0, 0, 255};
            for (size_t i = 0; i < parts.size(); ++i) {
                float n;
                String unit;
                if (!SplitNumber(parts[i], n, unit)) return false;
                // A percentage is scaled to 0-255 for any channel. A plain number is taken as it
                // is for the colours but multiplied by 255 for the fourth channel, so an alpha of
                // 0.5 gives 127.5.
                float x;
                if (unit == "%")
                    x = n * 2.55f;
                else if (!unit.empty())
                    return false;
                else
                    x = i == 3 ? n * 255.f : n;
                // The range is limited before the cast, so the result fits a byte: 300 gives 255
                // and -5 gives 0. Fractions are cut off, not rounded, so 127.5 gives 127.
                ch[i] = x <= 0.f ? 0 : x >= 255.f ? 255 : static_cast<int>(x);
            }
            c = Colourb(static_cast<byte>(ch[0]), static_cast<byte>(ch[1]), static_cast<byte>(ch[2]),
                        static_cast<byte>(ch[3]));
        } else {
            // Names are compared without regard to case, and one that is not listed refuses the
            // value. "transparent" is the entry that carries its own alpha, 0, and the others give
            // only the three colour channels.
            static const struct {
                const char* name;
                Colourb colour;
            } kNames[] = {
                {"black", {0, 0, 0}},          {"silver", {192, 192, 192}},     {"gray", {128, 128, 128}},
                {"grey", {128, 128, 128}},     {"white", {255, 255, 255}},      {"maroon", {128, 0, 0}},
                {"red", {255, 0, 0}},          {"orange", {255, 165, 0}},       {"purple", {128, 0, 128}},
                {"fuchsia", {255, 0, 255}},    {"green", {0, 128, 0}},          {"lime", {0, 255, 0}},
                {"olive", {128, 128, 0}},      {"yellow", {255, 255, 0}},       {"navy", {0, 0, 128}},
                {"blue", {0, 0, 255}},         {"teal", {0, 128, 128}},         {"aqua", {0, 255, 255}},
                {"transparent", {0, 0, 0, 0}}, {"whitesmoke", {245, 245, 245}},
            };
            bool found = false;
            for (auto& k : kNames)
                if (detail::EqualsNoCase(v, k.name)) {
                    c = k.colour;
                    found = true;
                    break;
                }
            if (!found) return false;
        }
        property = Property(c, Unit::COLOUR);
        return true;
    }
};

class ParserTransform : public PropertyParser {
public:
    // Reads functions such as "translate(10px) rotate(45deg)" one by one and adds them in the
    // order written. One bad function refuses the whole value, and the partly filled Transform is
    // then freed with its shared pointer, leaving property unchanged.
    bool ParseValue(Property& property, const String& value_in, const ParameterMap&) const override {
        String v = Trim(value_in);
        if (v.empty()) return false;
        auto transform = std::make_shared<Transform>();
        size_t i = 0;
        while (i < v.size()) {
            while (i < v.size() && detail::IsSpace(v[i]))
                ++i;
            if (i >= v.size()) break;
            size_t open = v.find('(', i);
            if (open == String::npos) return false;
            // The function ends at the first closing bracket, so an argument cannot contain
            // brackets of its own. The next function is searched for just after it.
            size_t close = v.find(')', open);
            if (close == String::npos) return false;
            String name = Lower(Trim(v.substr(i, open - i)));
            StringList args;
            StringUtilities::ExpandString(args, v.substr(open + 1, close - open - 1), ',');
            // A single piece after the comma split may hold blank-separated arguments: "scale(2
            // 3)" gives "2 3" first and then "2" and "3". Mixed separators are not split further,
            // so "scale(1, 2 3)" fails on its second argument.
            if (args.size() == 1) args = detail::SplitValue(args[0]); // space-separated arguments
            if (!AddPrimitive(*transform, name, args)) return false;
            i = close + 1;
        }
        if (transform->GetNumPrimitives() == 0) return false;
        property = Property(TransformPtr(std::move(transform)), Unit::TRANSFORM);
        return true;
    }

private:
    // Accepts percentages and every unit LengthUnit knows, and turns a plain number into pixels,
    // so "translate(10, 50%)" means 10px and 50%.
    static bool Length(const String& s, NumericValue& out) {
        float n;
        String suffix;
        if (!SplitNumber(s, n, suffix)) return false;
        Unit u = detail::LengthUnit(suffix);
        if (u == Unit::UNKNOWN) return false;
        out = NumericValue(n, u == Unit::NUMBER ? Unit::PX : u);
        return true;
    }
    // Follows the same rules as ParserAngle but fills a NumericValue, which is what the primitives
    // are built from.
    static bool Angle(const String& s, NumericValue& out) {
        float n;
        String suffix;
        if (!SplitNumber(s, n, suffix)) return false;
        if (suffix == "deg")
            out = NumericValue(n, Unit::DEG);
        else if (suffix == "rad")
            out = NumericValue(n, Unit::RAD);
        else if (suffix.empty() && n == 0.f)
            out = NumericValue(0.f, Unit::DEG);
        else
            return false;
        return true;
    }
    // out may be written even when the result is false, because the unit is checked after
    // SplitNumber has stored the number: "2px" stores 2 and fails. The callers give up at once on
    // false, so the stray number goes unused.
    static bool Number(const String& s, float& out) {
        String suffix;
        return SplitNumber(s, out, suffix) && suffix.empty();
    }
    // name must already be in lower case. Each branch also tests the number of arguments, so a
    // known name with the wrong count, such as "rotate()" without an angle, ends in the last
    // branch and fails. Arguments are parsed before t is touched, so a failing function adds
    // nothing.
    static bool AddPrimitive(Transform& t, const String& name, const StringList& a) {
        NumericValue x, y;
        float fx, fy;
        if (name == "translate" && (a.size() == 1 || a.size() == 2)) {
            if (!Length(a[0], x)) return false;
            // A missing second argument means no movement on that axis: "translate(10px)" gives
            // 10px and 0px.
            y = NumericValue(0.f, Unit::PX);
            if (a.size() == 2 && !Length(a[1], y)) return false;
            // Created with zeros and then filled in, because this constructor call has one unit
            // for both values, while x and y may differ, as in "translate(10px, 50%)".
            Transforms::Translate2D p(0, 0, Unit::PX);
            p.values[0] = x;
            p.values[1] = y;
            t.AddPrimitive(p);
        } else if ((name == "translatex" || name == "translatey") && a.size() == 1) {
            if (!Length(a[0], x)) return false;
            if (name == "translatex")
                t.AddPrimitive(Transforms::TranslateX(x.number, x.unit));
            else
                t.AddPrimitive(Transforms::TranslateY(x.number, x.unit));
        } else if (name == "scale" && (a.size() == 1 || a.size() == 2)) {
            if (!Number(a[0], fx)) return false;
            // Unlike translate and skew, where a missing second value is zero, scale repeats the
            // first: "scale(2)" doubles both axes. A zero here would flatten the element.
            fy = fx;
            if (a.size() == 2 && !Number(a[1], fy)) return false;
            t.AddPrimitive(Transforms::Scale2D(fx, fy));
        } else if ((name == "scalex" || name == "scaley") && a.size() == 1) {
            if (!Number(a[0], fx)) return false;
            if (name == "scalex")
                t.AddPrimitive(Transforms::ScaleX(fx));
            else
                t.AddPrimitive(Transforms::ScaleY(fx));
        } else if (name == "rotate" && a.size() == 1) {
            if (!Angle(a[0], x)) return false;
            t.AddPrimitive(Transforms::Rotate2D(x.number, x.unit));
        } else if (name == "skew" && (a.size() == 1 || a.size() == 2)) {
            if (!Angle(a[0], x)) return false;
            y = NumericValue(0.f, Unit::DEG);
            if (a.size() == 2 && !Angle(a[1], y)) return false;
            Transforms::Skew2D p(0, 0, Unit::DEG);
            p.values[0] = x;
            p.values[1] = y;
            t.AddPrimitive(p);
        } else if ((name == "skewx" || name == "skewy") && a.size() == 1) {
            if (!Angle(a[0], x)) return false;
            if (name == "skewx")
                t.AddPrimitive(Transforms::SkewX(x.number, x.unit));
            else
                t.AddPrimitive(Transforms::SkewY(x.number, x.unit));
        } else if (name == "matrix" && a.size() == 6) {
            Transforms::Matrix2D m{};
            // The numbers are kept in the order written, and a unit on any of them refuses the
            // function.
            for (int i = 0; i < 6; ++i)
                if (!Number(a[static_cast<size_t>(i)], m.values[i])) return false;
            t.AddPrimitive(m);
        } else {
            return false;
        }
        return true;
    }
};

// ------------------------------------------------------------------------------ registry

struct Shorthand {
    // ParseShorthand picks its branch by this value and then reads ids by position, so kind and
    // the order of ids must fit together. Border, for example, expects four widths followed by
    // four colours, and BorderSide one width followed by one colour.
    enum class Kind { Box, Pair, Border, BorderSide, Background, Flex, FlexFlow, Origin };
    String name;
    Kind kind;
    Vector<PropertyId> ids;
};

// parser_slots maps a parser name to an index in parsers, and definitions store that index, so
// entries may be replaced or appended but not removed or reordered. definitions is indexed
// directly by PropertyId, and shorthands_by_name holds positions in shorthands.
struct Registry {
    Vector<PropertyParser*> parsers;
    UnorderedMap<String, int> parser_slots;
    PropertyDefinition definitions[static_cast<size_t>(PropertyId::NumDefinedIds)];
    UnorderedMap<String, PropertyId> ids_by_name;
    Vector<Shorthand> shorthands;
    UnorderedMap<String, size_t> shorthands_by_name;
};

Registry& Reg();

} // namespace

class StyleSheetSpecificationBuilder {
public:
    static void Build(Registry& r);
};

namespace {

// The static's initialiser runs once, on the first call, and C++ makes other threads that arrive
// meanwhile wait for it. Build gets the registry as an argument because calling Reg() from inside
// it would enter the same initialisation again.
Registry& Reg() {
    static Registry* registry = [] {
        auto* r = new Registry; // never destroyed: parsers may be used by static objects at exit
        StyleSheetSpecificationBuilder::Build(*r);
        return r;
    }();
    return *registry;
}

} // namespace

// The order of steps matters. Parsers come first, because the definitions look up their slots with
// at(), which throws for an unknown name. The defaults need the finished parser lists, so they are
// filled in a second pass over the table.
void StyleSheetSpecificationBuilder::Build(Registry& r) {
    auto add_parser = [&](const char* name, PropertyParser* p) {
        r.parser_slots[name] = static_cast<int>(r.parsers.size());
        r.parsers.push_back(p);
    };
    add_parser("number", new ParserNumber);
    add_parser("length", new ParserLength(false, false));
    add_parser("length_percent", new ParserLength(true, false));
    add_parser("number_length_percent", new ParserLength(true, true));
    add_parser("angle", new ParserAngle);
    add_parser("keyword", new ParserKeyword);
    add_parser("string", new ParserString);
    add_parser("color", new ParserColour);
    add_parser("transform", new ParserTransform);
    add_parser("nav_target", new ParserNavTarget);
    add_parser("font_weight", new ParserFontWeight);

    // keywords: "a, b, c" (values 0, 1, 2) or "a=4, b=7".
    struct Def {
        PropertyId id;
        const char* name;
        const char* default_value;
        bool inherited;
        const char* keywords; // null: no keyword parser
        const char* parsers;  // further parsers, comma separated
    };
    using P = PropertyId;
    static const char* kDisplay =
        "none, block, inline, inline-block, flow-root, flex, inline-flex, table, inline-table, table-row, "
        "table-row-group, table-column, table-column-group, table-cell";
    static const char* kNav = "none, auto, horizontal, vertical";
    // The origin words carry 0, 50 and 100 but are stored with the KEYWORD unit, not as
    // percentages. "center" and "50%" therefore give different Property values, and code that
    // reads an origin has to handle both.
    static const char* kOriginX = "left=0, center=50, right=100";
    static const char* kOriginY = "top=0, center=50, bottom=100";
    // A keyword without "=" is numbered by its place in the list: in "none, left, right" the last
    // is 2. Inserting a word in the middle renumbers the ones after it, so code that relies on the
    // numbers must change too. Names and keywords must be in lower case, and each default must be
    // acceptable to one of the row's own parsers.
    const Def defs[] = {
        {P::MarginTop, "margin-top", "0px", false, "auto", "length_percent"},
        {P::MarginRight, "margin-right", "0px", false, "auto", "length_percent"},
        {P::MarginBottom, "margin-bottom", "0px", false, "auto", "length_percent"},
        {P::MarginLeft, "margin-left", "0px", false, "auto", "length_percent"},
        {P::PaddingTop, "padding-top", "0px", false, nullptr, "length_percent"},
        {P::PaddingRight, "padding-right", "0px", false, nullptr, "length_percent"},
        {P::PaddingBottom, "padding-bottom", "0px", false, nullptr, "length_percent"},
        {P::PaddingLeft, "padding-left", "0px", false, nullptr, "length_percent"},
        {P::BorderTopWidth, "border-top-width", "0px", false, "thin=1, medium=3, thick=5", "length"},
        {P::BorderRightWidth, "border-right-width", "0px", false, "thin=1, medium=3, thick=5", "length"},
        {P::BorderBottomWidth, "border-bottom-width", "0px", false, "thin=1, medium=3, thick=5", "length"},
        {P::BorderLeftWidth, "border-left-width", "0px", false, "thin=1, medium=3, thick=5", "length"},
        {P::BorderTopColor, "border-top-color", "currentcolor", false, "currentcolor", "color"},
        {P::BorderRightColor, "border-right-color", "currentcolor", false, "currentcolor", "color"},
        {P::BorderBottomColor, "border-bottom-color", "currentcolor", false, "currentcolor", "color"},
        {P::BorderLeftColor, "border-left-color", "currentcolor", false, "currentcolor", "color"},
        {P::BorderTopLeftRadius, "border-top-left-radius", "0px", false, nullptr, "length_percent"},
        {P::BorderTopRightRadius, "border-top-right-radius", "0px", false, nullptr, "length_percent"},
        {P::BorderBottomRightRadius, "border-bottom-right-radius", "0px", false, nullptr, "length_percent"},
        {P::BorderBottomLeftRadius, "border-bottom-left-radius", "0px", false, nullptr, "length_percent"},
        {P::Display, "display", "inline", false, kDisplay, ""},
        {P::Position, "position", "static", false, "static, relative, absolute, fixed", ""},
        {P::Top, "top", "auto", false, "auto", "length_percent"},
        {P::Right, "right", "auto", false, "auto", "length_percent"},
        {P::Bottom, "bottom", "auto", false, "auto", "length_percent"},
        {P::Left, "left", "auto", false, "auto", "length_percent"},
        {P::Float, "float", "none", false, "none, left, right", ""},
        {P::Clear, "clear", "none", false, "none, left, right, both", ""},
        {P::BoxSizing, "box-sizing", "content-box", false, "content-box, border-box", ""},
        {P::ZIndex, "z-index", "auto", false, "auto", "number"},
        {P::Width, "width", "auto", false, "auto", "length_percent"},
        {P::MinWidth, "min-width", "auto", false, "auto", "length_percent"},
        {P::MaxWidth, "max-width", "none", false, "none", "length_percent"},
        {P::Height, "height", "auto", false, "auto", "length_percent"},
        {P::MinHeight, "min-height", "auto", false, "auto", "length_percent"},
        {P::MaxHeight, "max-height", "none", false, "none", "length_percent"},
        {P::LineHeight, "line-height", "normal", true, "normal", "number_length_percent"},
        {P::VerticalAlign, "vertical-align", "baseline", false,
         "baseline, middle, sub, super, text-top, text-bottom, top, bottom", "length"},
        {P::OverflowX, "overflow-x", "visible", false, "visible, hidden, auto, scroll", ""},
        {P::OverflowY, "overflow-y", "visible", false, "visible, hidden, auto, scroll", ""},
        {P::Clip, "clip", "auto", false, "auto=0, none=-1", "number"},
        {P::Visibility, "visibility", "visible", true, "visible, hidden", ""},
        {P::BackgroundColor, "background-color", "transparent", false, nullptr, "color"},
        {P::Color, "color", "white", true, nullptr, "color"},
        {P::CaretColor, "caret-color", "white", true, nullptr, "color"},
        {P::ImageColor, "image-color", "white", false, nullptr, "color"},
        {P::FontFamily, "font-family", "", true, nullptr, "string"},
        {P::FontStyle, "font-style", "normal", true, "normal, italic", ""},
        {P::FontWeight, "font-weight", "auto", true, nullptr, "font_weight"},
        {P::FontSize, "font-size", "12px", true, nullptr, "length_percent"},
        {P::LetterSpacing, "letter-spacing", "normal", true, "normal", "length"},
        {P::TextAlign, "text-align", "left", true, "left, right, center, justify", ""},
        {P::TextDecoration, "text-decoration", "none", false, "none, underline, overline, line-through", ""},
        {P::TextTransform, "text-transform", "none", true, "none, capitalize, uppercase, lowercase", ""},
        {P::WhiteSpace, "white-space", "normal", true, "normal, pre, nowrap, pre-wrap, pre-line", ""},
        {P::WordBreak, "word-break", "normal", true, "normal, break-all, break-word", ""},
        {P::RowGap, "row-gap", "0px", false, "normal=0", "length_percent"},
        {P::ColumnGap, "column-gap", "0px", false, "normal=0", "length_percent"},
        {P::Cursor, "cursor", "", true, nullptr, "string"},
        {P::Drag, "drag", "none", false, "none, drag, drag-drop, block, clone", ""},
        {P::TabIndex, "tab-index", "none", false, "none, auto", ""},
        {P::ScrollbarMargin, "scrollbar-margin", "0px", false, nullptr, "length"},
        {P::OverscrollBehavior, "overscroll-behavior", "auto", false, "auto, contain", ""},
        {P::Perspective, "perspective", "none", false, "none", "length"},
        {P::PerspectiveOriginX, "perspective-origin-x", "50%", false, kOriginX, "length_percent"},
        {P::PerspectiveOriginY, "perspective-origin-y", "50%", false, kOriginY, "length_percent"},
        {P::Transform, "transform", "none", false, "none", "transform"},
        {P::TransformOriginX, "transform-origin-x", "50%", false, kOriginX, "length_percent"},
        {P::TransformOriginY, "transform-origin-y", "50%", false, kOriginY, "length_percent"},
        {P::TransformOriginZ, "transform-origin-z", "0px", false, nullptr, "length"},
        {P::Transition, "transition", "none", false, nullptr, "string"},
        {P::Animation, "animation", "none", false, nullptr, "string"},
        {P::Opacity, "opacity", "1", false, nullptr, "number"},
        {P::PointerEvents, "pointer-events", "auto", true, "none, auto", ""},
        {P::Focus, "focus", "auto", true, "none, auto", ""},
        {P::Decorator, "decorator", "none", false, nullptr, "string"},
        {P::FontEffect, "font-effect", "none", false, nullptr, "string"},
        {P::FillImage, "fill-image", "", false, nullptr, "string"},
        {P::AlignContent, "align-content", "stretch", false,
         "flex-start, flex-end, center, space-between, space-around, space-evenly, stretch", ""},
        {P::AlignItems, "align-items", "stretch", false, "flex-start, flex-end, center, baseline, stretch",
         ""},
        {P::AlignSelf, "align-self", "auto", false, "auto, flex-start, flex-end, center, baseline, stretch",
         ""},
        {P::FlexBasis, "flex-basis", "auto", false, "auto", "length_percent"},
        {P::FlexDirection, "flex-direction", "row", false, "row, row-reverse, column, column-reverse", ""},
        {P::FlexGrow, "flex-grow", "0", false, nullptr, "number"},
        {P::FlexShrink, "flex-shrink", "1", false, nullptr, "number"},
        {P::FlexWrap, "flex-wrap", "nowrap", false, "nowrap, wrap, wrap-reverse", ""},
        {P::JustifyContent, "justify-content", "flex-start", false,
         "flex-start, flex-end, center, space-between, space-around, space-evenly", ""},
        {P::NavUp, "nav-up", "none", false, kNav, "nav_target"},
        {P::NavRight, "nav-right", "none", false, kNav, "nav_target"},
        {P::NavDown, "nav-down", "none", false, kNav, "nav_target"},
        {P::NavLeft, "nav-left", "none", false, kNav, "nav_target"},
    };
    for (const Def& d : defs) {
        PropertyDefinition& def = r.definitions[static_cast<size_t>(d.id)];
        def.id_ = d.id;
        def.name_ = d.name;
        def.inherited_ = d.inherited;
        // The keyword parser goes in ahead of the others, so words are tried as keywords first.
        // For border-top-width, "thin" becomes KEYWORD 1, while "2px" fails there and goes on to
        // the length parser.
        if (d.keywords) {
            ParameterMap keywords;
            StringList items;
            StringUtilities::ExpandString(items, d.keywords, ',');
            // Advances only for items without "=", so in "auto=0, none=-1" the written numbers are
            // used and the counter is not touched.
            int next = 0;
            for (auto& item : items) {
                size_t eq = item.find('=');
                if (eq == String::npos)
                    keywords[item] = next++;
                else
                    keywords[detail::Trim(item.substr(0, eq))] = std::stoi(item.substr(eq + 1));
            }
            def.parsers_.push_back({r.parser_slots.at("keyword"), std::move(keywords)});
        }
        StringList parsers;
        // An empty parsers column produces no pieces, so a property such as display is left with
        // its keywords alone.
        StringUtilities::ExpandString(parsers, d.parsers, ',');
        for (auto& p : parsers)
            def.parsers_.push_back({r.parser_slots.at(p), {}});
        r.ids_by_name[d.name] = d.id;
    }
    // Defaults are parsed by the built-in parsers, before any host replaces one.
    for (const Def& d : defs) {
        PropertyDefinition& def = r.definitions[static_cast<size_t>(d.id)];
        // Calls the parsers through r and not through def.ParseValue, which would call Reg() while
        // the registry is still being built. The parsers are tried in the same order as there, and
        // the first that accepts the default ends the search.
        for (auto& use : def.parsers_)
            if (r.parsers[static_cast<size_t>(use.parser_slot)]->ParseValue(def.default_value_,
                                                                            d.default_value, use.parameters))
                break;
    }

    using K = Shorthand::Kind;
    // The position is recorded before the push, when size() is still the index the new entry will
    // get.
    auto sh = [&](const char* name, K kind, std::initializer_list<PropertyId> ids) {
        r.shorthands_by_name[name] = r.shorthands.size();
        r.shorthands.push_back({name, kind, ids});
    };
    // The Box case hands out its values by position, so the sides must be listed as top, right,
    // bottom, left, and the corners of border-radius clockwise from the top left. Swapping two ids
    // would send values to the wrong side.
    sh("margin", K::Box, {P::MarginTop, P::MarginRight, P::MarginBottom, P::MarginLeft});
    sh("padding", K::Box, {P::PaddingTop, P::PaddingRight, P::PaddingBottom, P::PaddingLeft});
    sh("border-width", K::Box,
       {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth});
    sh("border-color", K::Box,
       {P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor});
    sh("border-radius", K::Box,
       {P::BorderTopLeftRadius, P::BorderTopRightRadius, P::BorderBottomRightRadius,
        P::BorderBottomLeftRadius});
    sh("inset", K::Box, {P::Top, P::Right, P::Bottom, P::Left});
    sh("nav", K::Box, {P::NavUp, P::NavRight, P::NavDown, P::NavLeft});
    sh("overflow", K::Pair, {P::OverflowX, P::OverflowY});
    sh("gap", K::Pair, {P::RowGap, P::ColumnGap});
    // The colours repeat the side order of the widths, so that the colour of side k is found at
    // index 4 + k.
    sh("border", K::Border,
       {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth, P::BorderTopColor,
        P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor});
    sh("border-top", K::BorderSide, {P::BorderTopWidth, P::BorderTopColor});
    sh("border-right", K::BorderSide, {P::BorderRightWidth, P::BorderRightColor});
    sh("border-bottom", K::BorderSide, {P::BorderBottomWidth, P::BorderBottomColor});
    sh("border-left", K::BorderSide, {P::BorderLeftWidth, P::BorderLeftColor});
    sh("background", K::Background, {P::BackgroundColor});
    sh("flex", K::Flex, {P::FlexGrow, P::FlexShrink, P::FlexBasis});
    sh("flex-flow", K::FlexFlow, {P::FlexDirection, P::FlexWrap});
    // The number of ids decides whether a depth is accepted: transform-origin has a third id for
    // it, while perspective-origin has two and so refuses a third value.
    sh("transform-origin", K::Origin, {P::TransformOriginX, P::TransformOriginY, P::TransformOriginZ});
    sh("perspective-origin", K::Origin, {P::PerspectiveOriginX, P::PerspectiveOriginY});
}

// The first parser that accepts the value wins. For line-height, "normal" is taken by the keyword
// parser and "1.5" by the one after it. Each attempt writes to a fresh p, so a failed one leaves
// no trace and property changes only on success.
bool PropertyDefinition::ParseValue(Property& property, const String& value) const {
    Registry& r = Reg();
    for (auto& use : parsers_) {
        Property p;
        if (r.parsers[static_cast<size_t>(use.parser_slot)]->ParseValue(p, value, use.parameters)) {
            property = std::move(p);
            return true;
        }
    }
    return false;
}

// Turns a stored number back into its word by searching the property's keyword map: for float, 1
// gives "left". The result is empty when no word has that number, and also for font-weight, whose
// words live inside its own parser and not in a keyword map.
String PropertyDefinition::GetKeyword(int value) const {
    Registry& r = Reg();
    const int keyword_slot = r.parser_slots.at("keyword");
    for (auto& use : parsers_)
        if (use.parser_slot == keyword_slot)
            for (auto& [name, v] : use.parameters)
                if (v == value) return name;
    return {};
}

// The name must match exactly, including case. After a replacement through RegisterParser this
// returns the new parser, not the built-in one.
PropertyParser* StyleSheetSpecification::GetParser(const String& parser_name) {
    Registry& r = Reg();
    auto it = r.parser_slots.find(parser_name);
    return it == r.parser_slots.end() ? nullptr : r.parsers[static_cast<size_t>(it->second)];
}

// Replacing a parser under an existing name affects every property whose definition holds that
// slot, from the next parse on; defaults and values already parsed stay as they are. A new name
// gets a new slot, which no existing definition refers to. Only the pointer is kept, so the parser
// must outlive all later parsing. Null is refused because the slots are used without a check.
bool StyleSheetSpecification::RegisterParser(const String& parser_name, PropertyParser* parser) {
    if (!parser) return false;
    Registry& r = Reg();
    auto it = r.parser_slots.find(parser_name);
    if (it != r.parser_slots.end()) {
        r.parsers[static_cast<size_t>(it->second)] = parser; // the replaced built-in stays allocated
    } else {
        r.parser_slots[parser_name] = static_cast<int>(r.parsers.size());
        r.parsers.push_back(parser);
    }
    return true;
}

// Ids outside the table, 0 included, give null. A returned pointer stays valid until the program
// ends, because the definitions sit in a fixed array of a registry that is not destroyed.
const PropertyDefinition* StyleSheetSpecification::GetProperty(PropertyId id) {
    size_t i = static_cast<size_t>(id);
    if (i == 0 || i >= static_cast<size_t>(PropertyId::NumDefinedIds)) return nullptr;
    return &Reg().definitions[i];
}

const PropertyDefinition* StyleSheetSpecification::GetProperty(const String& property_name) {
    return GetProperty(GetPropertyId(property_name));
}

// Ignores case but does not trim, so a name with a leading blank is not found.
// ParsePropertyDeclaration trims the name itself before its own lookup.
PropertyId StyleSheetSpecification::GetPropertyId(const String& property_name) {
    Registry& r = Reg();
    auto it = r.ids_by_name.find(detail::Lower(property_name));
    return it == r.ids_by_name.end() ? PropertyId::Invalid : it->second;
}

const String& StyleSheetSpecification::GetPropertyName(PropertyId id) {
    // Gives the returned reference something lasting to refer to when the id has no definition.
    static const String empty;
    const PropertyDefinition* d = GetProperty(id);
    return d ? d->GetName() : empty;
}

bool StyleSheetSpecification::IsShorthand(const String& name) {
    return Reg().shorthands_by_name.count(detail::Lower(name)) != 0;
}

// Gives the longhands a name stands for: "width" gives one id, "overflow" gives the ids of
// overflow-x and overflow-y, and an unknown name gives an empty list.
Vector<PropertyId> StyleSheetSpecification::GetPropertyIds(const String& name_in) {
    Registry& r = Reg();
    String name = detail::Lower(name_in);
    auto it = r.ids_by_name.find(name);
    if (it != r.ids_by_name.end()) return {it->second};
    auto sh = r.shorthands_by_name.find(name);
    if (sh != r.shorthands_by_name.end()) return r.shorthands[sh->second].ids;
    return {};
}

namespace {

// Sends a shorthand's piece through the longhand's own parsers, so it obeys the same rules as a
// direct declaration, including those of a parser the host has replaced.
bool ParseLonghand(PropertyId id, const String& value, Property& out) {
    const PropertyDefinition* d = StyleSheetSpecification::GetProperty(id);
    return d && d->ParseValue(out, value);
}

// Expands one shorthand value into its longhands and is all or nothing: out is written only after
// the whole value has been accepted. In "margin: 1px 2px oops" the first two parts are fine, but
// no margin changes.
bool ParseShorthand(const Shorthand& sh, const String& value, PropertyDictionary& out) {
    using K = Shorthand::Kind;
    StringList parts = detail::SplitValue(value);
    if (parts.empty()) return false;
    // Holds the accepted longhands until the end, so that the early returns below have nothing to
    // undo in out.
    Vector<std::pair<PropertyId, Property>> result;
    auto set = [&](PropertyId id, const String& text) {
        Property p;
        if (!ParseLonghand(id, text, p)) return false;
        result.emplace_back(id, std::move(p));
        return true;
    };
    // Resets a longhand the value did not mention, so that an earlier declaration of it does not
    // show through. The ids come from the shorthand lists, whose properties all have a row in the
    // table, so the definition is not null.
    auto set_default = [&](PropertyId id) {
        result.emplace_back(id, StyleSheetSpecification::GetProperty(id)->GetDefaultValue());
    };
    switch (sh.kind) {
    case K::Box: {
        if (parts.size() > 4) return false;
        // Row n - 1 says which of n parts each side takes. "1px 2px 3px" uses {0, 1, 2, 1}: top
        // 1px, right 2px, bottom 3px, left 2px. The row index cannot go below 0, because an empty
        // value was refused earlier.
        static const size_t kPick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
        for (size_t k = 0; k < 4; ++k)
            if (!set(sh.ids[k], parts[kPick[parts.size() - 1][k]])) return false;
        break;
    }
    case K::Pair:
        if (parts.size() > 2) return false;
        // With one part, the last part is also the first, so "hidden" sets both axes, while
        // "hidden auto" sets overflow-x to hidden and overflow-y to auto.
        if (!set(sh.ids[0], parts[0]) || !set(sh.ids[1], parts[parts.size() - 1])) return false;
        break;
    case K::Border:
    case K::BorderSide: {
        // width || style || colour; a missing width is 0 unless a visible style is named (then
        // 'medium', 3px), a missing colour follows the text colour.
        const size_t sides = sh.kind == K::Border ? 4 : 1;
        // Kept as text, with empty meaning not given yet, and applied only after all parts are
        // read. The parts may therefore come in any order: "red 2px solid" equals "2px solid red".
        String width, colour;
        bool hidden = false;
        bool styled = false;
        for (auto& part : parts) {
            // Receives trial results only; set parses the text again for each side. Testing the
            // first width and the first colour is enough, because the sides share the same
            // parsers. A second width finds its place taken, fails as a colour and so refuses a
            // value like "1px 2px".
            Property p;
            String lp = detail::Lower(part);
            if (lp == "none" || lp == "hidden") {
                hidden = true;
            } else if (lp == "solid" || lp == "dashed" || lp == "dotted" || lp == "double" ||
                       lp == "groove" || lp == "ridge" || lp == "inset" || lp == "outset") {
                styled = true;
            } else if (width.empty() && ParseLonghand(sh.ids[0], part, p)) {
                width = part;
            } else if (colour.empty() && ParseLonghand(sh.ids[sides], part, p)) {
                colour = part;
            } else {
                return false;
            }
        }
        for (size_t k = 0; k < sides; ++k) {
            // "none" or "hidden" beats a given width: "none 2px" gives 0px. Otherwise "2px red"
            // gives 2px, "solid red" gives 3px and "red" alone gives 0px, so a colour by itself
            // draws no border.
            const String side_width = hidden           ? String("0px")
                                      : !width.empty() ? width
                                      : styled         ? String("3px")
                                                       : String("0px");
            if (!set(sh.ids[k], side_width)) return false;
            if (colour.empty())
                set_default(sh.ids[sides + k]);
            else if (!set(sh.ids[sides + k], colour))
                return false;
        }
        break;
    }
    case K::Background: {
        // This shorthand covers the colour only, and "none" is not a colour, so it is translated
        // to "transparent". Other text is passed on whole as one colour.
        if (detail::EqualsNoCase(Trim(value), "none")) {
            if (!set(sh.ids[0], "transparent")) return false;
            break;
        }
        if (!set(sh.ids[0], Trim(value))) return false;
        break;
    }
    case K::Flex: {
        // none | auto | <grow> [<shrink>] [<basis>] | <basis>
        String v = detail::Lower(Trim(value));
        // These words are rewritten as three parts and parsed by one more call, which ends there
        // because the new text is none of them. They must be tested before the parts are sorted:
        // "none" would otherwise be taken for a basis, which flex-basis does not accept.
        if (v == "none") return ParseShorthand(sh, "0 0 auto", out);
        if (v == "auto") return ParseShorthand(sh, "1 1 auto", out);
        if (v == "initial") return ParseShorthand(sh, "0 1 auto", out);
        if (parts.size() > 3) return false;
        Vector<float> numbers;
        String basis;
        // Up to two plain numbers become grow and shrink, and the next part becomes the basis,
        // after which nothing more is accepted. In "1 1 0" the last 0 is therefore the basis and
        // is read as 0px, while "10px 2" is refused because the basis must come last.
        for (auto& part : parts) {
            float n;
            String unit;
            if (basis.empty() && numbers.size() < 2 && SplitNumber(part, n, unit) && unit.empty() &&
                parts.size() != 1) {
                numbers.push_back(n);
            } else if (basis.empty() && parts.size() == 1 && SplitNumber(part, n, unit) && unit.empty()) {
                numbers.push_back(n);
            } else if (basis.empty()) {
                basis = part;
            } else {
                return false;
            }
        }
        // The numbers go back to text so that set can run them through the longhand parsers.
        // Missing values differ from the longhands' own defaults: "2" gives grow 2, shrink 1 and
        // basis 0%, and "10px" gives grow 1, shrink 1 and basis 10px.
        String grow = numbers.size() > 0 ? FormatNumber(numbers[0]) : String("1");
        String shrink = numbers.size() > 1 ? FormatNumber(numbers[1]) : String("1");
        if (!set(sh.ids[0], grow) || !set(sh.ids[1], shrink)) return false;
        if (!set(sh.ids[2], basis.empty() ? String("0%") : basis)) return false;
        break;
    }
    case K::FlexFlow: {
        bool have_dir = false, have_wrap = false;
        // set stores a result only when it succeeds, so a part can be tried as a direction first
        // and then as a wrap mode. For "wrap" the first attempt fails without a trace, the second
        // succeeds, and the direction falls back to its default, row. A second direction is
        // refused.
        for (auto& part : parts) {
            if (!have_dir && set(sh.ids[0], part))
                have_dir = true;
            else if (!have_wrap && set(sh.ids[1], part))
                have_wrap = true;
            else
                return false;
        }
        if (!have_dir) set_default(sh.ids[0]);
        if (!have_wrap) set_default(sh.ids[1]);
        break;
    }
    case K::Origin: {
        if (parts.size() > sh.ids.size()) return false;
        // An axis that is not named stays centred. A single "top" or "bottom" belongs to the
        // vertical axis, so "top" gives center and top; any other single value is horizontal, so
        // "20%" gives 20% and center.
        String x = "center", y = "center";
        if (parts.size() == 1) {
            String l = detail::Lower(parts[0]);
            if (l == "top" || l == "bottom")
                y = parts[0];
            else
                x = parts[0];
        } else {
            x = parts[0];
            y = parts[1];
            String lx = detail::Lower(x);
            if (lx == "top" || lx == "bottom") std::swap(x, y); // "top left"
        }
        if (!set(sh.ids[0], x) || !set(sh.ids[1], y)) return false;
        // Only the list with three ids has a depth. If none is given, it is reset to the default
        // of 0px.
        if (sh.ids.size() == 3) {
            if (parts.size() == 3) {
                if (!set(sh.ids[2], parts[2])) return false;
            } else {
                set_default(sh.ids[2]);
            }
        }
        break;
    }
    }
    for (auto& [id, p] : result)
        out.SetProperty(id, p);
    return true;
}

} // namespace

// Entry point for one declaration. It returns false for an unknown name or a value that does not
// parse, and dictionary is then unchanged. Names are trimmed and matched without regard to case.
// The value goes to the parsers as it is, so a trailing "!important" has to be removed by the
// caller first.
bool StyleSheetSpecification::ParsePropertyDeclaration(PropertyDictionary& dictionary,
                                                       const String& property_name,
                                                       const String& property_value) {
    Registry& r = Reg();
    String name = detail::Lower(detail::Trim(property_name));
    auto it = r.ids_by_name.find(name);
    if (it != r.ids_by_name.end()) {
        Property p;
        if (!r.definitions[static_cast<size_t>(it->second)].ParseValue(p, property_value)) return false;
        dictionary.SetProperty(it->second, p);
        return true;
    }
    auto sh = r.shorthands_by_name.find(name);
    if (sh == r.shorthands_by_name.end()) return false;
    return ParseShorthand(r.shorthands[sh->second], property_value, dictionary);
}

} // namespace Rml
