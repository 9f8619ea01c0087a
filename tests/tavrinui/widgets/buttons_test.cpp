// Buttons: dimensions, colours by style and state, events, and the writes of a hover.
#include "tavrinui/buttons.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using TC = theme::Color;
using widget_tests::WidgetTest;

class Buttons : public WidgetTest {
protected:
    // Takes red, green and blue from the theme but replaces its alpha, because the expected
    // colours below differ from the theme's only in opacity.
    static Rml::Colourb theme_rgba(TC c, int alpha) {
        const Color v = theme::get_theme_color(c);
        return {v.r, v.g, v.b, uint8_t(alpha)};
    }
    static Rml::Colourb style_colour(const Style& style, P property) {
        auto entry = style.get_properties().find(property);
        return entry == style.get_properties().end() ? Rml::Colourb(1, 2, 3, 4)
                                                     : entry->second.Get<Rml::Colourb>();
    }
    // The border and fill alphas the element shows now.
    std::pair<int, int> shown_alphas(const Element* e) {
        // The top border stands for the four sides here.
        return {colour(e, P::BorderTopColor).alpha, colour(e, P::BackgroundColor).alpha};
    }
};

TEST_F(Buttons, Dimensions) {
    const float w = theme::border::width;
    // The expected side padding and label font size for one nominal button size.
    struct Case {
        int size;
        float padding;
        float label_font;
    };
    // Size 56 expects the same padding and font as 72. Only the first row derives its padding from
    // the theme's border width; the other paddings are literals, so changing that width means
    // revisiting them.
    for (const Case& c :
         {Case{32, 12 - 2 * w, 18}, Case{48, 9.8f, 20}, Case{72, 21.8f, 28}, Case{56, 21.8f, 28}}) {
        Button* b = id.create_element<Button>(root(), "Go", ButtonStyle::Primary, c.size);
        EXPECT_FLOAT_EQ(length(b, P::PaddingLeft), c.padding) << c.size;
        EXPECT_FLOAT_EQ(length(b, P::PaddingRight), c.padding) << c.size;
        // The height leaves out both borders, so that content plus borders add up to the nominal
        // size: 48 is stored as 48 - 2 * w.
        EXPECT_FLOAT_EQ(length(b, P::Height), c.size - 2 * w) << c.size;
        EXPECT_FLOAT_EQ(length(b, P::MaxHeight), c.size - 2 * w) << c.size;
        EXPECT_EQ(length(b->get_label(), P::FontSize), c.label_font) << c.size;
        // The whole mask is compared, so a button that listens to one event more or less fails as
        // well.
        EXPECT_EQ(b->get_events_enabled(), 30u);
        EXPECT_EQ(b->get_base()->GetTagName(), "button");
        // Stops the test on a wrong count, because the next lines index the children.
        ASSERT_EQ(b->get_children().size(), 2u);
        EXPECT_EQ(b->get_children()[0]->get_type_name(), "FocusBorder");
        // The focus ring's radius does not depend on the button's size here, unlike those of the
        // two round kinds below.
        EXPECT_FLOAT_EQ(length(b->get_children()[0], P::BorderTopLeftRadius), 4 * w + 12);
    }
    // Icon sizes for an IconButton and a PillButton of the same nominal size. They differ only at
    // 32, where the pill's icon is 12 and the other is 24.
    struct IconCase {
        int size;
        float icon;
        float pill_icon;
    };
    for (const IconCase& c :
         {IconCase{20, 16, 16}, IconCase{32, 24, 12}, IconCase{48, 32, 32}, IconCase{72, 40, 40}}) {
        IconButton* icon =
            id.create_element<IconButton>(root(), "icons/X.svg", ButtonStyle::Tertiary, c.size);
        EXPECT_FLOAT_EQ(length(icon, P::Width), c.size - 2 * w);
        // A radius of half the inner width makes the button a circle: at size 48 the width is 48 -
        // 2 * w and the radius 24 - w.
        EXPECT_FLOAT_EQ(length(icon, P::BorderTopLeftRadius), (c.size - 2 * w) / 2);
        EXPECT_EQ(length(icon->get_svg(), P::Width), c.icon) << c.size;
        EXPECT_FLOAT_EQ(length(icon->get_children()[0], P::BorderTopLeftRadius), c.size + 4 * w);
        PillButton* pill =
            id.create_element<PillButton>(root(), "", "icons/X.svg", ButtonStyle::Primary, c.size);
        EXPECT_EQ(length(pill->get_icon(), P::Height), c.pill_icon) << c.size;
        // The pill's ring is its own half height widened by 4 * w, so 24 + 3 * w at size 48; the
        // IconButton's ring starts from the full size instead.
        EXPECT_FLOAT_EQ(length(pill->get_children()[0], P::BorderTopLeftRadius),
                        (c.size - 2 * w) / 2 + 4 * w);
    }
    // The pill's label gets a left margin only next to an icon.
    PillButton* text_only = id.create_element<PillButton>(root(), "P1", "", ButtonStyle::Primary, 56);
    PillButton* both = id.create_element<PillButton>(root(), "P1", "icons/X.svg", ButtonStyle::Primary, 56);
    // An empty icon path creates no icon element, so callers must expect null from get_icon().
    EXPECT_EQ(text_only->get_icon(), nullptr);
    // The label is the last child with or without an icon. Null means that the margin was never
    // set, which is not the same as a margin of 0.
    EXPECT_EQ(local(text_only->get_children().back(), P::MarginLeft), nullptr);
    EXPECT_EQ(length(both->get_children().back(), P::MarginLeft), 8.f);
    EXPECT_EQ(length(both, P::PaddingLeft), 16.f);
}

TEST_F(Buttons, ColoursFollowStyleAndState) {
    // The pairs hold the border alpha first and the fill alpha second, in the order `shown_alphas`
    // returns them.
    struct Case {
        ButtonStyle style;
        TC colour;
        std::pair<int, int> base, hover, disabled, hover_disabled;
    };
    // The disabled alphas are the enabled ones divided by four and rounded down: 204 gives 51, 13
    // gives 3, 255 gives 63, 77 gives 19 and 26 gives 6. A change to a base or hover pair
    // therefore has to be carried into its disabled counterpart.
    const Case cases[] = {
        {ButtonStyle::Primary, TC::Primary, {204, 13}, {255, 77}, {51, 3}, {63, 19}},
        {ButtonStyle::Danger, TC::Danger, {204, 13}, {255, 77}, {51, 3}, {63, 19}},
        {ButtonStyle::Tertiary, TC::Elevated, {204, 13}, {255, 26}, {51, 3}, {63, 6}},
        {ButtonStyle::Basic, TC::Elevated, {0, 0}, {26, 26}, {0, 0}, {6, 6}},
    };
    for (const Case& c : cases) {
        Button* b = id.create_element<Button>(root(), "Go", c.style, 48);
        // The full colour is compared once, to catch a wrong theme entry; the state checks after
        // it look at alphas only.
        EXPECT_EQ(colour(b, P::BorderLeftColor), theme_rgba(c.colour, c.base.first)) << uint32_t(c.style);
        EXPECT_EQ(shown_alphas(b), c.base);
        b->set_style_enabled("hover", true);
        EXPECT_EQ(shown_alphas(b), c.hover);
        // Hover goes off before focus goes on, so that focus is shown to give the hover look by
        // itself.
        b->set_style_enabled("hover", false);
        b->set_style_enabled("focus", true);
        EXPECT_EQ(shown_alphas(b), c.hover);
        b->set_style_enabled("focus", false);
        b->set_enabled(false);
        EXPECT_EQ(shown_alphas(b), c.disabled);
        EXPECT_EQ(colour(b, P::Color), theme_rgba(TC::TextDim, 128));
        // With "disabled" still on, this selects the combined style: the border and fill get a
        // quarter of the hover alphas, and the text turns from TextDim to Text while keeping alpha
        // 128.
        b->set_style_enabled("hover", true);
        EXPECT_EQ(shown_alphas(b), c.hover_disabled);
        EXPECT_EQ(colour(b, P::Color), theme_rgba(TC::Text, 128));
    }
    // Pills: Tertiary and Basic take Text.
    PillButton* basic = id.create_element<PillButton>(root(), "x", "", ButtonStyle::Basic, 56);
    EXPECT_EQ(colour(basic, P::BorderTopColor), theme_rgba(TC::Text, 0));
    basic->set_style_enabled("hover", true);
    // A Basic pill hovers at alpha 77, where the Basic Button in the table above stops at 26.
    EXPECT_EQ(colour(basic, P::BorderTopColor), theme_rgba(TC::Text, 77));
    EXPECT_EQ(colour(basic, P::BackgroundColor), theme_rgba(TC::Text, 77));
    // IconButtons dim through opacity when disabled; no colours of their own there.
    IconButton* icon = id.create_element<IconButton>(root(), "icons/X.svg", ButtonStyle::Primary, 48);
    icon->set_enabled(false);
    // The base alphas must survive disabling; adding disabled colours on top of the opacity would
    // dim the button twice.
    EXPECT_EQ(shown_alphas(icon), (std::pair<int, int>{204, 13}));
    EXPECT_EQ(local(icon, P::Opacity)->Get<float>(), 0.5f);
}

// A style value without colours of its own is stored, yet leaves the colours that were there
// before. The second half builds each kind of button with such a value, where no earlier colours
// exist.
TEST_F(Buttons, ApplyStyleOutsideTheSevenKeepsTheColours) {
    Button* b = id.create_element<Button>(root(), "Go", ButtonStyle::Success, 48);
    const Rml::Colourb before = colour(b, P::BorderTopColor);
    b->apply_style(ButtonStyle(9));
    EXPECT_EQ(b->get_style(), ButtonStyle(9));
    EXPECT_EQ(colour(b, P::BorderTopColor), before);
    b->apply_style(ButtonStyle::Warning); // restyling later registers nothing twice
    EXPECT_EQ(colour(b, P::BorderTopColor), theme_rgba(TC::Warning, 204));
    // Hover must now show Warning, which proves that the restyle replaced the state colours of
    // Success too, not just the base ones.
    b->set_style_enabled("hover", true);
    EXPECT_EQ(colour(b, P::BorderTopColor), theme_rgba(TC::Warning, 255));

    // Built with such a value, every kind still shows its state styles.
    Button* text = id.create_element<Button>(root(), "Go", ButtonStyle(9), 48);
    text->set_enabled(false);
    EXPECT_EQ(colour(text, P::Color), theme_rgba(TC::TextDim, 128));
    IconButton* icon = id.create_element<IconButton>(root(), "icons/X.svg", ButtonStyle(9), 48);
    icon->set_enabled(false);
    EXPECT_EQ(local(icon, P::Opacity)->Get<float>(), 0.5f);
    PillButton* pill = id.create_element<PillButton>(root(), "x", "", ButtonStyle(9), 56);
    // Built with a known style, so the hover text colour is compared with a working pill and not
    // with a fixed value.
    PillButton* reference = id.create_element<PillButton>(root(), "x", "", ButtonStyle::Primary, 56);
    pill->set_style_enabled("hover", true);
    reference->set_style_enabled("hover", true);
    EXPECT_EQ(colour(pill, P::Color), colour(reference, P::Color));
}

TEST_F(Buttons, EventsDriveTheStateNames) {
    Button* b = id.create_element<Button>(root(), "Go", ButtonStyle::Primary, 48);
    std::vector<int> pressed;
    b->add_pressed_callback([&] { pressed.push_back(1); });
    b->add_pressed_callback([&] { pressed.push_back(2); });
    // Events are dispatched on the RmlUi element itself, which runs the real listener path without
    // needing a layout or a pointer position.
    Rml::Element* base = b->get_base();
    base->DispatchEvent("click", {});
    // Callbacks add up instead of replacing one another, and run in the order they were added.
    EXPECT_EQ(pressed, (std::vector<int>{1, 2}));
    base->DispatchEvent("mouseover", {});
    EXPECT_TRUE(b->is_style_enabled("hover"));
    // Disabled while hovered: "hover" stays, so hover + disabled applies.
    b->set_enabled(false);
    EXPECT_TRUE(b->is_style_enabled("hover"));
    EXPECT_TRUE(b->is_style_enabled("disabled"));
    EXPECT_EQ(local(b, P::Cursor)->Get<std::string>(), "");
    // RmlUi numbers the Focus keywords none 0 and auto 1, so a disabled button cannot take the
    // focus.
    EXPECT_EQ(keyword(b, P::Focus), 0);
    base->DispatchEvent("click", {});
    EXPECT_EQ(pressed.size(), 2u); // nothing called
    // The old hover has to end first; otherwise the next check could not tell a refused hover from
    // the one that stayed on.
    base->DispatchEvent("mouseout", {});
    base->DispatchEvent("mouseover", {});
    EXPECT_FALSE(b->is_style_enabled("hover")); // hovering a disabled button
    b->set_enabled(true);
    EXPECT_FALSE(b->is_style_enabled("disabled"));
    EXPECT_EQ(local(b, P::Cursor)->Get<std::string>(), "pointer");
    EXPECT_EQ(keyword(b, P::Focus), 1);
    // RmlUi decides whether an element may take focus from its computed values, and Update carries
    // the Focus property just set over to them.
    rml_context()->Update();
    ASSERT_TRUE(b->focus());
    EXPECT_TRUE(b->is_style_enabled("focus"));

    IconButton* icon = id.create_element<IconButton>(root(), "icons/X.svg", ButtonStyle::Primary, 48);
    icon->get_base()->DispatchEvent("mouseover", {});
    EXPECT_EQ(colour(icon->get_svg(), P::Color), theme_rgba(TC::Text, 255));
    icon->set_enabled(false);
    // The icon is still hovered here, as no mouseout was sent, so TextDim has to win over the
    // hover colour. Its alpha stays 255 because the button's opacity does the dimming.
    EXPECT_EQ(colour(icon->get_svg(), P::Color), theme_rgba(TC::TextDim, 255));
    PillButton* pill = id.create_element<PillButton>(root(), "", "icons/X.svg", ButtonStyle::Primary, 48);
    pill->get_base()->DispatchEvent("mouseover", {});
    // A pill tints its icon through ImageColor, while an IconButton sets Color on its svg.
    EXPECT_EQ(colour(pill->get_icon(), P::ImageColor), theme_rgba(TC::Text, 255));
}

TEST_F(Buttons, AHoverWritesOnlyThePropertiesThatChange) {
    Button* b = id.create_element<Button>(root(), "Go", ButtonStyle::Primary, 48);
    // The counter only matters as a difference, since building the button has already written
    // properties.
    const uint64_t before = b->get_applied_property_writes();
    b->set_style_enabled("hover", true);
    // The hover style changes the four border colours and the fill; its text colour
    // equals the base one.
    EXPECT_EQ(b->get_applied_property_writes() - before, 5u);
    b->set_style_enabled("hover", false);
    // Leaving the hover writes the same five properties back, so the total doubles from 5 to 10.
    EXPECT_EQ(b->get_applied_property_writes() - before, 10u);
    b->set_style_enabled("hover", false); // no change: nothing applied
    EXPECT_EQ(b->get_applied_property_writes() - before, 10u);
}

} // namespace
