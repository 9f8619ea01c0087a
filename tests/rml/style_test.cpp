// Style sheets, selectors, the cascade, property parsing and computed values.

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "support.h"

namespace {

using Rml::PropertyId;
using Rml::Unit;
using rmltest::LibraryTest;
namespace Style = Rml::Style;

// A colour parser that also knows a few theme colour names and reads rgba alpha as a fraction,
// as the program's UI installs it.
class ThemeColourParser : public Rml::PropertyParser {
public:
    // Decides by the look of the value: a leading '#' means hex digits, a leading "rgb" means a
    // channel list, and the rest is looked up as a name. The property is written only at the end,
    // so a refused value returns false and leaves it untouched. The method is const and the class
    // holds no data, which lets one instance serve several colour properties and lets the parser
    // test lend out its virtual table.
    bool ParseValue(Rml::Property& property, const Rml::String& value,
                    const Rml::ParameterMap&) const override {
        if (value.empty()) return false;
        Rml::Colourb c;
        if (value[0] == '#') {
            size_t n = value.size() - 1;
            // Only 3, 4, 6 or 8 digits form a colour, so "#12345" with 5 is refused. The check
            // also bounds the loop below, which stores one entry per digit in the eight-element
            // array.
            if (n != 3 && n != 4 && n != 6 && n != 8) return false;
            int d[8];
            for (size_t i = 0; i < n; ++i) {
                char ch = value[i + 1];
                // Both letter cases are taken, so "#fa0" and "#FA0" give the same digits. A
                // character outside the hex range becomes -1, which the next check turns into a
                // refusal.
                d[i] = ch >= '0' && ch <= '9'   ? ch - '0'
                       : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                       : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                : -1;
                if (d[i] < 0) return false;
            }
            // The alpha starts at 255 because the 3 and 6 digit forms fill only the first three
            // entries. The 4 and 8 digit forms overwrite it.
            Rml::byte ch[4] = {0, 0, 0, 255};
            // In the short forms one digit stands for a doubled pair, and multiplying by 17 does
            // the doubling: "#fa08" gives 15*17 = 255, 10*17 = 170, 0 and 8*17 = 136. In the long
            // forms two digits make one channel: "1d" is 1*16 + 13 = 29.
            if (n <= 4)
                for (size_t i = 0; i < n; ++i)
                    ch[i] = static_cast<Rml::byte>(d[i] * 17);
            else
                for (size_t i = 0; i < n / 2; ++i)
                    ch[i] = static_cast<Rml::byte>(d[2 * i] * 16 + d[2 * i + 1]);
            c = {ch[0], ch[1], ch[2], ch[3]};
        } else if (value.size() >= 3 && value.compare(0, 3, "rgb") == 0) {
            size_t open = value.find('(');
            if (open == Rml::String::npos) return false;
            size_t close = value.rfind(')');
            // Takes what lies between the parentheses. Without a closing one the rest of the
            // string is used, so a list cut off at its end can still be read.
            Rml::String inner =
                value.substr(open + 1, close == Rml::String::npos ? Rml::String::npos : close - open - 1);
            Rml::StringList parts;
            Rml::StringUtilities::ExpandString(parts, inner, ',');
            bool rgba = value.size() > 3 && value[3] == 'a';
            // The number of channels must fit the function name: "rgba(1, 2, 3)" and "rgb(1, 2, 3,
            // 4)" are both refused.
            if (parts.size() != (rgba ? 4u : 3u)) return false;
            // A plain rgb gets an opaque alpha as text, so the loop can treat both forms alike.
            // The alpha branch then multiplies it by 1 instead of 255.
            if (!rgba) parts.push_back("255");
            int ch[4];
            for (int i = 0; i < 4; ++i) {
                const Rml::String& p = parts[static_cast<size_t>(i)];
                float v;
                // Percentages come first and apply to the alpha as well: 50% is 50 * 2.55 = 127.5.
                // Otherwise an rgba alpha is a fraction, where 0.5 also becomes 127.5, and the
                // colour channels are read as whole numbers.
                if (!p.empty() && p.back() == '%')
                    v = std::strtof(p.c_str(), nullptr) * 2.55f;
                else if (i == 3)
                    v = std::strtof(p.c_str(), nullptr) * (rgba ? 255.f : 1.f);
                else
                    v = static_cast<float>(std::strtol(p.c_str(), nullptr, 10));
                // The clamp works on the float before the cast, so 300 becomes 255 and -5 becomes
                // 0 without overflowing the integer. The cast drops the fraction, which is why 50%
                // and an alpha of 0.5 both end as 127 and not 128.
                ch[i] = static_cast<int>(std::clamp(v, 0.f, 255.f));
            }
            c = {static_cast<Rml::byte>(ch[0]), static_cast<Rml::byte>(ch[1]), static_cast<Rml::byte>(ch[2]),
                 static_cast<Rml::byte>(ch[3])};
        } else {
            // Names are compared in lower case, so "Primary" and "PRIMARYL" are found. A name
            // missing from this list is an error, not a default colour, and the caller sees false.
            Rml::String l = Rml::StringUtilities::ToLower(value);
            if (l == "text")
                c = {242, 242, 242, 255};
            else if (l == "primary")
                c = {29, 93, 226, 255};
            else if (l == "primaryl")
                c = {167, 191, 241, 255};
            else if (l == "transparent")
                c = {0, 0, 0, 0};
            else if (l == "white")
                c = {255, 255, 255, 255};
            else
                return false;
        }
        // The one place where the result is stored. It is tagged as a colour whichever form the
        // text had, so later code need not know how it was written.
        property = Rml::Property(c, Unit::COLOUR);
        return true;
    }
};

// Common ground for the tests below. It works on the document supplied by LibraryTest: UseSheet
// swaps the rules, El grows the tree, and Width reads the property that many of the cases use as
// their probe.
class StyleTest : public LibraryTest {
protected:
    // Replaces the document's sheet and does not add to it. Tests that loop over many sheets
    // depend on this, since the rules of one case must be gone before the next is checked.
    void UseSheet(const std::string& rcss) {
        document->SetStyleSheetContainer(Rml::Factory::InstanceStyleSheetString(rcss));
    }
    // Builds an element with its id and classes set and then hands its ownership to the parent.
    // The raw pointer returned is only borrowed: it is valid as long as the element stays in the
    // tree or somebody holds the ElementPtr that RemoveChild gives back.
    Rml::Element* El(Rml::Element* parent, const std::string& tag, const std::string& id,
                     const std::string& classes = "") {
        Rml::ElementPtr e = document->CreateElement(tag);
        e->SetId(id);
        if (!classes.empty()) e->SetClassNames(classes);
        return parent->AppendChild(std::move(e));
    }
    // Returns the bare number without its type, so an auto or percentage width also yields a
    // number here. Tests that must tell these apart look at the type or call IsAuto instead.
    static float Width(const Rml::Element* e) { return e->GetComputedValues().width.value; }
};

// ------------------------------------------------------------------ selectors

TEST_F(StyleTest, SelectorMatchingTable) {
    // <div#top.panel [mouse-active]>
    //   <p#para.text.big>  <span#s1 /> <b#b1 title="x-y"/> </p>
    //   <input#in type=checkbox />   <input#plain />
    //   <ul#list> <li#l1/> <li#l2.sel/> <li#l3/> </ul>
    Rml::Element* top = El(document, "div", "top", "panel");
    // Only presence matters to the "[mouse-active]" selectors below. The attribute sits on the
    // outermost div, so those cases reach the list through an ancestor or a parent.
    top->SetAttribute("mouse-active", true);
    Rml::Element* para = El(top, "p", "para", "text big");
    El(para, "span", "s1");
    Rml::Element* b1 = El(para, "b", "b1");
    b1->SetAttribute("title", "x-y");
    // The type attribute also acts as a class name in matching: this input is found by
    // "input.checkbox", although no class was given to it.
    El(top, "input", "in")->SetAttribute("type", "checkbox");
    El(top, "input", "plain");
    Rml::Element* list = El(top, "ul", "list");
    El(list, "li", "l1");
    El(list, "li", "l2", "sel");
    El(list, "li", "l3");
    // The ids checked for each selector. An element added to the tree above must be added here
    // too, or a wrong match on it would go unnoticed.
    const std::vector<std::string> all = {"top", "para", "s1", "b1", "in", "plain", "list", "l1", "l2", "l3"};

    struct Case {
        const char* selector;
        std::vector<std::string> matches;
    };
    // Each row gives the complete set of ids that must match, so ids left out are expected not to.
    // For example "div > span" matches nothing because the span's parent is the p, while "div
    // span" finds it at any depth. The before and after rules name pseudo-elements and so hit no
    // real element.
    const Case cases[] = {
        {"*", all},
        {"p", {"para"}},
        {"#b1", {"b1"}},
        {".text", {"para", "plain"}}, // an input without a type is a text input
        {".text.big", {"para"}},
        {"div span", {"s1"}},
        {"div > span", {}},
        {"p > span", {"s1"}},
        {"div > p > b", {"b1"}},
        {"[mouse-active] li", {"l1", "l2", "l3"}},
        {"[mouse-active] > ul", {"list"}},
        {"[title=x-y]", {"b1"}},
        {"[title|=x]", {"b1"}},
        {"[title^=x]", {"b1"}},
        {"[title$=y]", {"b1"}},
        {"[title*='-']", {"b1"}},
        {"[title=x]", {}},
        {"input.checkbox", {"in"}},
        {"input.text", {"plain"}},
        {"li:not(.sel)", {"l1", "l3"}},
        {"li.sel + li", {"l3"}},
        {"li ~ li", {"l2", "l3"}},
        {"li:first-child", {"l1"}},
        {"li:last-child", {"l3"}},
        {"*:before, *:after", {}},
        {"p, ul", {"para", "list"}},
        {"li:hover", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // The sheet has this single rule, so a width of 7 shows that the selector matched and any
        // other width that it did not.
        UseSheet(std::string(c.selector) + " { width: 7px; }");
        for (const auto& id : all) {
            Rml::Element* e = document->GetElementById(id);
            // The comparison works in both directions: a missing match and an unwanted match both
            // fail, and the id is printed with the failure.
            bool expected = std::find(c.matches.begin(), c.matches.end(), id) != c.matches.end();
            EXPECT_EQ(Width(e) == 7.f, expected) << id;
        }
    }
}

// Walks one button through its states and reads the computed values after each step. No update is
// requested in between, so reading the values must itself take the changed state into account.
TEST_F(StyleTest, PseudoClassesAndDisabledAttributeMatch) {
    Rml::Element* a = El(document, "button", "a");
    // The three opacity rules compete and show which state combination wins. Focus, checked and
    // disabled each set a property of their own, so their effect can be seen whatever the opacity
    // rules do.
    UseSheet("button { opacity: 0.5 } button:hover { opacity: 0.6 } button:hover:active { opacity: 0.7 }"
             " button:focus { width: 3px } button:checked { height: 4px } button:disabled { drag: block }");
    EXPECT_FLOAT_EQ(a->GetComputedValues().opacity, 0.5f);
    a->SetPseudoClass("hover", true);
    EXPECT_FLOAT_EQ(a->GetComputedValues().opacity, 0.6f);
    a->SetPseudoClass("active", true);
    EXPECT_FLOAT_EQ(a->GetComputedValues().opacity, 0.7f);
    // With hover gone and active still set, both hover rules stop matching, because the last one
    // needs the two states together. The opacity therefore drops to the plain 0.5 and not to 0.6.
    a->SetPseudoClass("hover", false);
    EXPECT_FLOAT_EQ(a->GetComputedValues().opacity, 0.5f);
    // Focus is gained through the real call and not by setting the pseudo-class by hand, so the
    // width of 3 also shows that Focus sets the state that ":focus" looks at.
    ASSERT_TRUE(a->Focus());
    EXPECT_EQ(Width(a), 3.f);
    a->SetPseudoClass("checked", true);
    EXPECT_EQ(a->GetComputedValues().height.value, 4.f);
    a->SetAttribute("disabled", true); // the UI marks disabled elements with the attribute
    EXPECT_EQ(a->GetComputedValues().drag, Style::Drag::Block);
    // The match must be undone when the attribute goes, and drag returns to its initial value
    // because no other rule sets it.
    a->RemoveAttribute("disabled");
    EXPECT_EQ(a->GetComputedValues().drag, Style::Drag::None);
}

// Every sheet in the table is judged by the width of the inner element, which has an id and two
// classes and sits inside a div with the class box. That gives rules of quite different weight a
// chance to match the same element.
TEST_F(StyleTest, SpecificityAndSourceOrderDecide) {
    Rml::Element* outer = El(document, "div", "outer", "box");
    Rml::Element* e = El(outer, "div", "x", "a b");
    struct Case {
        const char* sheet;
        float width;
    };
    // An id outweighs classes, and classes outweigh tag names, whatever the order. For example
    // "div.box div" counts one class and two tags, so it beats ".a" with one class although ".a"
    // comes later. Order decides only on a tie, as between ".box .a" and ".a.b", which have two
    // classes each.
    const Case cases[] = {
        {"div { width: 1px } .a { width: 2px }", 2},
        {".a { width: 2px } div { width: 1px }", 2},
        {"#x { width: 3px } .a.b { width: 2px }", 3},
        {".a.b { width: 2px } .a { width: 1px }", 2},
        {".a { width: 1px } .b { width: 2px }", 2}, // same specificity: later wins
        {".b { width: 2px } .a { width: 1px }", 1},
        {".box .a { width: 4px } .a.b { width: 2px }", 2}, // same specificity, later wins
        {"div.box div { width: 5px } .a { width: 1px }", 5},
        {".a { width: 1px !important } #x { width: 3px }", 1},
        {"[mouse-active] .a { width: 6px } .a { width: 1px }", 1}, // attribute not set
        {"div div { width: 1px; width: 8px }", 8},                 // last declaration in a block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        UseSheet(c.sheet);
        EXPECT_EQ(Width(e), c.width);
    }
    // Local properties beat rules unless the rule is !important.
    UseSheet("#x { width: 3px } .a { height: 1px !important }");
    // Both local values are 9, but only the width takes effect, since the rule for the height is
    // marked !important. The local height is still stored, it just loses.
    e->SetProperty(PropertyId::Width, Rml::Property(9.f, Unit::PX));
    e->SetProperty(PropertyId::Height, Rml::Property(9.f, Unit::PX));
    EXPECT_EQ(Width(e), 9.f);
    EXPECT_EQ(e->GetComputedValues().height.value, 1.f);
    // GetProperty gives the value that won the cascade, not the local one: 1 for the height where
    // the rule wins and 9 for the width where the local value does. For a property nobody set it
    // falls back to the default.
    EXPECT_EQ(e->GetProperty(PropertyId::Height)->Get<float>(), 1.f);
    EXPECT_EQ(e->GetProperty("width")->Get<float>(), 9.f);
    EXPECT_EQ(e->GetProperty("font-size")->Get<float>(), 12.f); // the default
    // Removing the local value uncovers the rule beneath it, so the width returns to 3 and not to
    // auto.
    e->RemoveProperty(PropertyId::Width);
    EXPECT_EQ(Width(e), 3.f);
}

// ------------------------------------------------------------------ the base style sheet

// The program's generated base text: the body rule, then the fixed rules for form controls and
// scroll bars.
std::string BaseStyleText() {
    // The text uses the colour names Text and PrimaryL, which the library's own parser does not
    // know, so it must be loaded while the theme parser is installed. Order matters as well: a
    // rule placed later wins over an earlier one of the same specificity. Most lengths are in dp
    // and so follow the density ratio.
    return "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: 20dp;\n  letter-spacing: "
           "0dp;\n"
           "  line-height: 20dp;\n  font-style: normal;\n  font-weight: 400;\n  font-family: \"Inter "
           "Variable\";\n}\n"
           "\n"
           "*, *:before, *:after { box-sizing: border-box; }\n"
           "div, p, h1 { display: block; }\n"
           "em { font-style: italic; }\n"
           "strong { font-weight: bold; }\n"
           "select { text-align: left; }\n"
           "p { text-align: left; }\n"
           "input.text, input.password, select, textarea { height: auto; }\n"
           "input.radio { flex: 0; width: 0dp; nav-up: auto; nav-right: auto; nav-down: auto; nav-left: auto;"
           " tab-index: auto; focus: auto; }\n"
           "input.checkbox { width: 20dp; height: 20dp; nav-up: auto; nav-right: auto; nav-down: auto;"
           " nav-left: auto; tab-index: auto; focus: auto; }\n"
           "scrollbarvertical, scrollbarhorizontal { margin: 0; border: 0; }\n"
           "scrollbarvertical slidertrack, scrollbarhorizontal slidertrack { background: PrimaryL; opacity: "
           "0.05; }\n"
           "scrollbarvertical sliderbar, scrollbarhorizontal sliderbar { border-radius: 5dp; background: "
           "PrimaryL;"
           " opacity: 0.1; }\n"
           "scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active)"
           " { opacity: 0.2; }\n"
           "scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active { opacity: 0.3; }\n"
           "scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal "
           "sliderarrowdec,"
           " scrollbarhorizontal sliderarrowinc { width: 0; height: 0; }\n"
           "scrollbarvertical { width: 12dp; }\nscrollbarvertical slidertrack { width: 12dp; }\n"
           "scrollbarvertical sliderbar { width: 12dp; }\nscrollbarhorizontal { height: 12dp; }\n"
           "scrollbarhorizontal slidertrack { height: 12dp; }\nscrollbarhorizontal sliderbar { height: 12dp; "
           "}\n";
}

// Runs a test with the theme colour parser in place of the library's. The parser registry is
// reached through static functions and is therefore shared beyond this fixture, so whatever SetUp
// changes there must be put back in TearDown.
class BaseSheetTest : public StyleTest {
protected:
    void SetUp() override {
        StyleTest::SetUp();
        // The old parser has to be fetched before the new one is registered, since afterwards the
        // registry would return the theme parser.
        original_ = Rml::StyleSheetSpecification::GetParser("color");
        // The registry receives the address of a member of this fixture. The registration must
        // therefore end before the fixture is destroyed.
        Rml::StyleSheetSpecification::RegisterParser("color", &theme_parser_);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the original parser goes back first, while theme_parser_
        // still exists, and then the base fixture is torn down.
        Rml::StyleSheetSpecification::RegisterParser("color", original_);
        StyleTest::TearDown();
    }
    // Builds the base container as the UI does: generated text, then the program's file merged.
    std::shared_ptr<Rml::StyleSheetContainer> LoadBase(const std::string& file_text) {
        // The text is held in a local variable, so the bytes the stream points to stay alive until
        // the parsing is done.
        std::string text = BaseStyleText();
        Rml::StreamMemory stream(reinterpret_cast<const Rml::byte*>(text.data()), text.size());
        stream.SetSourceURL("tavrinui base styles");
        auto base = Rml::Factory::InstanceStyleSheetStream(&stream);
        Rml::StreamMemory file(reinterpret_cast<const Rml::byte*>(file_text.data()), file_text.size());
        file.SetSourceURL("tavrin.rcss");
        auto merged = Rml::Factory::InstanceStyleSheetStream(&file);
        // Merging changes base in place and puts the file's rules behind the generated ones. On
        // equal specificity the file therefore wins: its "p { text-align: center }" beats the
        // "left" of the base text.
        base->MergeStyleSheetContainer(*merged);
        return base;
    }
    ThemeColourParser theme_parser_;
    // The parser that was registered before SetUp, kept only to be handed back. The fixture does
    // not delete it.
    Rml::PropertyParser* original_ = nullptr;
};

TEST_F(BaseSheetTest, AppliedToASyntheticDocument) {
    // The file's part tests three things: a rule on its own, a theme colour behind an ancestor
    // attribute, and a rule that has to override one from the base text.
    auto base = LoadBase(".button { opacity: 0.9 } [mouse-active] .button:hover { background-color: Primary }"
                         " p { text-align: center }");
    // Nothing may have been reported while parsing, so each property, keyword and colour name in
    // both texts has to be known to the library. The first message is printed if there is one.
    ASSERT_TRUE(system.logs.empty()) << system.logs.front();
    // Combining the base with an empty container produces a new container, so the document gets
    // its own copy of the rules and does not share the base.
    document->SetStyleSheetContainer(Rml::StyleSheetContainer().CombineStyleSheetContainer(*base));
    // A ratio other than 1 makes dp and px distinguishable: 20dp must come out as 30. With a ratio
    // of 1 a missing conversion would not be noticed.
    context->SetDensityIndependentPixelRatio(1.5f);

    Rml::Element* window = El(document, "div", "window");
    Rml::Element* button = El(window, "div", "button", "button");
    Rml::Element* label = El(button, "span", "label");
    Rml::Element* p = El(window, "p", "para");
    Rml::Element* strong = El(p, "strong", "strong");
    Rml::Element* em = El(p, "em", "em");
    Rml::Element* radio = El(window, "input", "radio");
    // The type is what makes the "input.radio" rules match. It is set after the element is already
    // in the tree, so the late change has to be picked up too.
    radio->SetAttribute("type", "radio");
    Rml::Element* check = El(window, "input", "check");
    check->SetAttribute("type", "checkbox");
    Rml::Element* text = El(window, "input", "text");
    text->SetAttribute("type", "text");
    // A local height set against the "height: auto" rule for text inputs, checked further down.
    text->SetProperty(PropertyId::Height, Rml::Property(30.f, Unit::PX));
    Rml::Element* bar = El(window, "scrollbarvertical", "bar");
    Rml::Element* track = El(bar, "slidertrack", "track");
    Rml::Element* slider = El(bar, "sliderbar", "slider");
    Rml::Element* arrow = El(bar, "sliderarrowdec", "arrow");

    // The rule for body applies to the document element itself, so its values are read from there.
    // 20dp at ratio 1.5 gives the 30 expected for the font size and the line height.
    const auto& body = document->GetComputedValues();
    EXPECT_EQ(body.width.type, Style::LengthPercentageAuto::Type::Percentage);
    EXPECT_EQ(body.width.value, 100.f);
    EXPECT_EQ(body.color, Rml::Colourb(242, 242, 242, 255));
    EXPECT_FLOAT_EQ(body.font_size, 30.f);
    EXPECT_FLOAT_EQ(body.line_height.value, 30.f);
    EXPECT_EQ(body.font_weight, Style::FontWeight::Normal);
    EXPECT_EQ(body.font_family, "Inter Variable");
    EXPECT_EQ(body.box_sizing, Style::BoxSizing::BorderBox);

    // Inherited from the body rule.
    EXPECT_EQ(label->GetComputedValues().color, Rml::Colourb(242, 242, 242, 255));
    // The span has no font rule of its own and receives the size already converted to 30. Were the
    // ratio applied again on the way down, it would be 45.
    EXPECT_FLOAT_EQ(label->GetComputedValues().font_size, 30.f);
    EXPECT_EQ(label->GetComputedValues().font_family, "Inter Variable");
    EXPECT_EQ(label->GetComputedValues().box_sizing, Style::BoxSizing::BorderBox);
    // Display is not inherited: the span stays inline inside a block, because the base text names
    // only div, p and h1.
    EXPECT_EQ(label->GetComputedValues().display, Style::Display::Inline);
    EXPECT_EQ(window->GetComputedValues().display, Style::Display::Block);

    EXPECT_EQ(strong->GetComputedValues().font_weight, Style::FontWeight::Bold);
    EXPECT_EQ(em->GetComputedValues().font_style, Style::FontStyle::Italic);
    EXPECT_EQ(p->GetComputedValues().text_align, Style::TextAlign::Center); // the file's rule comes later

    const auto& r = radio->GetComputedValues();
    // "flex: 0" gives only the grow factor. The shorthand fills in a shrink factor of 1 and a
    // basis of 0 percent, which is not the same as an auto basis.
    EXPECT_EQ(r.flex_grow, 0.f);
    EXPECT_EQ(r.flex_shrink, 1.f);
    EXPECT_EQ(r.flex_basis.type, Style::LengthPercentageAuto::Type::Percentage);
    EXPECT_EQ(r.flex_basis.value, 0.f);
    EXPECT_EQ(r.width.value, 0.f);
    EXPECT_EQ(r.nav_up.type, Style::Nav::Type::Auto);
    EXPECT_EQ(r.nav_left.type, Style::Nav::Type::Auto);
    EXPECT_EQ(r.tab_index, Style::TabIndex::Auto);
    EXPECT_FLOAT_EQ(check->GetComputedValues().width.value, 30.f);
    EXPECT_FLOAT_EQ(check->GetComputedValues().height.value, 30.f);
    EXPECT_EQ(text->GetComputedValues().height.value, 30.f); // local beats "height: auto"

    EXPECT_EQ(bar->GetComputedValues().border_left_width, 0.f);
    // 12dp times 1.5 is 18. In the same way the slider's corner radius of 5dp becomes 7.5 below.
    EXPECT_FLOAT_EQ(bar->GetComputedValues().width.value, 18.f);
    EXPECT_EQ(track->GetComputedValues().background_color, Rml::Colourb(167, 191, 241, 255));
    EXPECT_FLOAT_EQ(track->GetComputedValues().opacity, 0.05f);
    EXPECT_FLOAT_EQ(slider->GetComputedValues().border_top_left_radius.value, 7.5f);
    EXPECT_FLOAT_EQ(slider->GetComputedValues().opacity, 0.1f);
    EXPECT_EQ(arrow->GetComputedValues().width.value, 0.f);
    // The hover rule excludes the active state, so the two never apply together. With hover alone
    // the opacity is 0.2, and once active is added the hover rule drops out and the active rule
    // gives 0.3.
    slider->SetPseudoClass("hover", true);
    EXPECT_FLOAT_EQ(slider->GetComputedValues().opacity, 0.2f);
    slider->SetPseudoClass("active", true);
    EXPECT_FLOAT_EQ(slider->GetComputedValues().opacity, 0.3f);

    // Hover highlights key on the attribute the UI puts on the window while the mouse is used.
    button->SetPseudoClass("hover", true);
    // Hover alone is not enough: the rule also asks for the attribute on an ancestor, so the
    // background stays transparent until the window has it.
    EXPECT_EQ(button->GetComputedValues().background_color, Rml::Colourb(0, 0, 0, 0));
    window->SetAttribute("mouse-active", true);
    EXPECT_EQ(button->GetComputedValues().background_color, Rml::Colourb(29, 93, 226, 255));
    // Removing the attribute must restyle the button although the button itself did not change.
    // The opacity of 0.9 stays, since its rule does not depend on the attribute.
    window->RemoveAttribute("mouse-active");
    EXPECT_EQ(button->GetComputedValues().background_color, Rml::Colourb(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(button->GetComputedValues().opacity, 0.9f);

    // The density ratio reaches every dp length when it changes.
    context->SetDensityIndependentPixelRatio(1.0f);
    // The label's size is inherited, so the new ratio has to reach the body first and then flow
    // down: 20dp at ratio 1 is 20.
    EXPECT_FLOAT_EQ(label->GetComputedValues().font_size, 20.f);
    EXPECT_FLOAT_EQ(bar->GetComputedValues().width.value, 12.f);
}

TEST_F(BaseSheetTest, DocumentsKeepTheirOwnCombinedCopy) {
    auto base = LoadBase("");
    // One property competes with the base and the other does not. The base also sets text-align on
    // p but has no opacity for it, so the two checks show who wins a tie and that the rest
    // survives.
    auto own = Rml::Factory::InstanceStyleSheetString("p { text-align: right; opacity: 0.5 }");
    // Unlike a merge, combining returns a new container and leaves both sources as they were. The
    // rule counts compared next depend on that.
    auto combined = own->CombineStyleSheetContainer(*base);
    // The document's rules come first, the base rules after them.
    EXPECT_EQ(combined->GetNumRules(), own->GetNumRules() + base->GetNumRules());
    document->SetStyleSheetContainer(combined);
    Rml::Element* p = El(document, "p", "p");
    EXPECT_EQ(p->GetComputedValues().text_align, Style::TextAlign::Left); // same specificity, base later
    EXPECT_FLOAT_EQ(p->GetComputedValues().opacity, 0.5f);

    // A later change of the base does not reach the loaded document.
    auto extra = Rml::Factory::InstanceStyleSheetString("p { opacity: 0.25 }");
    // The merge changes the base container itself. The document holds the combined copy made
    // earlier, so the opacity must stay at 0.5 and not fall to 0.25.
    base->MergeStyleSheetContainer(*extra);
    // Gives a pending restyle the chance to happen, so that a link back to the base would show in
    // the next check.
    context->Update();
    EXPECT_FLOAT_EQ(p->GetComputedValues().opacity, 0.5f);
}

TEST_F(BaseSheetTest, LoadedDocumentsTakeTheirHeadSheetsThenTheBase) {
    auto base = LoadBase("");
    // The program's plugin: every loaded or created document gets its own sheet combined with the base.
    struct BasePlugin : Rml::Plugin {
        // Asks for document events only, which is enough for OnDocumentLoad to be called.
        int GetEventClasses() override { return EVT_DOCUMENT; }
        void OnDocumentLoad(Rml::ElementDocument* d) override {
            // A document without any sheet of its own has a null container here. It then gets a
            // copy of the base alone, while a document with sheets gets its own rules followed by
            // the base rules.
            const auto& own = d->GetStyleSheetContainer();
            d->SetStyleSheetContainer(own ? own->CombineStyleSheetContainer(*base)
                                          : Rml::StyleSheetContainer().CombineStyleSheetContainer(*base));
        }
        // A local class cannot use the test's local variables, so it carries its own shared
        // pointer to the base. It has to be filled before the plugin is registered, as a load may
        // call the plugin at once.
        std::shared_ptr<Rml::StyleSheetContainer> base;
    } plugin;
    plugin.base = base;
    Rml::RegisterPlugin(&plugin);
    const std::string dir = ::testing::TempDir();
    {
        // The inner block closes the file, and so writes it out, before the document that links to
        // it is loaded.
        std::ofstream out(dir + "/linked.rcss");
        out << "span { opacity: 0.75 }\n";
    }
    // The last argument gives the document a location in the temporary directory, and the relative
    // "linked.rcss" is looked up beside it. The head holds a link first and an inline sheet
    // second, both setting the opacity of span, so the result shows the order in which they are
    // read.
    Rml::ElementDocument* loaded = context->LoadDocumentFromMemory(
        "<rml><head><title>T</title><link type=\"text/rcss\" href=\"linked.rcss\"/>"
        "<style>p { width: 3px } span { opacity: 0.5 }</style></head>"
        "<body><p id=\"p\"><span id=\"s\">x</span></p></body></rml>",
        dir + "/doc.rml");
    ASSERT_NE(loaded, nullptr);
    Rml::Element* p = loaded->GetElementById("p");
    // The width comes from the document's inline sheet and the display from the base, so both
    // halves of the combined container are seen at work on one element.
    EXPECT_EQ(p->GetComputedValues().width.value, 3.f);
    EXPECT_EQ(p->GetComputedValues().display, Style::Display::Block);                // from the base
    EXPECT_FLOAT_EQ(loaded->GetElementById("s")->GetComputedValues().opacity, 0.5f); // inline after the link
    EXPECT_FLOAT_EQ(loaded->GetComputedValues().font_size, 20.f);
    Rml::ElementDocument* created = context->CreateDocument();
    ASSERT_NE(created->GetStyleSheetContainer(), nullptr);
    // A created document also passes through OnDocumentLoad. It brings no rules of its own, so its
    // count equals that of the base exactly.
    EXPECT_EQ(created->GetStyleSheetContainer()->GetNumRules(), base->GetNumRules());
    // The plugin is a local object, so it is taken out of the library's list before it goes out of
    // scope.
    Rml::UnregisterPlugin(&plugin);
}

// ------------------------------------------------------------------ properties

TEST_F(StyleTest, EveryPropertyRoundTripsWithTheSkipIfEqualRule) {
    using LPA = Style::LengthPercentageAuto;
    // One row per property: the value to set, and a check that the matching computed field took
    // it. The check looks at one field, so a property written to the wrong field is caught.
    struct Case {
        PropertyId id;
        Rml::Property property;
        std::function<bool(const Style::ComputedValues&)> applied;
    };
    // Kept in a variable because the transform case compares pointers: the computed value must
    // refer to this same object, not to an equal copy.
    auto tp = std::make_shared<Rml::Transform>();
    tp->AddPrimitive(Rml::Transforms::Rotate2D(45.f));
    // Keywords are given by their index, for example 5 for the display keyword flex. The dp cases
    // expect the plain number, since the ratio is 1 here and 4dp equals 4. A nav target is stored
    // with its '#' and computed without it. The rows whose check just returns true test storing
    // and versioning only.
    const Case cases[] = {
        {PropertyId::MarginTop, {5.f, Unit::PX}, [](auto& c) { return c.margin_top.value == 5.f; }},
        {PropertyId::MarginRight,
         {0, Unit::KEYWORD},
         [](auto& c) { return c.margin_right.type == LPA::Type::Auto; }},
        {PropertyId::MarginBottom,
         {10.f, Unit::PERCENT},
         [](auto& c) { return c.margin_bottom.type == LPA::Type::Percentage; }},
        {PropertyId::MarginLeft, {-3.f, Unit::PX}, [](auto& c) { return c.margin_left.value == -3.f; }},
        {PropertyId::PaddingTop, {4.f, Unit::DP}, [](auto& c) { return c.padding_top.value == 4.f; }},
        {PropertyId::PaddingRight, {4.f, Unit::PX}, [](auto& c) { return c.padding_right.value == 4.f; }},
        {PropertyId::PaddingBottom, {4.f, Unit::PX}, [](auto& c) { return c.padding_bottom.value == 4.f; }},
        {PropertyId::PaddingLeft, {4.f, Unit::PX}, [](auto& c) { return c.padding_left.value == 4.f; }},
        {PropertyId::BorderTopWidth, {1.1f, Unit::DP}, [](auto& c) { return c.border_top_width == 1.1f; }},
        {PropertyId::BorderRightWidth, {2.f, Unit::PX}, [](auto& c) { return c.border_right_width == 2.f; }},
        {PropertyId::BorderBottomWidth,
         {2.f, Unit::PX},
         [](auto& c) { return c.border_bottom_width == 2.f; }},
        {PropertyId::BorderLeftWidth, {2.f, Unit::PX}, [](auto& c) { return c.border_left_width == 2.f; }},
        {PropertyId::BorderTopColor,
         {Rml::Colourb(1, 2, 3, 4), Unit::COLOUR},
         [](auto& c) { return c.border_top_color == Rml::Colourb(1, 2, 3, 4); }},
        {PropertyId::BorderRightColor,
         {Rml::Colourb(1, 2, 3, 4), Unit::COLOUR},
         [](auto& c) { return c.border_right_color == Rml::Colourb(1, 2, 3, 4); }},
        {PropertyId::BorderBottomColor,
         {Rml::Colourb(1, 2, 3, 4), Unit::COLOUR},
         [](auto& c) { return c.border_bottom_color == Rml::Colourb(1, 2, 3, 4); }},
        {PropertyId::BorderLeftColor,
         {Rml::Colourb(1, 2, 3, 4), Unit::COLOUR},
         [](auto& c) { return c.border_left_color == Rml::Colourb(1, 2, 3, 4); }},
        {PropertyId::BorderTopLeftRadius,
         {8.f, Unit::DP},
         [](auto& c) { return c.border_top_left_radius.value == 8.f; }},
        {PropertyId::BorderTopRightRadius,
         {8.f, Unit::DP},
         [](auto& c) { return c.border_top_right_radius.value == 8.f; }},
        {PropertyId::BorderBottomRightRadius,
         {8.f, Unit::DP},
         [](auto& c) { return c.border_bottom_right_radius.value == 8.f; }},
        {PropertyId::BorderBottomLeftRadius,
         {8.f, Unit::DP},
         [](auto& c) { return c.border_bottom_left_radius.value == 8.f; }},
        {PropertyId::Display, {5, Unit::KEYWORD}, [](auto& c) { return c.display == Style::Display::Flex; }},
        {PropertyId::Position,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.position == Style::Position::Absolute; }},
        {PropertyId::Top,
         {50.f, Unit::PERCENT},
         [](auto& c) { return c.top.type == LPA::Type::Percentage && c.top.value == 50.f; }},
        {PropertyId::Right, {1.f, Unit::PX}, [](auto& c) { return c.right.value == 1.f; }},
        {PropertyId::Bottom, {1.f, Unit::PX}, [](auto& c) { return c.bottom.value == 1.f; }},
        {PropertyId::Left, {-1.f, Unit::PX}, [](auto& c) { return c.left.value == -1.f; }},
        {PropertyId::Float, {1, Unit::KEYWORD}, [](auto& c) { return c.float_ == Style::Float::Left; }},
        {PropertyId::Clear, {3, Unit::KEYWORD}, [](auto& c) { return c.clear == Style::Clear::Both; }},
        {PropertyId::BoxSizing,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.box_sizing == Style::BoxSizing::BorderBox; }},
        {PropertyId::ZIndex,
         {3.f, Unit::NUMBER},
         [](auto& c) { return !c.z_index.is_auto && c.z_index.value == 3; }},
        {PropertyId::Width,
         {50.f, Unit::PERCENT},
         [](auto& c) { return c.width.type == LPA::Type::Percentage; }},
        {PropertyId::MinWidth, {5.f, Unit::PX}, [](auto& c) { return c.min_width.value == 5.f; }},
        {PropertyId::MaxWidth, {5.f, Unit::PX}, [](auto& c) { return c.max_width.value == 5.f; }},
        {PropertyId::Height, {5.f, Unit::PX}, [](auto& c) { return c.height.value == 5.f; }},
        {PropertyId::MinHeight, {5.f, Unit::PX}, [](auto& c) { return c.min_height.value == 5.f; }},
        {PropertyId::MaxHeight, {5.f, Unit::PX}, [](auto& c) { return c.max_height.value == 5.f; }},
        {PropertyId::LineHeight,
         {20.f, Unit::DP},
         [](auto& c) { return c.line_height.value == 20.f && !c.line_height.inherit_factor; }},
        {PropertyId::VerticalAlign,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.vertical_align.type == Style::VerticalAlign::Type::Middle; }},
        {PropertyId::OverflowX,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.overflow_x == Style::Overflow::Auto; }},
        {PropertyId::OverflowY,
         {3, Unit::KEYWORD},
         [](auto& c) { return c.overflow_y == Style::Overflow::Scroll; }},
        {PropertyId::Clip, {-1, Unit::KEYWORD}, [](auto& c) { return c.clip.value == -1; }},
        {PropertyId::Visibility,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.visibility == Style::Visibility::Hidden; }},
        {PropertyId::BackgroundColor,
         {Rml::Colourb(9, 8, 7, 6), Unit::COLOUR},
         [](auto& c) { return c.background_color == Rml::Colourb(9, 8, 7, 6); }},
        {PropertyId::Color,
         {Rml::Colourb(9, 8, 7), Unit::COLOUR},
         [](auto& c) { return c.color == Rml::Colourb(9, 8, 7); }},
        {PropertyId::CaretColor,
         {Rml::Colourb(9, 8, 7), Unit::COLOUR},
         [](auto& c) { return c.caret_color == Rml::Colourb(9, 8, 7); }},
        {PropertyId::ImageColor,
         {Rml::Colourb(9, 8, 7), Unit::COLOUR},
         [](auto& c) { return c.image_color == Rml::Colourb(9, 8, 7); }},
        {PropertyId::FontFamily,
         {Rml::String("Inter Variable"), Unit::STRING},
         [](auto& c) { return c.font_family == "Inter Variable"; }},
        {PropertyId::FontStyle,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.font_style == Style::FontStyle::Italic; }},
        {PropertyId::FontWeight,
         {700, Unit::KEYWORD},
         [](auto& c) { return c.font_weight == Style::FontWeight::Bold; }},
        {PropertyId::FontSize, {20.f, Unit::DP}, [](auto& c) { return c.font_size == 20.f; }},
        {PropertyId::LetterSpacing, {2.52f, Unit::DP}, [](auto& c) { return c.letter_spacing == 2.52f; }},
        {PropertyId::TextAlign,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.text_align == Style::TextAlign::Center; }},
        {PropertyId::TextDecoration,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.text_decoration == Style::TextDecoration::Underline; }},
        {PropertyId::TextTransform,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.text_transform == Style::TextTransform::Uppercase; }},
        {PropertyId::WhiteSpace,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.white_space == Style::WhiteSpace::Nowrap; }},
        {PropertyId::WordBreak,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.word_break == Style::WordBreak::BreakAll; }},
        {PropertyId::RowGap, {6.f, Unit::PX}, [](auto& c) { return c.row_gap.value == 6.f; }},
        {PropertyId::ColumnGap, {6.f, Unit::PX}, [](auto& c) { return c.column_gap.value == 6.f; }},
        {PropertyId::Cursor,
         {Rml::String("pointer"), Unit::STRING},
         [](auto& c) { return c.cursor == "pointer"; }},
        {PropertyId::Drag, {3, Unit::KEYWORD}, [](auto& c) { return c.drag == Style::Drag::Block; }},
        {PropertyId::TabIndex,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.tab_index == Style::TabIndex::Auto; }},
        {PropertyId::ScrollbarMargin, {3.f, Unit::PX}, [](auto& c) { return c.scrollbar_margin == 3.f; }},
        {PropertyId::OverscrollBehavior,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.overscroll_behavior == Style::OverscrollBehavior::Contain; }},
        {PropertyId::Perspective, {100.f, Unit::PX}, [](auto& c) { return c.perspective == 100.f; }},
        {PropertyId::PerspectiveOriginX,
         {10.f, Unit::PX},
         [](auto& c) { return c.perspective_origin_x.value == 10.f; }},
        {PropertyId::PerspectiveOriginY,
         {10.f, Unit::PX},
         [](auto& c) { return c.perspective_origin_y.value == 10.f; }},
        {PropertyId::Transform, {tp, Unit::TRANSFORM}, [tp](auto& c) { return c.transform == tp; }},
        {PropertyId::TransformOriginX,
         {0, Unit::KEYWORD},
         [](auto& c) { return c.transform_origin_x.value == 0.f; }},
        {PropertyId::TransformOriginY,
         {100, Unit::KEYWORD},
         [](auto& c) { return c.transform_origin_y.value == 100.f; }},
        {PropertyId::TransformOriginZ, {2.f, Unit::PX}, [](auto& c) { return c.transform_origin_z == 2.f; }},
        {PropertyId::Transition, {Rml::String("none"), Unit::STRING}, [](auto&) { return true; }},
        {PropertyId::Animation, {Rml::String("none"), Unit::STRING}, [](auto&) { return true; }},
        {PropertyId::Opacity, {0.25f, Unit::NUMBER}, [](auto& c) { return c.opacity == 0.25f; }},
        {PropertyId::PointerEvents,
         {0, Unit::KEYWORD},
         [](auto& c) { return c.pointer_events == Style::PointerEvents::None; }},
        {PropertyId::Focus, {0, Unit::KEYWORD}, [](auto& c) { return c.focus == Style::Focus::None; }},
        {PropertyId::Decorator, {Rml::String("none"), Unit::STRING}, [](auto&) { return true; }},
        {PropertyId::FontEffect, {Rml::String("none"), Unit::STRING}, [](auto&) { return true; }},
        {PropertyId::FillImage, {Rml::String(""), Unit::STRING}, [](auto&) { return true; }},
        {PropertyId::AlignContent,
         {3, Unit::KEYWORD},
         [](auto& c) { return c.align_content == Style::AlignContent::SpaceBetween; }},
        {PropertyId::AlignItems,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.align_items == Style::AlignItems::Center; }},
        {PropertyId::AlignSelf,
         {5, Unit::KEYWORD},
         [](auto& c) { return c.align_self == Style::AlignSelf::Stretch; }},
        {PropertyId::FlexBasis, {0, Unit::KEYWORD}, [](auto& c) { return c.flex_basis.IsAuto(); }},
        {PropertyId::FlexDirection,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.flex_direction == Style::FlexDirection::Column; }},
        {PropertyId::FlexGrow, {2.f, Unit::NUMBER}, [](auto& c) { return c.flex_grow == 2.f; }},
        {PropertyId::FlexShrink, {0.f, Unit::NUMBER}, [](auto& c) { return c.flex_shrink == 0.f; }},
        {PropertyId::FlexWrap,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.flex_wrap == Style::FlexWrap::Wrap; }},
        {PropertyId::JustifyContent,
         {5, Unit::KEYWORD},
         [](auto& c) { return c.justify_content == Style::JustifyContent::SpaceEvenly; }},
        {PropertyId::NavUp,
         {1, Unit::KEYWORD},
         [](auto& c) { return c.nav_up.type == Style::Nav::Type::Auto; }},
        {PropertyId::NavRight,
         {Rml::String("#Button-3"), Unit::STRING},
         [](auto& c) { return c.nav_right.id == "Button-3"; }},
        {PropertyId::NavDown,
         {3, Unit::KEYWORD},
         [](auto& c) { return c.nav_down.type == Style::Nav::Type::Vertical; }},
        {PropertyId::NavLeft,
         {2, Unit::KEYWORD},
         [](auto& c) { return c.nav_left.type == Style::Nav::Type::Horizontal; }},
    };
    // NumDefinedIds is one more than the number of properties that need a row. The comparison
    // makes a newly added property fail here until it gets a case, instead of being skipped in
    // silence.
    EXPECT_EQ(std::size(cases), static_cast<size_t>(PropertyId::NumDefinedIds) - 1)
        << "a property id lacks a case";
    Rml::Element* e = El(document, "div", "e");
    // This must be a copy. GetComputedValues returns a reference, and a reference could not keep
    // the starting state for the comparison at the end.
    const Style::ComputedValues initial = e->GetComputedValues();
    // Each round leaves the element as it found it, by removing the property at the end, so the
    // cases do not influence each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(Rml::StyleSheetSpecification::GetPropertyName(c.id));
        // The local properties' version moves with every change of them, and only then.
        const uint64_t version = e->GetLocalPropertiesVersion();
        // Setting a new property raises the version by exactly one, and both the stored value and
        // its unit must equal what was given.
        e->SetProperty(c.id, c.property);
        ASSERT_NE(e->GetLocalProperty(c.id), nullptr);
        EXPECT_EQ(*e->GetLocalProperty(c.id), c.property);
        EXPECT_TRUE(c.applied(e->GetComputedValues()));
        EXPECT_EQ(e->GetLocalPropertiesVersion(), version + 1);
        // The same value and unit again: nothing to redo.
        Rml::ResetStyleStatistics();
        // Setting an equal value must be recognised as no change. The counter was just reset, so
        // the following read would show any recomputation as a number above zero, and the version
        // must stand still too.
        e->SetProperty(c.id, c.property);
        e->GetComputedValues();
        EXPECT_EQ(Rml::GetStyleStatistics().elements_computed, 0u);
        EXPECT_EQ(e->GetLocalPropertiesVersion(), version + 1);
        // Another unit is another value.
        Rml::Property other = c.property;
        // Picks a unit that is certain to differ: px becomes dp, and anything else becomes px. The
        // number or text stays the same, so only the unit can be the reason for the change.
        other.unit = c.property.unit == Unit::PX ? Unit::DP : Unit::PX;
        e->SetProperty(c.id, other);
        e->GetComputedValues();
        // The counter was still zero after the repeated set, so a count above zero must come from
        // this change. The computed value itself is not checked, because the new unit may make no
        // sense for the property.
        EXPECT_GT(Rml::GetStyleStatistics().elements_computed, 0u);
        EXPECT_EQ(e->GetLocalPropertiesVersion(), version + 2);
        e->RemoveProperty(c.id);
        EXPECT_EQ(e->GetLocalProperty(c.id), nullptr);
        EXPECT_EQ(e->GetLocalPropertiesVersion(), version + 3);
        // Removing a property that is not there counts as no change, just like setting an equal
        // value, so the version stays at three above the start.
        e->RemoveProperty(c.id); // nothing left to remove
        EXPECT_EQ(e->GetLocalPropertiesVersion(), version + 3);
    }
    // After all rounds the element has no local properties left, so the fields sampled here must
    // be back at their starting values.
    const Style::ComputedValues& back = e->GetComputedValues();
    EXPECT_EQ(back.display, initial.display);
    EXPECT_EQ(back.width, initial.width);
    EXPECT_EQ(back.color, initial.color);
    EXPECT_EQ(back.transform, nullptr);
    EXPECT_EQ(back.nav_right, initial.nav_right);
}

TEST_F(StyleTest, MinSizesStartAutoAndTakeLengthsAndAuto) {
    using LPA = Style::LengthPercentageAuto;
    Rml::Element* e = El(document, "div", "e");
    EXPECT_TRUE(e->GetComputedValues().min_width.IsAuto());
    EXPECT_TRUE(e->GetComputedValues().min_height.IsAuto());
    struct Case {
        const char* value;
        LPA expected;
    };
    // A bare 0 is accepted as a length without a unit. The expected values are compared whole,
    // type and number, so an auto must also carry the number 0.
    const Case cases[] = {
        {"0", {LPA::Type::Length, 0.f}},
        {"12px", {LPA::Type::Length, 12.f}},
        {"50%", {LPA::Type::Percentage, 50.f}},
        {"auto", {LPA::Type::Auto, 0.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(e->SetProperty("min-width", c.value));
        ASSERT_TRUE(e->SetProperty("min-height", c.value));
        EXPECT_EQ(e->GetComputedValues().min_width, c.expected);
        EXPECT_EQ(e->GetComputedValues().min_height, c.expected);
    }
    // Sets a length first, since the last case left auto behind and the removal would otherwise
    // prove nothing.
    e->SetProperty("min-height", "5px");
    e->RemoveProperty("min-height");
    EXPECT_TRUE(e->GetComputedValues().min_height.IsAuto()); // back to the initial value
}

TEST_F(StyleTest, KeywordIndexesFromText) {
    struct Case {
        const char* name;
        const char* value;
        int index;
    };
    // An index counts from 0 within the property's own keyword list, so the same word can differ
    // between properties: stretch is 4 for align-items, while the table above uses 5 for
    // align-self. The font weight is the exception and holds the weight itself, with bold standing
    // for 700.
    const Case cases[] = {
        {"display", "none", 0},
        {"display", "inline-block", 3},
        {"display", "flex", 5},
        {"display", "table-cell", 13},
        {"nav-up", "none", 0},
        {"nav-down", "auto", 1},
        {"nav-left", "horizontal", 2},
        {"nav-right", "vertical", 3},
        {"drag", "drag-drop", 2},
        {"drag", "clone", 4},
        {"justify-content", "space-evenly", 5},
        {"align-items", "stretch", 4},
        {"overflow-y", "scroll", 3},
        {"text-align", "justify", 3},
        {"white-space", "pre-line", 4},
        {"text-transform", "uppercase", 2},
        {"visibility", "hidden", 1},
        {"tab-index", "auto", 1},
        {"pointer-events", "auto", 1},
        {"font-style", "italic", 1},
        {"flex-wrap", "wrap-reverse", 2},
        {"font-weight", "bold", 700},
        {"font-weight", "300", 300},
        {"focus", "none", 0},
    };
    Rml::Element* e = El(document, "div", "e");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        ASSERT_TRUE(e->SetProperty(c.name, c.value));
        const Rml::Property* p = e->GetLocalProperty(c.name);
        ASSERT_NE(p, nullptr);
        // This holds for "300" as well: a numeric font weight is stored as a keyword and not as a
        // number, so it compares equal to one that was set by index.
        EXPECT_EQ(p->unit, Unit::KEYWORD);
        EXPECT_EQ(p->Get<int>(), c.index);
    }
}

TEST_F(StyleTest, ShorthandsExpand) {
    Rml::Element* e = El(document, "div", "e");
    // Three values mean top, then left and right together, then bottom. The left margin therefore
    // repeats the second value, 2.
    ASSERT_TRUE(e->SetProperty("margin", "1px 2px 3px"));
    const auto& cv = e->GetComputedValues();
    EXPECT_EQ(cv.margin_top.value, 1.f);
    EXPECT_EQ(cv.margin_right.value, 2.f);
    EXPECT_EQ(cv.margin_bottom.value, 3.f);
    EXPECT_EQ(cv.margin_left.value, 2.f);
    ASSERT_TRUE(e->SetProperty("padding", "5%"));
    EXPECT_EQ(e->GetComputedValues().padding_left.type, Style::LengthPercentage::Type::Percentage);
    // One shorthand sets width and colour on all four sides. The checks look at different sides,
    // bottom for the width and left for the colour, to sample that.
    ASSERT_TRUE(e->SetProperty("border", "2px solid #ff0000"));
    EXPECT_EQ(e->GetComputedValues().border_bottom_width, 2.f);
    EXPECT_EQ(e->GetComputedValues().border_left_color, Rml::Colourb(255, 0, 0));
    // The parts left out are reset and not kept: the red from the step before must go, and the
    // border colour follows the text colour again.
    ASSERT_TRUE(e->SetProperty("border", "0"));
    EXPECT_EQ(e->GetComputedValues().border_top_width, 0.f);
    EXPECT_EQ(e->GetComputedValues().border_top_color,
              e->GetComputedValues().color); // follows the text colour
    // This goes through the library's own parser, which also reads the alpha as a fraction: 0.5 *
    // 255 = 127.5, cut to 127.
    ASSERT_TRUE(e->SetProperty("background", "rgba(0, 0, 255, 0.5)"));
    EXPECT_EQ(e->GetComputedValues().background_color, Rml::Colourb(0, 0, 255, 127));
    struct FlexCase {
        const char* value;
        float grow, shrink;
        Style::LengthPercentageAuto basis;
    };
    using LPA = Style::LengthPercentageAuto;
    // What is missing depends on what is given. A lone number is the grow factor, with shrink 1
    // and a basis of 0 percent. A lone size such as "30%" is the basis, with both factors at 1.
    // The words none and auto both have an auto basis and differ in their factors, 0 and 0 against
    // 1 and 1.
    const FlexCase flex[] = {
        {"0", 0, 1, {LPA::Type::Percentage, 0}},     {"2", 2, 1, {LPA::Type::Percentage, 0}},
        {"1 0 50px", 1, 0, {LPA::Type::Length, 50}}, {"none", 0, 0, {LPA::Type::Auto}},
        {"auto", 1, 1, {LPA::Type::Auto}},           {"30%", 1, 1, {LPA::Type::Percentage, 30}},
    };
    for (const FlexCase& f : flex) {
        SCOPED_TRACE(f.value);
        ASSERT_TRUE(e->SetProperty("flex", f.value));
        EXPECT_EQ(e->GetComputedValues().flex_grow, f.grow);
        EXPECT_EQ(e->GetComputedValues().flex_shrink, f.shrink);
        EXPECT_EQ(e->GetComputedValues().flex_basis, f.basis);
    }
    // With two values the first is for the x axis and the second for the y axis.
    ASSERT_TRUE(e->SetProperty("overflow", "hidden auto"));
    EXPECT_EQ(e->GetComputedValues().overflow_x, Style::Overflow::Hidden);
    EXPECT_EQ(e->GetComputedValues().overflow_y, Style::Overflow::Auto);
    ASSERT_TRUE(e->SetProperty("gap", "4px"));
    EXPECT_EQ(e->GetComputedValues().column_gap.value, 4.f);
    // Removing a shorthand removes the single properties behind it, so nothing is left stored for
    // the left margin.
    e->RemoveProperty("margin");
    EXPECT_EQ(e->GetLocalProperty(PropertyId::MarginLeft), nullptr);
    // Too many parts are refused as a whole and SetProperty reports it, instead of using the first
    // four and dropping the rest.
    EXPECT_FALSE(e->SetProperty("margin", "1px 2px 3px 4px 5px"));
    EXPECT_FALSE(e->SetProperty("flex", "a b c d"));
}

// ------------------------------------------------------------------ units, colours, transforms

TEST_F(StyleTest, UnitConversionAtTwoDensityRatios) {
    Rml::Element* parent = El(document, "div", "p");
    Rml::Element* e = El(parent, "div", "e");
    // The parent's size is in dp and the document's in px on purpose. A length in em then changes
    // with the ratio while one in rem does not, so a mix-up of the two bases shows at ratio 1.5.
    parent->SetProperty(PropertyId::FontSize, Rml::Property(10.f, Unit::DP));
    document->SetProperty(PropertyId::FontSize, Rml::Property(8.f, Unit::PX));
    struct Case {
        PropertyId id;
        Rml::Property property;
        float at_1, at_15;
    };
    // At ratio 1.5 the inherited font size is 10 * 1.5 = 15, so 2em gives 30, a font size of 1.5em
    // gives 22.5 and 50% gives 7.5. The document stays at 8px, so 2rem is 16 at both ratios.
    const Case cases[] = {
        {PropertyId::Width, {10.f, Unit::PX}, 10.f, 10.f},
        {PropertyId::Width, {10.f, Unit::DP}, 10.f, 15.f},
        {PropertyId::Width, {2.f, Unit::EM}, 20.f, 30.f},      // of the inherited 10dp font size
        {PropertyId::Width, {2.f, Unit::REM}, 16.f, 16.f},     // of the document's font size
        {PropertyId::Width, {10.f, Unit::VW}, 80.f, 80.f},     // of the 800 px wide context
        {PropertyId::FontSize, {1.5f, Unit::EM}, 15.f, 22.5f}, // of the parent's font size
        {PropertyId::FontSize, {50.f, Unit::PERCENT}, 5.f, 7.5f},
        {PropertyId::LetterSpacing, {1.f, Unit::DP}, 1.f, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Rml::StyleSheetSpecification::GetPropertyName(c.id) + " " + c.property.ToString());
        e->SetProperty(c.id, c.property);
        for (float ratio : {1.0f, 1.5f}) {
            // The ratio changes while the property is already set, so the same stored value must
            // be converted again, without being set a second time.
            context->SetDensityIndependentPixelRatio(ratio);
            const auto& cv = e->GetComputedValues();
            float got = c.id == PropertyId::Width      ? cv.width.value
                        : c.id == PropertyId::FontSize ? cv.font_size
                                                       : cv.letter_spacing;
            EXPECT_FLOAT_EQ(got, ratio == 1.0f ? c.at_1 : c.at_15) << "ratio " << ratio;
        }
        // Property and ratio both go back, so the next case starts at ratio 1 and a font size left
        // behind cannot change what em means for it.
        e->RemoveProperty(c.id);
        context->SetDensityIndependentPixelRatio(1.0f);
    }
    // A unit the property does not take leaves the property stored but without effect.
    e->SetProperty(PropertyId::Width, Rml::Property(50.f, Unit::UNKNOWN));
    // The property is kept as it was given, yet the computed width stays at its initial auto.
    // Being stored is therefore no proof that a value is in use.
    ASSERT_NE(e->GetLocalProperty(PropertyId::Width), nullptr);
    EXPECT_TRUE(e->GetComputedValues().width.IsAuto());
}

TEST_F(StyleTest, ColourParsingThroughTheReplacedParser) {
    // Kept for two uses: it is registered again after the first round, and it is the object whose
    // table pointer is exchanged in the second.
    Rml::PropertyParser* original = Rml::StyleSheetSpecification::GetParser("color");
    ASSERT_NE(original, nullptr);
    // Lives for the whole test, so it outlasts both the registration and the exchange in the loop
    // below.
    ThemeColourParser theme;
    struct Case {
        const char* text;
        bool ok;
        Rml::Colourb colour;
    };
    // The rows cover each branch of ParseValue. The clamped row turns 300 into 255 and -5 into 0,
    // and "#1D5DE280" ends in 8*16 + 0 = 128. Refused texts need no colour.
    const Case cases[] = {
        {"#fa0", true, {255, 170, 0, 255}},
        {"#FA0", true, {255, 170, 0, 255}},
        {"#fa08", true, {255, 170, 0, 136}},
        {"#1d5de2", true, {29, 93, 226, 255}},
        {"#1D5DE280", true, {29, 93, 226, 128}},
        {"#12345", false, {}},
        {"#1234567", false, {}},
        {"#xyz", false, {}},
        {"rgb(100%, 0%, 50%)", true, {255, 0, 127, 255}},
        {"rgba(1, 2, 3, 1)", true, {1, 2, 3, 255}},
        {"rgba(1, 2, 3, 50%)", true, {1, 2, 3, 127}},
        {"rgba(1, 2, 3)", false, {}},
        {"rgb(1, 2, 3, 4)", false, {}},
        {"rgb(300, -5, 7)", true, {255, 0, 7, 255}},
        {"Primary", true, {29, 93, 226, 255}},
        {"PRIMARYL", true, {167, 191, 241, 255}},
        {"Text", true, {242, 242, 242, 255}},
        {"notacolour", false, {}},
        {"", false, {}},
    };
    // Both ways the program can install its parser: the registry hook, and giving the library's
    // object the other class's virtual table.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "registered" : "virtual table swapped");
        void* saved_vptr = nullptr;
        if (way == 0) {
            Rml::StyleSheetSpecification::RegisterParser("color", &theme);
        } else {
            // The original table pointer is saved before it is overwritten, as it is needed to
            // undo the change. The exchange relies on that pointer being at the start of the
            // object, and it works because ThemeColourParser has no data of its own that the
            // library's object would lack.
            std::memcpy(&saved_vptr, static_cast<void*>(original), sizeof saved_vptr);
            std::memcpy(static_cast<void*>(original), static_cast<void*>(&theme), sizeof saved_vptr);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            // Each text gets a new element, so a refused value cannot be hidden by a colour that
            // an earlier case left behind.
            Rml::Element* e = El(document, "div", "e");
            // Every colour property goes through the one parser.
            for (const char* name : {"color", "background-color", "border-left-color", "image-color"}) {
                EXPECT_EQ(e->SetProperty(name, c.text), c.ok) << name;
                if (c.ok) {
                    EXPECT_EQ(e->GetLocalProperty(name)->Get<Rml::Colourb>(), c.colour) << name;
                }
            }
            if (c.ok) {
                // The same text now passes through the sheet parser, once alone and once inside
                // the border shorthand. A value like "rgb(100%, 0%, 50%)" contains spaces, so the
                // shorthand must keep the part in parentheses together when it splits its values.
                UseSheet(std::string("div { color: ") + c.text + "; border: 1px " + c.text + " }");
                Rml::Element* f = El(document, "div", "f");
                EXPECT_EQ(f->GetComputedValues().color, c.colour);
                EXPECT_EQ(f->GetComputedValues().border_right_color, c.colour);
                document->RemoveChild(f);
                UseSheet("");
            }
            document->RemoveChild(e);
        }
        // Each way is undone by its own means before the next round: the first by registering the
        // original parser again, the second by copying its saved table pointer back.
        if (way == 0)
            Rml::StyleSheetSpecification::RegisterParser("color", original);
        else
            std::memcpy(static_cast<void*>(original), &saved_vptr, sizeof saved_vptr);
    }
    // Back to the library's own parser: theme names are unknown to it.
    Rml::Element* e = El(document, "div", "e");
    // A refused theme name shows that the library's parser is really back. The rgba line after it
    // shows that this parser still works after its table pointer was exchanged.
    EXPECT_FALSE(e->SetProperty("color", "Primary"));
    EXPECT_TRUE(e->SetProperty("color", "rgba(10, 20, 30, 0.5)"));
    EXPECT_EQ(e->GetComputedValues().color, Rml::Colourb(10, 20, 30, 127));
}

TEST_F(StyleTest, TransformsResolveAgainstTheElementsBox) {
    Rml::Element* e = El(document, "div", "e");
    // At ratio 2 a translation of 10dp must become 20 pixels, which a ratio of 1 could not show.
    context->SetDensityIndependentPixelRatio(2.f);
    // Rotation, then a translation in dp replacing nothing, as the UI composes them.
    auto t = Rml::MakeShared<Rml::Transform>();
    // The order of the primitives counts. The translation happens along the axes already turned by
    // the rotation, so a shift of 20 along x ends up as (0, 20).
    t->AddPrimitive(Rml::Transforms::Rotate2D(90.f));
    t->AddPrimitive(Rml::Transforms::Translate2D(10.f, 0.f, Unit::DP));
    e->SetProperty(PropertyId::Transform, Rml::Property(Rml::TransformPtr(t), Unit::TRANSFORM));
    // The text keeps the unit the translation was given in. The conversion to pixels happens only
    // when the matrix is made, so a later change of the ratio can still take effect.
    EXPECT_EQ(t->ToString(), "rotate(90deg) translate(10dp, 0dp)");
    EXPECT_EQ(e->GetLocalProperty(PropertyId::Transform)->Get<Rml::TransformPtr>(), t);
    EXPECT_EQ(e->GetLocalProperty(PropertyId::Transform)->value.GetType(), Rml::Variant::TRANSFORMPTR);
    // With the origin in the corner, the size passed to GetTransformMatrix does not enter the
    // result, and the point (0, 0) moves by the translation alone.
    e->SetProperty("transform-origin", "left top");
    Rml::Vector2f p = e->GetComputedValues().GetTransformMatrix({100, 50}).Apply({0, 0});
    EXPECT_NEAR(p.x, 0.f, 1e-4);
    EXPECT_NEAR(p.y, 20.f, 1e-4); // 10dp at ratio 2, turned onto the y axis

    ASSERT_TRUE(e->SetProperty("transform", "translate(50%, -10px) scale(2)"));
    e->SetProperty("transform-origin", "50% 50%");
    // The origin is now the centre, (50, 20). Seen from there the corner is (-50, -20), scaled by
    // 2 it is (-100, -40), and the translation by (50, -10) makes it (-50, -50). Adding the origin
    // back gives (0, -30).
    Rml::Matrix2D m = e->GetComputedValues().GetTransformMatrix({100, 40});
    Rml::Vector2f corner = m.Apply({0, 0});
    EXPECT_NEAR(corner.x, -50.f + 50.f, 1e-4); // scale 2 about the centre, then half the width
    EXPECT_NEAR(corner.y, -20.f - 10.f, 1e-4);
    // The word none is stored as no transform at all, so code reading the computed value has to
    // expect a null pointer.
    ASSERT_TRUE(e->SetProperty("transform", "none"));
    EXPECT_EQ(e->GetComputedValues().transform, nullptr);
    EXPECT_FALSE(e->SetProperty("transform", "spin(3)"));
}

// ------------------------------------------------------------------ inheritance

TEST_F(StyleTest, InheritedPropertiesFlowDownOthersDoNot) {
    // The outer rule mixes both kinds on purpose: colour, font size, cursor, visibility and line
    // height are inherited, width and opacity are not. The middle element matches no rule, so
    // whatever differs from the defaults there was inherited.
    UseSheet(".outer { color: #010203; font-size: 20px; cursor: pointer; width: 50px; opacity: 0.5;"
             " visibility: hidden; line-height: 1.5 }"
             ".inner { font-size: 10px }");
    Rml::Element* outer = El(document, "div", "outer", "outer");
    Rml::Element* mid = El(outer, "div", "mid");
    Rml::Element* inner = El(mid, "div", "inner", "inner");
    const auto& m = mid->GetComputedValues();
    EXPECT_EQ(m.color, Rml::Colourb(1, 2, 3));
    EXPECT_EQ(m.font_size, 20.f);
    EXPECT_EQ(m.cursor, "pointer");
    EXPECT_EQ(m.visibility, Style::Visibility::Hidden);
    EXPECT_TRUE(m.width.IsAuto());
    EXPECT_EQ(m.opacity, 1.f);
    // The factor 1.5 applies to the element's own font size: 1.5 * 20 = 30 here, and 1.5 * 10 = 15
    // for the inner element with its smaller font.
    EXPECT_FLOAT_EQ(m.line_height.value, 30.f);
    // A line-height factor is inherited as a factor, not as the parent's pixels.
    EXPECT_FLOAT_EQ(inner->GetComputedValues().line_height.value, 15.f);
    EXPECT_FALSE(inner->IsVisible());

    // Changing the parent's local value reaches the descendants.
    outer->SetProperty("color", "#0a0b0c");
    // The new colour has to pass through the middle element, which sets none itself, to reach the
    // inner one.
    EXPECT_EQ(inner->GetComputedValues().color, Rml::Colourb(10, 11, 12));
    // A nearer ancestor wins: the inner element now inherits visible from the middle one, although
    // the outermost is still hidden. Passing true makes IsVisible take the ancestors into account
    // as well, so that call still says no.
    mid->SetProperty("visibility", "visible");
    EXPECT_TRUE(inner->IsVisible());
    EXPECT_FALSE(inner->IsVisible(true));
    // Properties of a detached element: only its own and the defaults.
    Rml::ElementPtr loose = document->RemoveChild(outer);
    // Outside the document no sheet applies, so the font size of 20 from the rule is gone and the
    // default of 12 shows. The local colour of the outer element still flows down within the
    // detached part.
    EXPECT_EQ(loose->GetElementById("mid")->GetComputedValues().font_size, 12.f);
    EXPECT_EQ(loose->GetElementById("mid")->GetComputedValues().color, Rml::Colourb(10, 11, 12));
    document->AppendChild(std::move(loose));
    // Back in the document, the rules must match again without anything being set anew: 10 comes
    // from the inner rule, and the cursor is inherited from the outer one.
    EXPECT_EQ(inner->GetComputedValues().font_size, 10.f);
    EXPECT_EQ(inner->GetComputedValues().cursor, "pointer");
    EXPECT_STREQ(inner->GetProperty("cursor")->Get<Rml::String>().c_str(), "pointer");
}

// ------------------------------------------------------------------ incremental restyling

TEST_F(StyleTest, OnlyDependentElementsAreRestyled) {
    // What the sheet mentions decides what a change may cost. It has a rule for hover on the
    // button itself, one for an attribute on an ancestor, one for a plain class and one for
    // siblings, but none for focus or for the class "unused".
    UseSheet(".button:hover { opacity: 0.5 } [mouse-active] .label { color: #ff0000 } .big { width: 9px }"
             " .row + .row { height: 3px }");
    // The tree has 41 elements below the document: the window, 20 buttons and 20 labels. The
    // counts in the table and at the end refer to these.
    Rml::Element* window = El(document, "div", "window");
    std::vector<Rml::Element*> buttons;
    for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(i);
        Rml::Element* b = El(window, "div", std::string("b").append(n), "button");
        El(b, "span", std::string("l").append(n), "label");
        buttons.push_back(b);
    }
    // Finishes the first styling of the new tree, so that the counts below contain only what each
    // change causes.
    context->Update();

    struct Case {
        const char* what;
        std::function<void()> change;
        // A row has an upper and a lower bound. Where both are equal, as in all rows here, the
        // number of elements matched again must be exact.
        uint64_t max_matched;
        uint64_t min_matched;
    };
    // The rows run in order and their effects add up, as the final checks use the states set here.
    // Hover rematches only the button, since no rule uses it for the label. The window's attribute
    // rematches the whole subtree of 41. A local property involves no selector and so matches
    // nothing.
    const Case cases[] = {
        {"hover on one button", [&] { buttons[3]->SetPseudoClass("hover", true); }, 1, 1},
        {"a pseudo-class no rule names", [&] { buttons[3]->SetPseudoClass("focus", true); }, 0, 0},
        {"a class no rule names", [&] { buttons[4]->SetClass("unused", true); }, 0, 0},
        {"a subject class", [&] { buttons[4]->SetClass("big", true); }, 1, 1},
        {"an ancestor attribute", [&] { window->SetAttribute("mouse-active", true); }, 41, 41},
        {"a local property", [&] { buttons[5]->SetProperty("width", "3px"); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order is fixed: reset the counters, make the change, then update, as the update does
        // the work that is counted.
        Rml::ResetStyleStatistics();
        c.change();
        context->Update();
        EXPECT_LE(Rml::GetStyleStatistics().elements_matched, c.max_matched);
        EXPECT_GE(Rml::GetStyleStatistics().elements_matched, c.min_matched);
    }
    // Cheap is not enough, the result must be right too: these values show that the skipped
    // elements did not include one that needed the change.
    EXPECT_EQ(buttons[3]->GetComputedValues().opacity, 0.5f);
    EXPECT_EQ(buttons[4]->GetComputedValues().width.value, 9.f);
    EXPECT_EQ(document->GetElementById("l7")->GetComputedValues().color, Rml::Colourb(255, 0, 0));

    // A colour change on the window recomputes its subtree but matches nothing again.
    Rml::ResetStyleStatistics();
    window->SetProperty("color", "#00ff00");
    context->Update();
    // Matching and computing are counted separately. An inherited colour makes all 41 elements
    // compute their values again, but which rules apply to them has not changed.
    EXPECT_EQ(Rml::GetStyleStatistics().elements_matched, 0u);
    EXPECT_EQ(Rml::GetStyleStatistics().elements_computed, 41u); // the window, the buttons, their labels
}

TEST_F(StyleTest, TreeAndSiblingChangesReachStructuralSelectors) {
    // Each rule depends on something outside the element itself: its place among its siblings, the
    // class of the sibling before it, or the class of its parent.
    UseSheet("li:last-child { width: 1px } .sel + li { height: 2px } ul.open li { opacity: 0.5 }");
    Rml::Element* list = El(document, "ul", "list");
    Rml::Element* l1 = El(list, "li", "l1");
    Rml::Element* l2 = El(list, "li", "l2");
    EXPECT_EQ(Width(l2), 1.f);
    Rml::Element* l3 = El(list, "li", "l3");
    // Adding a third item changes the second one, which is no longer the last child and loses its
    // width.
    EXPECT_TRUE(l2->GetComputedValues().width.IsAuto());
    EXPECT_EQ(Width(l3), 1.f);
    l1->SetClass("sel", true);
    // The "+" reaches only the directly following sibling, so the second item gets the height and
    // the third does not.
    EXPECT_EQ(l2->GetComputedValues().height.value, 2.f);
    EXPECT_TRUE(l3->GetComputedValues().height.IsAuto());
    l1->SetClass("sel", false);
    EXPECT_TRUE(l2->GetComputedValues().height.IsAuto());
    list->SetClass("open", true);
    EXPECT_FLOAT_EQ(l3->GetComputedValues().opacity, 0.5f);
    // The returned pointer keeps the item alive while it is out of the list, and the raw pointer
    // l3 stays valid with it. The second item becomes the last child again and regains its width.
    Rml::ElementPtr removed = list->RemoveChild(l3);
    EXPECT_EQ(Width(l2), 1.f);
    EXPECT_FLOAT_EQ(removed->GetComputedValues().opacity, 1.f); // no sheet reaches it now
    // The same element returns at the front. It takes up the parent's "open" rule again but not
    // the rule for the last child, so the old matches must not simply be restored.
    list->InsertBefore(std::move(removed), l1);
    EXPECT_FLOAT_EQ(l3->GetComputedValues().opacity, 0.5f);
    EXPECT_TRUE(l3->GetComputedValues().width.IsAuto());
}

// ------------------------------------------------------------------ bad input

TEST_F(StyleTest, GarbageInStyleSheetsIsSkippedWithOneMessageEach) {
    // Each piece of the text starts on its own line, so the line number in a message tells which
    // mistake it belongs to. Most of the mistakes sit between good declarations, which shows how
    // much is lost with them.
    const std::string text = "div { width: 5px; }\n"
                             "div { frobnicate: 3; height: 4px; }\n"   // unknown property
                             "div { opacity: banana; }\n"              // bad value
                             "p } \n"                                  // stray brace
                             "!!! { width: 1px }\n"                    // bad selector
                             "@media screen { div { width: 99px } }\n" // unsupported at-rule
                             "div { margin-left: 2px; /* comment } */ margin-top: 3px }\n"
                             "div { max-width: 6px "; // unclosed block at the end
    Rml::StreamMemory stream(reinterpret_cast<const Rml::byte*>(text.data()), text.size());
    stream.SetSourceURL("broken.rcss");
    // Starts from an empty log, since the checks below address the messages by their index.
    system.logs.clear();
    document->SetStyleSheetContainer(Rml::Factory::InstanceStyleSheetStream(&stream));
    Rml::Element* e = El(document, "div", "e");
    const auto& cv = e->GetComputedValues();
    EXPECT_EQ(cv.width.value, 5.f);
    // Only the bad declaration is dropped: the height stands in the same block as the unknown
    // property and still applies. The width stays 5 because the block of the unsupported rule is
    // skipped with its 99px.
    EXPECT_EQ(cv.height.value, 4.f);
    EXPECT_EQ(cv.opacity, 1.f);
    EXPECT_EQ(cv.margin_left.value, 2.f);
    // The brace inside the comment must not close the block, or the top margin after it would be
    // lost. The maximum width shows that a block cut off by the end of the text still counts.
    EXPECT_EQ(cv.margin_top.value, 3.f);
    EXPECT_EQ(cv.max_width.value, 6.f);
    ASSERT_EQ(system.logs.size(), 6u);
    EXPECT_NE(system.logs[0].find("broken.rcss:2"), std::string::npos) << system.logs[0];
    EXPECT_NE(system.logs[0].find("frobnicate"), std::string::npos);
    EXPECT_NE(system.logs[1].find("broken.rcss:3"), std::string::npos) << system.logs[1];
    EXPECT_NE(system.logs[5].find("broken.rcss:8"), std::string::npos) << system.logs[5];
}

TEST_F(StyleTest, NoiseAndOutOfRangeValuesAreSurvived) {
    // 10 MB of noise built from style sheet characters.
    std::mt19937 rng(7);
    const char alphabet[] = "{}:;.#*>+~[]()\"'/ \n-_abcdefgpx0123456789!@,%";
    std::string noise(10u << 20, ' ');
    // The size of the array includes the closing zero character of the literal, so one is
    // subtracted to keep zero bytes out of the noise.
    for (char& c : noise)
        c = alphabet[rng() % (sizeof alphabet - 1)];
    noise += "\ndiv { width: 4px }";
    auto sheet = Rml::Factory::InstanceStyleSheetString(noise);
    // Bad text still yields a sheet object and not null, however much of it had to be skipped.
    ASSERT_NE(sheet, nullptr);
    EXPECT_LE(system.logs.size(), 101u); // reports are capped per sheet, with a closing count
    document->SetStyleSheetContainer(sheet);
    Rml::Element* e = El(document, "div", "e");
    e->GetComputedValues(); // whatever the noise left applies; no crash
    // One unclosed block holding 200,000 broken declarations stays linear.
    std::string block = "div { width: 5px;";
    for (int i = 0; i < 200000; ++i)
        block += "x;";
    system.logs.clear();
    auto big = Rml::Factory::InstanceStyleSheetString(block);
    // The one good declaration keeps the block alive as a rule, even though the block is not
    // closed and the rest of it is broken.
    ASSERT_EQ(big->GetNumRules(), 1);
    EXPECT_EQ(system.logs.size(), 101u); // 100 reports and the line counting the rest

    struct Case {
        const char* name;
        const char* value;
        bool accepted;
    };
    // Values that are not finite are refused when the text is parsed. That includes 1e40, which is
    // beyond the largest float of about 3.4e38. Finite values are accepted even where they make no
    // sense, such as an opacity of 7, and are brought into range only when the values are
    // computed.
    const Case cases[] = {
        {"width", "-5px", true},     {"width", "NaN", false},          {"width", "nan", false},
        {"width", "1e40px", false},  {"width", "inf", false},          {"opacity", "7", true},
        {"font-size", "-3px", true}, {"margin-left", "-1e38px", true}, {"padding-top", "1e30dp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        // A refused value leaves the earlier one in place. The "-5px" set first is therefore still
        // the local width after the four refused tries.
        EXPECT_EQ(e->SetProperty(c.name, c.value), c.accepted);
    }
    const auto& cv = e->GetComputedValues();
    // The width comes from "-5px", the opacity from 7 and the font size from "-3px". Each is
    // limited to the nearest allowed value, so the opacity ends at 1 and the other two at 0.
    EXPECT_EQ(cv.width.value, 0.f); // negative sizes clamp to zero
    EXPECT_EQ(cv.opacity, 1.f);
    EXPECT_EQ(cv.font_size, 0.f);
    EXPECT_TRUE(std::isfinite(cv.margin_left.value));
    EXPECT_TRUE(std::isfinite(cv.padding_top.value));
    // Values set from code are checked too.
    e->SetProperty(PropertyId::Height, Rml::Property(std::nanf(""), Unit::PX));
    e->SetProperty(PropertyId::Display, Rml::Property(99, Unit::KEYWORD));
    // The value fits in a float by itself, but times the ratio of 4 it would be 1.2e39 and
    // overflow. The ratio is raised afterwards, so the conversion has to keep the result finite
    // whenever it runs.
    e->SetProperty(PropertyId::MinWidth, Rml::Property(3.0e38f, Unit::DP));
    context->SetDensityIndependentPixelRatio(4.f);
    EXPECT_TRUE(e->GetComputedValues().height.IsAuto());
    EXPECT_EQ(e->GetComputedValues().display, Style::Display::Inline);
    EXPECT_TRUE(std::isfinite(e->GetComputedValues().min_width.value));
}

} // namespace
