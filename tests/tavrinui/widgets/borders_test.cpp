// Pseudo borders and the focus ring.
#include <functional>

#include "tavrinui/tavrinui.hpp"
#include "tavrinui/widgets.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using widget_tests::WidgetTest;

class Borders : public WidgetTest {
protected:
    void TearDown() override {
        // The time source outlives a single test, so a fixed clock left in place would carry over
        // into the next one.
        platform::set_time_source(nullptr);
        WidgetTest::TearDown();
    }
};

// Returns the same time on every call, so the pulse colour stands still and can be compared
// exactly with the value for 750.
uint64_t fixed_clock() {
    return 100'000'000ull;
}

TEST_F(Borders, WidthsAndInsets) {
    // NaN compares false with every number, so a plain test for zero or less would let it through
    // as a width.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool inside;
        float width, spacing;
        float border, inset;
    };
    const float w = theme::border::width;
    // The inset is border plus spacing, negated when the border lies outside: width 3 and spacing
    // 2 give -(3 + 2) = -5. A width that is zero, negative or NaN falls back to the theme width w,
    // so -3 with spacing 1 gives -(w + 1).
    const Case cases[] = {
        {true, 3, 0, 3, 3},          {false, 3, 2, 3, -5}, {true, 0, 0, w, w},
        {false, -3, 1, w, -(w + 1)}, {true, nan, 0, w, w},
    };
    for (const Case& c : cases) {
        auto* border = id.create_element<PseudoBorder>(root(), c.inside, c.width, c.spacing);
        for (P side : {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth})
            EXPECT_FLOAT_EQ(length(border, side), c.border) << c.width;
        for (P side : {P::Top, P::Right, P::Bottom, P::Left})
            EXPECT_FLOAT_EQ(length(border, side), c.inset) << c.width;
        EXPECT_EQ(keyword(border, P::Position), 2);
        EXPECT_EQ(keyword(border, P::PointerEvents), 0);
        EXPECT_EQ(border->get_type_name(), "PseudoBorder");
    }
    auto* ring = id.create_element<FocusBorder>(root(), false);
    auto* wide = id.create_element<FocusBorder>(root(), true);
    EXPECT_FLOAT_EQ(length(ring, P::BorderTopWidth), 2 * w);
    // Outside again: a border of 2w plus a spacing of 2w gives -4w. The wide ring sits another 2w
    // further out.
    EXPECT_FLOAT_EQ(length(ring, P::Top), -4 * w);
    EXPECT_FLOAT_EQ(length(wide, P::Left), -6 * w);
    EXPECT_EQ(colour(ring, P::BorderTopColor).alpha, 0);
    EXPECT_EQ(wide->get_type_name(), "FocusBorder");
}

TEST_F(Borders, TheRingPulsesWhileTheParentHasItsFocusName) {
    platform::set_time_source(fixed_clock);
    Element* owner = id.create_element<Element>(root(), 0u, "div", false);
    auto* ring = id.create_element<FocusBorder>(owner, true);
    id.apply_queued_updates(); // the first Update of every new element
    // Only the alpha is cleared. The red, green and blue of the theme colour stay, and the
    // comparisons check them as well.
    const Color transparent_primary_l = [] {
        Color c = theme::get_theme_color(theme::Color::PrimaryL);
        c.a = 0;
        return c;
    }();
    auto ring_colour = [&] {
        const Rml::Colourb c = colour(ring, P::BorderLeftColor);
        return Color{c.red, c.green, c.blue, c.alpha};
    };
    EXPECT_EQ(ring_colour(), transparent_primary_l);
    // Still updated on every frame.
    EXPECT_EQ(opened_context_data->pending_updates.count(ring->get_resource_id()), 1u);
    // The name is set on the parent alone; the ring picks it up in its own next Update.
    owner->set_style_enabled("focus", true);
    id.apply_queued_updates();
    EXPECT_EQ(ring_colour(), get_pulse_color_value(750));
    // Without this, a pulse value that happened to be fully transparent would make the focused and
    // idle states look alike.
    EXPECT_NE(ring_colour().a, 0);
    owner->set_style_enabled("focus", false);
    id.apply_queued_updates();
    EXPECT_EQ(ring_colour(), transparent_primary_l);
    // The ring is pending again right after its Update ran, focused or not; that is how it notices
    // a later change of its parent.
    EXPECT_EQ(opened_context_data->pending_updates.count(ring->get_resource_id()), 1u);
}

TEST_F(Borders, EveryFrameTheRingShowsItsParentsStateWhateverChangedMeanwhile) {
    platform::set_time_source(fixed_clock);
    Element* owner = id.create_element<Element>(root(), 0u, "div", false);
    Element* focused = id.create_element<Element>(root(), 0u, "div", false);
    focused->set_style_enabled("focus", true);
    auto* ring = id.create_element<FocusBorder>(owner, true);
    id.apply_queued_updates();
    Color idle = theme::get_theme_color(theme::Color::PrimaryL);
    idle.a = 0;
    const Color pulse = get_pulse_color_value(750);
    // Differs from the idle colour, so a frame that failed to restore the ring's own colour would
    // show.
    const Color other{1, 2, 3, 4};
    auto shown = [&](P side) {
        const Rml::Colourb c = colour(ring, side);
        return Color{c.red, c.green, c.blue, c.alpha};
    };
    // Each step happens between two frames; the frame after it shows the expected colour on
    // every side.
    struct Step {
        const char* what;
        std::function<void()> change;
        Color expected;
    };
    // The steps build on each other, so their order matters. "hover" is added while focus is still
    // on and the pulse stays. By the time the ring moves, its old parent has lost focus, so the
    // pulse can only come from the new one.
    const Step steps[] = {
        {"nothing", [] {}, idle},
        {"the parent's focus name on", [&] { owner->set_style_enabled("focus", true); }, pulse},
        {"another name on the parent", [&] { owner->set_style_enabled("hover", true); }, pulse},
        {"the ring's colour set elsewhere", [&] { ring->set_border_color(other); }, pulse},
        {"the focus name off", [&] { owner->set_style_enabled("focus", false); }, idle},
        {"the ring's colour set elsewhere again", [&] { ring->set_border_color(other); }, idle},
        {"the ring moved under a focused parent", [&] { ring->set_parent(focused); }, pulse},
        {"the ring moved back", [&] { ring->set_parent(owner); }, idle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        id.apply_queued_updates();
        EXPECT_EQ(shown(P::BorderTopColor), step.expected);
        EXPECT_EQ(shown(P::BorderLeftColor), step.expected);
        // Nothing changes before this second frame, so it shows that the colour holds and was not
        // right for one frame only.
        id.apply_queued_updates(); // and the frame after
        EXPECT_EQ(shown(P::BorderRightColor), step.expected);
    }
}

} // namespace
