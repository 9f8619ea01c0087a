// The text field and the SVG element.
#include "tavrinui/widgets.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using widget_tests::WidgetTest;

// Needs neither a clock nor helpers of its own, so the base fixture is enough.
class TextFields : public WidgetTest {};

TEST_F(TextFields, ConstructionAndOwnStyle) {
    // The flag says whether the typed text may be seen. With true no type attribute is set at all,
    // with false the element becomes a password field.
    auto* input = id.create_element<TextInput>(root(), true);
    auto* password = id.create_element<TextInput>(root(), false);
    EXPECT_EQ(input->get_base()->GetTagName(), "input");
    EXPECT_EQ(input->get_events_enabled(), 68u);
    EXPECT_FALSE(input->get_base()->HasAttribute("type"));
    EXPECT_EQ(password->get_base()->GetAttribute<std::string>("type", ""), "password");
    EXPECT_EQ(length(input, P::MinWidth), 60.f);
    // The border takes part of the space, so the padding is smaller by its width and the text
    // still starts 8 from the outer edge.
    EXPECT_FLOAT_EQ(length(input, P::PaddingLeft), 8 - theme::border::width);
    EXPECT_EQ(length(input, P::BorderTopLeftRadius), 8.f);
    EXPECT_EQ(keyword(input, P::NavUp), 1);
    EXPECT_EQ(keyword(input, P::NavDown), 1);
    // Up and down are handed to the navigation, but for left nothing is set on the element itself.
    EXPECT_EQ(local(input, P::NavLeft), nullptr);
    EXPECT_EQ(keyword(input, P::TabIndex), 1);
    EXPECT_EQ(keyword(input, P::Focus), 1);
    const Color a50 = theme::get_theme_color(theme::Color::TextA50);
    EXPECT_EQ(colour(input, P::BorderTopColor), Rml::Colourb(a50.r, a50.g, a50.b, a50.a));
    EXPECT_EQ(input->get_type_name(), "TextInput");
}

TEST_F(TextFields, SetTextStoresLiterallyWithoutCallbacks) {
    auto* input = id.create_element<TextInput>(root(), false);
    int calls = 0;
    input->add_text_changed_callback([&](const std::string&) { ++calls; });
    // Markup characters go in and come back unchanged, so callers must not escape the text first.
    input->set_text("<b>&");
    EXPECT_EQ(input->get_text(), "<b>&");
    EXPECT_EQ(input->get_input_text(), "<b>&");
    // The text does not pass through the queue as a label's text does; it can be read back at
    // once, without a frame.
    EXPECT_TRUE(opened_context_data->queued_texts.empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(TextFields, TextAndFocusEvents) {
    auto* input = id.create_element<TextInput>(root(), true);
    std::vector<std::string> log;
    // Both callbacks are kept and run in the order they were added, as the order in the log shows.
    input->add_text_changed_callback([&](const std::string& t) { log.push_back("first " + t); });
    input->add_text_changed_callback([&](const std::string& t) { log.push_back("second " + t); });
    input->set_focus_callback([&](bool active) {
        // Runs before the focus style name changes.
        log.push_back(std::string(active ? "focus " : "blur ") +
                      (input->is_style_enabled("focus") ? "on" : "off"));
    });
    // Writes into the field the way typing would, and the change event after it makes the widget
    // take the text over. Together they lead to one round of callbacks.
    input->set_input_text("typed");
    input->get_base()->DispatchEvent("change", {});
    EXPECT_EQ(input->get_text(), "typed");
    rml_context()->Update();
    ASSERT_TRUE(input->focus());
    EXPECT_TRUE(input->is_style_enabled("focus"));
    const Color primary = theme::get_theme_color(theme::Color::Primary);
    EXPECT_EQ(colour(input, P::BorderTopColor), Rml::Colourb(primary.r, primary.g, primary.b, primary.a));
    input->blur();
    EXPECT_FALSE(input->is_style_enabled("focus"));
    // "focus off" and "blur on" look reversed but are right: the callback sees the style as it was
    // before the change, and the new state arrives as its argument.
    EXPECT_EQ(log, (std::vector<std::string>{"first typed", "second typed", "focus off", "blur on"}));
}

// An icon is an svg element that carries the given path in its src attribute and listens to no
// events.
TEST_F(TextFields, Svg) {
    auto* icon = id.create_element<Svg>(root(), "icons/X.svg");
    auto* empty = id.create_element<Svg>(root(), "");
    EXPECT_EQ(icon->get_base()->GetTagName(), "svg");
    EXPECT_EQ(icon->get_events_enabled(), 0u);
    EXPECT_EQ(icon->get_base()->GetAttribute<std::string>("src", ""), "icons/X.svg");
    EXPECT_EQ(empty->get_base()->GetAttribute<std::string>("src", "x"), "");
    EXPECT_EQ(icon->get_type_name(), "Svg");
}

} // namespace
