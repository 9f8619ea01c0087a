/*
 * Converts the value held by a Variant into the type a caller asks for, and parses and prints the
 * numbers this needs. The numeric GetInto overloads share NumericInto, which picks a conversion by
 * storage index and sends text through ParseNumber or ParseInteger. A conversion that returns
 * false leaves the caller's output untouched. Property::ToString builds on the text conversion and
 * appends the unit.
 */
#include "RmlUi/Core/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "RmlUi/Core/Property.h"
#include "RmlUi/Core/Transform.h"

namespace Rml {

namespace {
String Trim(const String& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace becomes empty, which both parsers reject.
    if (a == String::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}
} // namespace

bool ParseNumber(const String& text, double& out) {
    String t = Trim(text);
    if (t.empty()) return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // std::from_chars does not accept a leading plus, so it is skipped here; a lone "+" then
    // leaves an empty range and fails.
    if (*first == '+') ++first;
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    // Requiring ptr to reach the end refuses trailing characters: "12px" stops at the "p" and
    // fails.
    if (ec != std::errc() || ptr != last) return false;
    out = v;
    return true;
}

bool ParseInteger(const String& text, int64_t& out) {
    String t = Trim(text);
    if (t.empty()) return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (*first == '+') ++first;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last) {
        double d = 0; // accept "3.0" style text for integers too
        // Integers too large for int64_t also arrive here, because from_chars reports them as out
        // of range. Fractions are cut toward zero, so "3.7" gives 3, while "1e30" gives INT64_MAX.
        // The bound 9.2e18 lies just below 2^63, which keeps the cast in range.
        if (!ParseNumber(text, d) || std::isnan(d)) return false;
        // Out-of-range text saturates instead of overflowing.
        v = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
    }
    out = v;
    return true;
}

String FormatNumber(double value) {
    char buffer[64];
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // double, such as "0.5".
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    return String(buffer, ptr);
}

Variant::Type Variant::GetType() const {
    // The order must match the alternatives of the storage variant. The numbered cases in
    // NumericInto and the String conversion depend on the same order, for example 6 for a string.
    static constexpr Type kTypes[] = {NONE,   BOOL,    INT,     INT64,   FLOAT,       DOUBLE,
                                      STRING, VECTOR2, COLOURB, VOIDPTR, TRANSFORMPTR};
    return kTypes[value_.index()];
}

namespace {
// Integer targets saturate at their limits and NaN is refused. Types that are neither numbers,
// bools nor text return false.
template <typename Out> bool NumericInto(const Variant::Storage& v, Out& out) {
    auto clamp_to = [&](double d) -> bool {
        if (std::isnan(d)) return false;
        if constexpr (std::is_integral_v<Out>) {
            double lo = static_cast<double>(std::numeric_limits<Out>::lowest());
            double hi = static_cast<double>(std::numeric_limits<Out>::max());
            if (d < lo) d = lo;
            // The test is >= because the int64_t maximum rounds up to 2^63 as a double, and
            // casting that back would overflow.
            if (d >= hi) {
                out = std::numeric_limits<Out>::max();
                return true;
            }
            out = static_cast<Out>(d);
        } else {
            out = static_cast<Out>(d);
        }
        return true;
    };
    switch (v.index()) {
    case 1:
        out = static_cast<Out>(std::get<bool>(v));
        return true;
    case 2:
        return clamp_to(std::get<int>(v));
    case 3: {
        int64_t i = std::get<int64_t>(v);
        if constexpr (std::is_integral_v<Out>) {
            // Values that fit are cast directly, since a double cannot hold every int64_t above
            // 2^53. Only those outside the target's range go through the clamp: 3000000000 into an
            // int gives 2147483647, and -1 into an unsigned int gives 0.
            if (i < static_cast<int64_t>(std::numeric_limits<Out>::lowest()) ||
                (std::numeric_limits<Out>::max() < static_cast<uint64_t>(INT64_MAX) &&
                 i > static_cast<int64_t>(std::numeric_limits<Out>::max())))
                return clamp_to(static_cast<double>(i));
            out = static_cast<Out>(i);
            return true;
        } else {
            out = static_cast<Out>(i);
            return true;
        }
    }
    case 4:
        return clamp_to(std::get<float>(v));
    case 5:
        return clamp_to(std::get<double>(v));
    case 6: {
        const String& s = std::get<String>(v);
        if constexpr (std::is_integral_v<Out>) {
            int64_t i = 0;
            // Parsing yields 64 bits, so the clamp is still needed for narrower targets:
            // "70000000000" into an int gives its maximum.
            if (!ParseInteger(s, i)) return false;
            return clamp_to(static_cast<double>(i));
        } else {
            double d = 0;
            if (!ParseNumber(s, d)) return false;
            out = static_cast<Out>(d);
            return true;
        }
    }
    default:
        return false;
    }
}
} // namespace

bool Variant::GetInto(bool& out) const {
    if (auto* s = std::get_if<String>(&value_)) {
        // Text is matched exactly, with no trimming or case folding, so "yes", "TRUE" and "2"
        // fail. An empty string counts as false.
        if (*s == "true" || *s == "1") {
            out = true;
            return true;
        }
        if (*s == "false" || *s == "0" || s->empty()) {
            out = false;
            return true;
        }
        return false;
    }
    double d = 0;
    // Going through double keeps fractions, so 0.5 is true instead of being cut to 0.
    if (!NumericInto(value_, d)) return false;
    out = d != 0;
    return true;
}
bool Variant::GetInto(int& out) const {
    return NumericInto(value_, out);
}
bool Variant::GetInto(unsigned int& out) const {
    return NumericInto(value_, out);
}
bool Variant::GetInto(int64_t& out) const {
    return NumericInto(value_, out);
}
bool Variant::GetInto(float& out) const {
    return NumericInto(value_, out);
}
bool Variant::GetInto(double& out) const {
    return NumericInto(value_, out);
}

bool Variant::GetInto(String& out) const {
    switch (value_.index()) {
    case 0:
        return false;
    case 1:
        // Written as "1" or "0", both of which the bool overload reads back.
        out.assign(1, std::get<bool>(value_) ? '1' : '0');
        return true;
    case 2:
        out = std::to_string(std::get<int>(value_));
        return true;
    case 3:
        out = std::to_string(std::get<int64_t>(value_));
        return true;
    case 4:
        out = FormatNumber(std::get<float>(value_));
        return true;
    case 5:
        out = FormatNumber(std::get<double>(value_));
        return true;
    case 6:
        out = std::get<String>(value_);
        return true;
    case 7: {
        auto v = std::get<Vector2f>(value_);
        out = FormatNumber(v.x) + ", " + FormatNumber(v.y);
        return true;
    }
    case 8: {
        auto c = std::get<Colourb>(value_);
        out = std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue) + ", " +
              std::to_string(c.alpha);
        return true;
    }
    case 10: {
        const auto& t = std::get<TransformPtr>(value_);
        // A null pointer gives "none", the same text as a Transform without primitives.
        out = t ? t->ToString() : String("none");
        return true;
    }
    // The raw pointer, index 9, ends up here: it has no text form.
    default:
        return false;
    }
}

bool Variant::GetInto(Vector2f& out) const {
    // Only an exact match of the stored type succeeds here and in the three overloads below; text
    // is not parsed into vectors or colours.
    if (auto* v = std::get_if<Vector2f>(&value_)) {
        out = *v;
        return true;
    }
    return false;
}
bool Variant::GetInto(Colourb& out) const {
    if (auto* v = std::get_if<Colourb>(&value_)) {
        out = *v;
        return true;
    }
    return false;
}
bool Variant::GetInto(void*& out) const {
    if (auto* v = std::get_if<void*>(&value_)) {
        out = *v;
        return true;
    }
    return false;
}
bool Variant::GetInto(TransformPtr& out) const {
    if (auto* v = std::get_if<TransformPtr>(&value_)) {
        out = *v;
        return true;
    }
    return false;
}

String Property::ToString() const {
    String s = value.Get<String>();
    switch (unit) {
    case Unit::PX:
        return s + "px";
    case Unit::DP:
        return s + "dp";
    case Unit::PERCENT:
        return s + "%";
    case Unit::EM:
        return s + "em";
    case Unit::REM:
        return s + "rem";
    case Unit::VW:
        return s + "vw";
    case Unit::VH:
        return s + "vh";
    case Unit::DEG:
        return s + "deg";
    case Unit::RAD:
        return s + "rad";
    default:
        return s;
    }
}

} // namespace Rml
