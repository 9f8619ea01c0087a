// Theme colour keywords for the style sheets, and the tavrin-color element.
#include "tavrinui/color_parser.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include <RmlUi/Core.h>

#include "tavrinui/element.hpp"
#include "tavrinui/theme.hpp"

namespace tavrinui {

namespace {

// Parses colour values for RmlUi style sheets, adding the theme's colour names to the usual hex,
// rgb and keyword forms, and supplies an inline element that colours its text by attribute. The
// first parser constructed fills this keyword table once; ParseValue then just reads it, so it
// takes no lock. Theme values are copied at that moment, and the theme has to be set up before
// install_color_parser runs. ParseValue picks a helper by how the text starts and writes the
// property after the helper has succeeded.
std::unordered_map<std::string, Rml::Colourb>& keywords() {
    static std::unordered_map<std::string, Rml::Colourb> table;
    return table;
}

void fill_keywords() {
    auto& table = keywords();
    const struct {
        const char* name;
        Rml::Colourb colour;
    } html[] = {
        {"black", {0, 0, 0, 255}},       {"silver", {192, 192, 192, 255}},     {"gray", {128, 128, 128, 255}},
        {"grey", {128, 128, 128, 255}},  {"white", {255, 255, 255, 255}},      {"maroon", {128, 0, 0, 255}},
        {"red", {255, 0, 0, 255}},       {"orange", {255, 165, 0, 255}},       {"purple", {128, 0, 128, 255}},
        {"fuchsia", {255, 0, 255, 255}}, {"green", {0, 128, 0, 255}},          {"lime", {0, 255, 0, 255}},
        {"olive", {128, 128, 0, 255}},   {"yellow", {255, 255, 0, 255}},       {"navy", {0, 0, 128, 255}},
        {"blue", {0, 0, 255, 255}},      {"teal", {0, 128, 128, 255}},         {"aqua", {0, 255, 255, 255}},
        {"transparent", {0, 0, 0, 0}},   {"whitesmoke", {245, 245, 245, 255}},
    };
    // The fixed names go in first, so a theme colour whose lowered name equals one of them
    // replaces it.
    for (const auto& entry : html)
        table[entry.name] = entry.colour;
    for (uint32_t i = 0; i < theme::color_count; ++i) {
        const auto color = static_cast<theme::Color>(i);
        std::string name = theme::get_theme_color_name(color);
        // ParseValue lowers the text it looks up, so the keys must be lower case too. The cast to
        // unsigned char is needed because std::tolower is undefined for negative values other than
        // EOF.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const tavrinui::Color& value = theme::get_theme_color(color);
        table[name] = Rml::Colourb(value.r, value.g, value.b, value.a);
    }
}

// Gives -1 for anything that is not a hex digit, which parse_hex takes as failure.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects the leading '#' to be there, so that the subtraction cannot wrap around. The output is
// written at the very end, and a bad digit leaves it alone.
bool parse_hex(const std::string& v, Rml::Colourb& colour) {
    const size_t digits = v.size() - 1;
    if (digits != 3 && digits != 4 && digits != 6 && digits != 8) return false;
    int values[8];
    for (size_t i = 0; i < digits; ++i) {
        values[i] = hex_digit(v[i + 1]);
        if (values[i] < 0) return false;
    }
    // Alpha starts at 255, so the three and six digit forms come out opaque.
    uint8_t channels[4] = {0, 0, 0, 255};
    if (digits <= 4) {
        // A short digit is doubled: in "#f80", f gives 15 * 16 + 15 = 255, 8 gives 136 and 0 gives
        // 0. A fourth digit sets alpha in the same way.
        for (size_t i = 0; i < digits; ++i)
            channels[i] = static_cast<uint8_t>(values[i] * 16 + values[i]);
    } else {
        // Digits are taken in pairs: "1a" gives 1 * 16 + 10 = 26.
        for (size_t i = 0; i < digits / 2; ++i)
            channels[i] = static_cast<uint8_t>(values[2 * i] * 16 + values[2 * i + 1]);
    }
    colour = Rml::Colourb(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

// A float scaled into a channel: clamped in floating point first (NaN gives 0), then
// truncated, so that no value outside the integer range is ever converted.
uint8_t channel_from_float(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(value));
}

// The leading decimal number of a text, as strtof reads it; NaN when there is none.
float leading_float(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);
    return end == begin ? 0.0f : value;
}

// A channel piece: "<number>%" scales by 2.55 in single precision; otherwise the piece's
// leading integer digits, saturating.
uint8_t parse_channel(const std::string& piece) {
    if (!piece.empty() && piece.back() == '%') {
        // "50%" gives 127.5, which is cut to 127.
        return channel_from_float(leading_float(piece.substr(0, piece.size() - 1)) * 2.55f);
    }
    const char* begin = piece.data();
    const char* end = begin + piece.size();
    // std::from_chars does not accept a plus sign, so it is skipped by hand.
    if (begin != end && *begin == '+') ++begin;
    long long value = 0;
    const auto result = std::from_chars(begin, end, value);
    // On overflow from_chars leaves value unchanged, so the sign of the text decides which end of
    // the range to use.
    if (result.ec == std::errc::result_out_of_range) {
        return (begin != end && *begin == '-') ? 0 : 255;
    }
    // Text without leading digits counts as 0 and does not make the whole colour fail.
    if (result.ec != std::errc()) return 0;
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A plain number is a fraction here, not a count up to 255: "0.5" gives 127, and anything from 1
// upwards gives 255. A percentage is read as in the other channels.
uint8_t parse_alpha(const std::string& piece) {
    if (!piece.empty() && piece.back() == '%') {
        return channel_from_float(leading_float(piece.substr(0, piece.size() - 1)) * 2.55f);
    }
    return channel_from_float(leading_float(piece) * 255.0f);
}

bool parse_rgb(const std::string& v, Rml::Colourb& colour) {
    const size_t open = v.find('(');
    if (open == std::string::npos) return false;
    size_t close = v.rfind(')');
    // A missing closing bracket is tolerated: the rest of the text is taken as the list.
    if (close == std::string::npos || close < open) close = v.size();
    Rml::StringList pieces;
    Rml::StringUtilities::ExpandString(pieces, v.substr(open + 1, close - open - 1), ',');
    // The fourth letter decides how many pieces are required: four for "rgba", three otherwise.
    // Any other count is rejected.
    const bool rgba = v.size() > 3 && v[3] == 'a';
    if (rgba) {
        if (pieces.size() != 4) return false;
    } else {
        if (pieces.size() != 3) return false;
        pieces.push_back("255");
    }
    colour = Rml::Colourb(parse_channel(pieces[0]), parse_channel(pieces[1]), parse_channel(pieces[2]),
                          rgba ? parse_alpha(pieces[3]) : 255);
    return true;
}

// The library keeps the parser it replaces allocated; holding it here keeps it reachable.
Rml::PropertyParser* volatile replaced_color_parser = nullptr;

// The static pointer is not freed, so the instancer registered with the factory stays valid until
// the process ends.
Rml::ElementInstancerGeneric<ElementColor>* color_instancer() {
    static auto* instancer = new Rml::ElementInstancerGeneric<ElementColor>();
    return instancer;
}

} // namespace

PropertyParserColorHack::PropertyParserColorHack() {
    static std::once_flag once;
    // Further parsers share the table; call_once also makes a second thread wait until the first
    // has filled it.
    std::call_once(once, fill_keywords);
}

PropertyParserColorHack::~PropertyParserColorHack() = default;

// Returns false for text it cannot read and leaves the property untouched in that case.
bool PropertyParserColorHack::ParseValue(Rml::Property& property, const Rml::String& value,
                                         const Rml::ParameterMap&) const {
    if (value.empty()) return false;
    Rml::Colourb colour;
    if (value[0] == '#') {
        if (!parse_hex(value, colour)) return false;
    } else if (value.size() >= 3 && value.compare(0, 3, "rgb") == 0) {
        if (!parse_rgb(value, colour)) return false;
    } else {
        std::string lower = value;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto found = keywords().find(lower);
        if (found == keywords().end()) return false;
        colour = found->second;
    }
    property.value = Rml::Variant(colour);
    property.unit = Rml::Unit::COLOUR;
    return true;
}

ElementColor::ElementColor(const Rml::String& tag) : Rml::Element(tag) {
    SetProperty(Rml::PropertyId::Display,
                Rml::Property(static_cast<int>(Rml::Style::Display::Inline), Rml::Unit::KEYWORD));
}

ElementColor::~ElementColor() = default;

// The presence of a name is enough, as its value is not read. If several colour names change
// together, the last one the loop meets wins.
void ElementColor::OnAttributeChange(const Rml::ElementAttributes& changed_attributes) {
    Rml::Element::OnAttributeChange(changed_attributes);
    for (const auto& [name, value] : changed_attributes) {
        theme::Color color;
        if (name == "primary") {
            color = theme::Color::Primary;
        } else if (name == "secondary") {
            color = theme::Color::Secondary;
        } else if (name == "warning") {
            color = theme::Color::Warning;
        } else if (name == "danger") {
            color = theme::Color::Danger;
        } else if (name == "success") {
            color = theme::Color::Success;
        } else {
            continue;
        }
        // Through a wrapper (a shim: it neither owns nor outlives this element), so that
        // the colour reaches the element the way every style does.
        tavrinui::Element wrapper(ResourceId{0}, this);
        wrapper.set_color(color);
    }
}

// Can be called more than once: the parser is a static object, and the comparison keeps it from
// being recorded as the one it replaced. Values parsed before the first call go through the
// earlier parser.
void install_color_parser() {
    static PropertyParserColorHack* parser = new PropertyParserColorHack();
    Rml::PropertyParser* current = Rml::StyleSheetSpecification::GetParser("color");
    if (current != parser) replaced_color_parser = current;
    Rml::StyleSheetSpecification::RegisterParser("color", parser);
}

// Needed before a document using the tag is loaded, since the factory picks the instancer when it
// creates the element.
void register_element_color_instancer() {
    Rml::Factory::RegisterElementInstancer("tavrin-color", color_instancer());
}

} // namespace tavrinui
