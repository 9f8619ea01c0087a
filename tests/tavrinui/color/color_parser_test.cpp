// The colour parser with the theme keywords, and the tavrin-color element, in a real
// headless document context.
#include <optional>
#include <string>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/color_parser.hpp"

namespace {

using tavrinui::PropertyParserColorHack;

// Gives the parsed colour, or nothing when the parser refuses the text. The unit is checked here,
// so every accepted case also proves that the property was marked as a colour.
std::optional<Rml::Colourb> parse(const std::string& text) {
    PropertyParserColorHack parser;
    Rml::Property property;
    if (!parser.ParseValue(property, text, {})) return std::nullopt;
    EXPECT_EQ(property.unit, Rml::Unit::COLOUR) << text;
    return property.value.Get<Rml::Colourb>(Rml::Colourb());
}

TEST(ColorParser, AcceptedValues) {
    struct Case {
        const char* text;
        Rml::Colourb colour;
    };
    // Short hex forms double each digit, so #abc becomes AA BB CC. Channels are cut to 0..255 and
    // fractions dropped: 300 gives 255, and 50% is 127.5 and gives 127. Alpha is a factor of 255,
    // so 0.5 gives 127, and 255 saturates to the same result as 1. Text after a number is ignored,
    // as in 12abc, and NaN counts as 0.
    const Case cases[] = {
        {"#abc", {0xAA, 0xBB, 0xCC, 255}},
        {"#ABC", {0xAA, 0xBB, 0xCC, 255}},
        {"#abcd", {0xAA, 0xBB, 0xCC, 0xDD}},
        {"#1d5De2", {29, 93, 226, 255}},
        {"#1d5de280", {29, 93, 226, 128}},
        {"rgb(100%, 0%, 50%)", {255, 0, 127, 255}},
        {"rgb(300, -5, 7)", {255, 0, 7, 255}},
        {"rgb( 1 ,2,3 )", {1, 2, 3, 255}},
        {"rgb(12abc, 7.9, 0)", {12, 7, 0, 255}},
        {"rgbx(1,2,3)", {1, 2, 3, 255}}, // only the first three letters are compared
        {"rgb(1,2,3", {1, 2, 3, 255}},   // no closing parenthesis: to the end
        {"rgba(1,2,3,1)", {1, 2, 3, 255}},
        {"rgba(1,2,3,0.5)", {1, 2, 3, 127}},
        {"rgba(1,2,3,50%)", {1, 2, 3, 127}},
        {"rgba(1,2,3,255)", {1, 2, 3, 255}},
        {"whitesmoke", {245, 245, 245, 255}},
        {"grey", {128, 128, 128, 255}},
        {"transparent", {0, 0, 0, 0}},
        {"PRIMARY", {29, 93, 226, 255}},
        {"primary", {29, 93, 226, 255}},
        {"Text", {242, 242, 242, 255}},
        {"warningA50", {255, 254, 0, 128}},
        {"player8", {255, 186, 118, 255}},
        // Overflowing numbers saturate instead of converting out of range.
        {"rgb(1e40%,0,0)", {255, 0, 0, 255}},
        {"rgb(99999999999,0,0)", {255, 0, 0, 255}},
        {"rgb(-99999999999,0,0)", {0, 0, 0, 255}},
        {"rgb(nan%,0,0)", {0, 0, 0, 255}},
        {"rgb(-nan%,0,0)", {0, 0, 0, 255}},
        {"rgba(0,0,0,inf)", {0, 0, 0, 255}},
        {"rgba(0,0,0,-inf)", {0, 0, 0, 0}},
        {"rgba(0,0,0,nan)", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto got = parse(c.text);
        // Stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.colour) << c.text;
    }
}

TEST(ColorParser, RefusedValues) {
    // Hex needs exactly 3, 4, 6 or 8 valid digits. The rgb form takes three numbers and rgba four,
    // each with an opening parenthesis and no empty parts. Names must match whole, so primary2 and
    // blu fail, and a leading space is not skipped.
    const char* refused[] = {
        "",           "#",       "#12",        "#12345",    "#1234567",    "#123456789",
        "#12g",       "#ggg",    "rgb(1,2)",   "rgb 1,2,3", "rgba(1,2,3)", "rgb(1,2,3,4)",
        "rgb)1,2,3(", "rgb(,,)", "notacolour", "primary2",  "blu",         " red",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parse(text).has_value()) << '"' << text << '"';
}

class ColorInDocuments : public ::testing::Test {
protected:
    // Runs once for the suite. The element and the parser are registered after Rml::Initialise and
    // before any document loads, because style sheets are parsed and elements created during
    // loading.
    static void SetUpTestSuite() {
        Rml::Initialise();
        tavrinui::register_element_color_instancer();
        tavrinui::install_color_parser();
        context = Rml::CreateContext("color", {640, 480});
    }
    // Static because SetUpTestSuite runs without a fixture object; inline lets it be defined
    // inside the class.
    static inline Rml::Context* context = nullptr;
};

TEST_F(ColorInDocuments, StyleSheetsUseThemeNamesAndTheElementColoursItsText) {
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(R"(<rml><head><style>
        div { display: block; }
        #box { background-color: Text; border-top-color: primaryA50; color: #abcd; }
        #bad { color: nonsense; }
    </style></head><body>
        <div id="box">box</div><div id="bad">bad</div>
        <p>A <tavrin-color id="w" warning>warning</tavrin-color>, a <tavrin-color id="p" primary="">primary</tavrin-color>,
        a <tavrin-color id="o" other>plain</tavrin-color> word and <tavrin-color id="s" success danger>one</tavrin-color>.</p>
    </body></rml>)");
    ASSERT_NE(document, nullptr);
    document->Show();
    // Computed values are resolved during the update, so the checks have to come after it.
    context->Update();
    const auto& box = document->GetElementById("box")->GetComputedValues();
    EXPECT_EQ(box.background_color, Rml::Colourb(242, 242, 242, 255));
    // The A50 suffix keeps the colour of primary and lowers alpha to 128.
    EXPECT_EQ(box.border_top_color, Rml::Colourb(29, 93, 226, 128));
    EXPECT_EQ(box.color, Rml::Colourb(0xAA, 0xBB, 0xCC, 0xDD));
    // The reference for two cases that must change nothing: an unreadable colour in a rule, and an
    // attribute that names no theme colour.
    const Rml::Colourb inherited = document->GetComputedValues().color;
    EXPECT_EQ(document->GetElementById("bad")->GetComputedValues().color, inherited);

    Rml::Element* warning = document->GetElementById("w");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->GetTagName(), "tavrin-color");
    // The tag name alone would also fit a generic element; the cast shows that the registered
    // class was created.
    EXPECT_NE(dynamic_cast<tavrinui::ElementColor*>(warning), nullptr);
    EXPECT_EQ(warning->GetComputedValues().display, Rml::Style::Display::Inline);
    EXPECT_EQ(warning->GetComputedValues().color, Rml::Colourb(255, 254, 0, 255));
    // The attribute's name selects the colour and its value does not matter: this one is written
    // with an empty value, the one on warning with none.
    EXPECT_EQ(document->GetElementById("p")->GetComputedValues().color, Rml::Colourb(29, 93, 226, 255));
    EXPECT_EQ(document->GetElementById("o")->GetComputedValues().color, inherited);
    // With two colour attributes the winner is left open, so either success or danger passes.
    const Rml::Colourb both = document->GetElementById("s")->GetComputedValues().color;
    EXPECT_TRUE(both == Rml::Colourb(40, 238, 32, 255) || both == Rml::Colourb(255, 53, 31, 255));

    // Attributes set later colour it too.
    Rml::Element* other = document->GetElementById("o");
    // The attribute "other" stays on the element, so a name that matches no colour must not get in
    // the way of one that does.
    other->SetAttribute("danger", "");
    context->Update();
    EXPECT_EQ(other->GetComputedValues().color, Rml::Colourb(255, 53, 31, 255));
    context->UnloadDocument(document);
    // Unloading only queues the document; RmlUi releases it during the next update.
    context->Update();
}

} // namespace
