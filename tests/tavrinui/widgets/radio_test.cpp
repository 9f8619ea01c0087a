// Radio rows: options and their looks, selection with and without notification, the
// navigation links, input values (also bad ones from mods) and the focus pulse.
#include <cmath>
#include <limits>

#include "tavrinui/radio.hpp"
#include "tavrinui/tavrinui.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using TC = theme::Color;
using widget_tests::WidgetTest;

// Gives the same reading on each call, so a colour worked out from the time can be compared
// exactly. With a running clock the pulse could move on between the update and the expected value.
uint64_t fixed_clock() {
    return 300'000'000ull;
}

class RadioTest : public WidgetTest {
protected:
    // The time source is set through a free function and not held by the fixture, so it is cleared
    // here after each test, also one that an ASSERT cut short. Otherwise fixed_clock would stay in
    // place for the tests that follow.
    void TearDown() override {
        platform::set_time_source(nullptr);
        WidgetTest::TearDown();
    }
    // Builds a row under root() with labels "Option 0", "Option 1" and so on. A count of 0 gives a
    // Radio without options, which the navigation test uses.
    Radio* make(int count) {
        Radio* radio = id.create_element<Radio>(root());
        for (int i = 0; i < count; ++i)
            radio->add_option("Option " + std::to_string(i));
        return radio;
    }
    // Turns a local navigation property into text: "-" if the element has none of its own, the
    // stored string for a link, otherwise "none" for keyword 0 and "auto" for other keywords.
    static std::string nav(const Element* e, P direction) {
        const Rml::Property* p = local(e, direction);
        if (p == nullptr) return "-";
        // Links are held as strings and keywords as integers, so the unit is tested before the
        // value is read as an int.
        if (p->unit == Rml::Unit::STRING) return p->Get<std::string>();
        return p->Get<int>() == 0 ? "none" : "auto";
    }
    // The text nav() returns for a link to this element, so the two can be compared directly.
    static std::string target(const Element* e) { return "#" + e->get_id(); }
    static Rml::Colourb theme_rgba(TC c) {
        const Color v = theme::get_theme_color(c);
        return {v.r, v.g, v.b, v.a};
    }
    // Reads the marks from the options' styles and not from get_index(), so a test notices when
    // the index and the visible marks disagree.
    std::vector<bool> checked(const Radio* radio) const {
        std::vector<bool> out;
        for (RadioOption* option : radio->get_options())
            out.push_back(option->is_style_enabled("checked"));
        return out;
    }
};

TEST_F(RadioTest, BuildsARowOfUppercaseOptions) {
    Radio* radio = id.create_element<Radio>(root());
    EXPECT_EQ(radio->get_type_name(), "LabelRadio");
    EXPECT_EQ(radio->get_events_enabled(), 148u);
    // An empty row also reports 0, so an index of 0 doesn't prove that a first option exists.
    EXPECT_EQ(radio->get_index(), 0u); // before any option
    EXPECT_EQ(std::get<uint32_t>(radio->get_input_value()), 0u);
    EXPECT_EQ(length(radio, P::RowGap), 24.f);
    EXPECT_EQ(keyword(radio, P::AlignItems), 0);
    EXPECT_TRUE(radio->is_nav_container());
    EXPECT_EQ(radio->get_nav_type(), NavigationType::Horizontal);

    radio->add_option("Low");
    radio->add_option("High");
    RadioOption* first = radio->get_options()[0];
    EXPECT_EQ(first->get_type_name(), "LabelRadioOption");
    EXPECT_EQ(first->get_events_enabled(), 670u);
    EXPECT_EQ(first->get_base()->GetTagName(), "label");
    EXPECT_EQ(first->get_parent(), radio);
    const float w = theme::border::width;
    EXPECT_FLOAT_EQ(length(first, P::BorderBottomWidth), w);
    // Border and padding at the bottom add up to 8, the same as the top padding, whatever width
    // the theme gives the border. Changing one without the other would push the label off centre.
    EXPECT_FLOAT_EQ(length(first, P::PaddingBottom), 8 - w);
    EXPECT_EQ(length(first, P::PaddingTop), 8.f);
    EXPECT_EQ(keyword(first, P::TextTransform), 2);
    // The first option is checked (white text, lit border) and the row's primary focus.
    EXPECT_EQ(checked(radio), (std::vector<bool>{true, false}));
    EXPECT_TRUE(first->is_primary_focus());
    EXPECT_FALSE(radio->get_options()[1]->is_primary_focus());
    EXPECT_EQ(colour(first, P::Color), theme_rgba(TC::White));
    EXPECT_EQ(colour(first, P::BorderBottomColor), theme_rgba(TC::Text));
    EXPECT_EQ(colour(radio->get_options()[1], P::Color), theme_rgba(TC::TextInactive));
    EXPECT_EQ(colour(radio->get_options()[1], P::BorderBottomColor).alpha, 0);
    // Focus wins over checked for the border, hover loses to checked for the text.
    first->set_style_enabled("hover", true);
    first->set_style_enabled("focus", true);
    EXPECT_EQ(colour(first, P::Color), theme_rgba(TC::White));
    EXPECT_EQ(colour(first, P::BorderBottomColor), theme_rgba(TC::SecondaryA80));
}

TEST_F(RadioTest, OptionsAreLinkedAndTheRowForwardsNavigation) {
    Radio* radio = make(3);
    const auto& o = radio->get_options();
    // Neighbours are linked both ways as options are added. The outer ends get their links from
    // the row's own set_nav calls below.
    EXPECT_EQ(nav(o[0], P::NavRight), target(o[1]));
    EXPECT_EQ(nav(o[1], P::NavLeft), target(o[0]));
    EXPECT_EQ(nav(o[1], P::NavRight), target(o[2]));
    EXPECT_EQ(nav(o[2], P::NavLeft), target(o[1]));

    // Plain elements serve as link targets. Only their ids enter the links, not their positions,
    // so the one named right can be the target for Left.
    Element* below = id.create_element<Element>(root(), 0u, "div", false);
    Element* right = id.create_element<Element>(root(), 0u, "div", false);
    // The calls cover three kinds of link: to an element, none, and a selector given as text. Down
    // and Up are copied to each option, while Right and Left go to the option at that end.
    radio->set_nav(NavDirection::Down, below);
    radio->set_nav_none(NavDirection::Up);
    radio->set_nav_manual(NavDirection::Right, "#elsewhere");
    radio->set_nav(NavDirection::Left, right);
    EXPECT_EQ(nav(radio, P::NavDown), target(below));
    for (RadioOption* option : o) {
        EXPECT_EQ(nav(option, P::NavDown), target(below));
        EXPECT_EQ(nav(option, P::NavUp), "none");
    }
    // Right reaches the last option only, Left the first only: inner links stay.
    EXPECT_EQ(nav(o[2], P::NavRight), "#elsewhere");
    EXPECT_EQ(nav(o[1], P::NavRight), target(o[2]));
    EXPECT_EQ(nav(o[0], P::NavLeft), target(right));
    EXPECT_EQ(nav(o[1], P::NavLeft), target(o[0]));
    // Going back to auto follows the same route as a link: it changes the first option and leaves
    // the link from the third to the second alone.
    radio->set_nav_auto(NavDirection::Left);
    EXPECT_EQ(nav(o[0], P::NavLeft), "auto");
    EXPECT_EQ(nav(o[2], P::NavLeft), target(o[1]));
    // Without options only the Radio itself is set.
    Radio* empty = make(0);
    empty->set_nav(NavDirection::Down, below);
    EXPECT_EQ(nav(empty, P::NavDown), target(below));
}

TEST_F(RadioTest, SetIndexAndInputValues) {
    Radio* radio = make(3);
    std::vector<uint32_t> calls;
    radio->add_index_changed_callback([&](uint32_t i) { calls.push_back(i); });
    // Option 0 was checked when it was added, so this has to move both the mark and the primary
    // focus to option 2.
    radio->set_index(2);
    EXPECT_EQ(checked(radio), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(radio->get_options()[2]->is_primary_focus());
    EXPECT_FALSE(radio->get_options()[0]->is_primary_focus());
    // Beyond the options: none checked, the index kept as given.
    radio->set_index(7);
    EXPECT_EQ(checked(radio), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(std::get<uint32_t>(radio->get_input_value()), 7u);
    EXPECT_EQ(radio->get_input_value_u32(), 7u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An input value paired with the index it must turn into.
    struct Case {
        ElementValue value;
        uint32_t index;
    };
    // Fractions are cut off (2.9 gives 2, 0.99 gives 0), negative values and NaN give 0, and
    // values too large for 32 bits, such as 1e12, stop at 4294967295. A plain C++ cast of NaN or
    // an out-of-range number to an unsigned integer is undefined, so these cases need handling
    // before the cast.
    const Case cases[] = {
        {ElementValue{2.9f}, 2},
        {ElementValue{1u}, 1},
        {ElementValue{0.99}, 0},
        {ElementValue{-1.0}, 0},
        {ElementValue{nan}, 0},
        {ElementValue{static_cast<double>(nan)}, 0},
        {ElementValue{1e12}, 4294967295u},
        {ElementValue{-std::numeric_limits<double>::infinity()}, 0},
        {ElementValue{std::numeric_limits<float>::infinity()}, 4294967295u},
    };
    for (const Case& c : cases) {
        radio->set_index(1);
        // No case expects 5, so an input value that was ignored would fail the index check instead
        // of passing on a leftover index.
        radio->set_index(5);
        radio->set_input_value(c.value);
        // On failure this prints which alternative the variant holds, that is the value's type,
        // not the position of the case in the table.
        EXPECT_EQ(radio->get_index(), c.index) << c.value.index();
        // For 4294967295 no i matches, so all three options must be unchecked.
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(radio->get_options()[i]->is_style_enabled("checked"), i == c.index);
    }
    radio->set_index(1);
    // A monostate carries no number and leaves the index as it was, unlike NaN, which resets it to
    // 0.
    radio->set_input_value(std::monostate{});
    EXPECT_EQ(radio->get_index(), 1u);
    EXPECT_TRUE(calls.empty()); // none of these notify
}

TEST_F(RadioTest, ClicksSelectWithNotificationOnce) {
    Radio* radio = make(3);
    std::vector<uint32_t> calls;
    std::vector<bool> focus_calls;
    radio->add_index_changed_callback([&](uint32_t i) { calls.push_back(i); });
    // Adding 100 tells the second callback's entries from the first's, so one list shows both that
    // each ran and in which order: a click on option 2 gives 2, then 102.
    radio->add_index_changed_callback([&](uint32_t i) { calls.push_back(100 + i); });
    radio->set_focus_callback([&](bool active) { focus_calls.push_back(active); });
    // The library consults computed styles when an element asks for focus, so they are brought up
    // to date before the click.
    rml_context()->Update();
    Rml::Element* third = radio->get_options()[2]->get_base();
    third->DispatchEvent("click", {});
    EXPECT_EQ(calls, (std::vector<uint32_t>{2, 102}));
    EXPECT_EQ(radio->get_index(), 2u);
    EXPECT_EQ(checked(radio), (std::vector<bool>{false, false, true}));
    // The clicked option took focus; the row's focus callback heard it (once from the
    // option, once from the row entering the focus chain with it).
    EXPECT_EQ(rml_context()->GetFocusElement(), third);
    EXPECT_EQ(focus_calls, (std::vector<bool>{true, true}));
    third->DispatchEvent("click", {}); // the selected one: nothing
    EXPECT_EQ(calls.size(), 2u);
    // A disabled row: every option disabled, clicks change nothing.
    radio->set_enabled(false);
    for (RadioOption* option : radio->get_options()) {
        // own_enabled() is the option's own flag, so disabling the row must reach each option and
        // not just the Radio.
        EXPECT_FALSE(option->own_enabled());
        EXPECT_TRUE(option->is_style_enabled("disabled"));
        EXPECT_EQ(keyword(option, P::Focus), 0);
    }
    EXPECT_EQ(local(radio->get_options()[0], P::Opacity)->Get<float>(), 0.5f);
    radio->get_options()[0]->get_base()->DispatchEvent("click", {});
    EXPECT_EQ(radio->get_index(), 2u);
    EXPECT_EQ(calls.size(), 2u);
    radio->set_enabled(true);
    // The same click that did nothing on the disabled row now selects option 0 and adds 0 and 100
    // to the list, which shows that the disabled state was what held it back.
    radio->get_options()[0]->get_base()->DispatchEvent("click", {});
    EXPECT_EQ(calls, (std::vector<uint32_t>{2, 102, 0, 100}));
}

TEST_F(RadioTest, TheFocusedOptionPulsesUntilFocusLeaves) {
    // Installed before the option takes focus, so the pulse is worked out from the fixed reading
    // from its first update on.
    platform::set_time_source(fixed_clock);
    Radio* radio = make(2);
    id.apply_queued_updates();
    RadioOption* second = radio->get_options()[1];
    rml_context()->Update();
    ASSERT_TRUE(second->focus());
    EXPECT_TRUE(second->is_style_enabled("focus"));
    // The pulse colour is set by the option's queued update, not by focus() itself, so the queue
    // has to run before the colour is read.
    id.apply_queued_updates();
    const Color pulse = get_pulse_color_value(750);
    EXPECT_EQ(colour(second, P::Color), (Rml::Colourb{pulse.r, pulse.g, pulse.b, pulse.a}));
    // The option is queued again after its update has run, which is how the pulse goes on from
    // frame to frame.
    EXPECT_EQ(opened_context_data->pending_updates.count(second->get_resource_id()), 1u);
    radio->get_options()[0]->focus();
    // The text colour is back before another update runs. It is the inactive one because option 0
    // is still the checked option: focus alone doesn't select.
    EXPECT_EQ(colour(second, P::Color), theme_rgba(TC::TextInactive));
    id.apply_queued_updates(); // the last update finds no focus and stops
    EXPECT_EQ(opened_context_data->pending_updates.count(second->get_resource_id()), 0u);
}

} // namespace
