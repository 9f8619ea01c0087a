#pragma once
// Two extensions of the document library that make the theme usable from style sheets
// and markup: a colour parser that knows every theme colour name as a keyword (and reads
// rgba's alpha as a fraction), and the element "tavrin-color", which colours its text
// with one of five accent colours chosen by an attribute ("primary", "secondary",
// "warning", "danger", "success").
//
// UI start-up, after the library is initialised and before the first context:
// `register_element_color_instancer`, then `install_color_parser`.
#include <RmlUi/Core/Element.h>
#include <RmlUi/Core/PropertyParser.h>

namespace tavrinui {

class PropertyParserColorHack : public Rml::PropertyParser {
public:
    // Fills the keyword table (shared by every parser of this class) on first use: the
    // HTML keywords, then the theme colours under their lowercased names.
    PropertyParserColorHack();
    ~PropertyParserColorHack() override;
    bool ParseValue(Rml::Property& property, const Rml::String& value,
                    const Rml::ParameterMap& parameters) const override;
};

class ElementColor : public Rml::Element {
public:
    explicit ElementColor(const Rml::String& tag);
    ~ElementColor() override;

protected:
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override;
};

// Makes every colour property of the library parse through `PropertyParserColorHack`.
// The parser stays alive for the rest of the program.
void install_color_parser();
// Registers the "tavrin-color" instancer with the library's factory.
void register_element_color_instancer();

} // namespace tavrinui
