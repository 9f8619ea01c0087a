// Sliders: defaults, snapping, value texts, keys, pointer positions through the library,
// the pulse, and numbers from mods that no range check stops.
#include <cmath>
#include <functional>
#include <limits>

#include "tavrinui/slider.hpp"
#include "tavrinui/tavrinui.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using TC = theme::Color;
using widget_tests::WidgetTest;

// Time stands still for the test that installs this, so the pulse colour the handle gets during a
// frame and the one the test asks for afterwards can be compared for equality.
uint64_t fixed_clock() {
    return 100'000'000ull;
}

// The helpers split a slider's effects in two. Value, handle position and callbacks can be checked
// right after a call, while the label's text has to be read through shown_text, which runs the
// queued updates first.
class SliderTest : public WidgetTest {
protected:
    void TearDown() override {
        // Takes back the clock a test may have installed, before the base class tears down, so it
        // cannot reach the next test. It also runs after tests that set no clock.
        platform::set_time_source(nullptr);
        WidgetTest::TearDown();
    }
    // Converts to the library's colour type, alpha included, so a style's colour can be compared
    // with a theme entry in one EXPECT_EQ.
    static Rml::Colourb theme_rgba(TC c) {
        const Color v = theme::get_theme_color(c);
        return {v.r, v.g, v.b, v.a};
    }
    // The label's text as drawn after the next frame.
    std::string shown_text(Slider* s) {
        // The text is read from the document element, not from the slider, so the queue must be
        // applied first or the text would be that of an earlier frame.
        id.apply_queued_updates();
        return s->get_value_label()->get_base()->GetInnerRML();
    }
    // The new slider still holds its starting value 50 with the handle at 50 percent, whatever
    // range is given here. The setters move neither, so a test has to call set_value with a
    // different value before the new range shows.
    Slider* make(SliderType type, double min, double max, double step, int precision = 0) {
        Slider* s = id.create_element<Slider>(root(), type);
        s->set_min_value(min);
        s->set_max_value(max);
        s->set_step_value(step);
        s->set_precision(precision);
        return s;
    }
};

TEST_F(SliderTest, AFreshSliderShowsFiftyInTheMiddle) {
    // SliderType(7) is none of the named types. Such a slider must still work, and it shows a
    // plain "50" without the percent sign.
    for (SliderType type : {SliderType::Double, SliderType::Percent, SliderType::Integer, SliderType(7)}) {
        Slider* s = id.create_element<Slider>(root(), type);
        EXPECT_EQ(s->get_value(), 50.0);
        EXPECT_EQ(s->get_handle_percent(), 50.0);
        EXPECT_EQ(length(s->get_handle(), P::Left), 50.f);
        EXPECT_EQ(shown_text(s), type == SliderType::Percent ? "50%" : "50");
    }
    Slider* s = id.create_element<Slider>(root(), SliderType::Integer);
    EXPECT_EQ(s->get_type_name(), "Slider");
    EXPECT_EQ(s->get_events_enabled(), 404u);
    EXPECT_EQ(length(s, P::MinWidth), 120.f);
    // In RmlUi's navigation keywords 0 is none and 1 is auto. Left and right are kept from moving
    // the focus because they change the value, while up stays with the navigation.
    EXPECT_EQ(keyword(s, P::NavLeft), 0);
    EXPECT_EQ(keyword(s, P::NavRight), 0);
    EXPECT_EQ(keyword(s, P::NavUp), 1);
    EXPECT_EQ(length(s->get_value_label(), P::MaxWidth), 60.f);
    EXPECT_EQ(length(s->get_track(), P::Height), 2.f);
    EXPECT_EQ(length(s->get_handle(), P::MarginTop), -7.f);
    EXPECT_EQ(colour(s->get_track(), P::BackgroundColor), theme_rgba(TC::WhiteA20));
    // The nesting of handle in track in bar is what lets a drag event on the handle bubble through
    // the three parts, which the drag test further down depends on.
    EXPECT_EQ(s->get_track()->get_parent(), s->get_bar());
    EXPECT_EQ(s->get_handle()->get_parent(), s->get_track());
    // std::get throws when the variant holds another alternative, so this also checks that the
    // value is handed out as a double.
    EXPECT_EQ(std::get<double>(s->get_input_value()), 50.0);
}

TEST_F(SliderTest, ValuesSnapAndFormat) {
    struct Case {
        SliderType type;
        double step;
        int precision;
        double value;
        double stored;
        const char* text;
        double handle;
    };
    // Snapping rounds value / step to the nearest whole number, halves away from zero: 12.4 / 5 =
    // 2.48 gives 2 and so 10, 12.5 / 5 = 2.5 gives 3 and so 15, -2.5 gives -3 and so -15. The
    // stored value may lie outside the range, like 150; just the handle is held to 0..100. Integer
    // and percent texts cut the fraction off, so 99.99 reads "99%" and -0.5 reads "0%".
    const Case cases[] = {
        {SliderType::Integer, 5, 0, 12.4, 10, "10", 10},
        {SliderType::Integer, 5, 0, 12.5, 15, "15", 15},
        {SliderType::Integer, 5, 0, -12.5, -15, "-15", 0},
        {SliderType::Integer, 0, 0, 150, 150, "150", 100},
        {SliderType::Percent, 0, 0, 99.99, 99.99, "99%", 99.99},
        {SliderType::Percent, 0, 0, -0.5, -0.5, "0%", 0},
        {SliderType::Double, 0, 2, 0.5, 0.5, "0.50", 0.5},
        {SliderType::Double, 0.25, 1, 3.4, 3.5, "3.5", 3.5},
        {SliderType::Integer, 0, 0, 49.9, 49.9, "49", 49.9},
    };
    for (const Case& c : cases) {
        // Each case gets its own slider, starting at 50. No case stores 50, so each set_value is a
        // real change that recomputes text and handle.
        Slider* s = make(c.type, 0, 100, c.step, c.precision);
        s->set_value(c.value);
        EXPECT_EQ(s->get_value(), c.stored) << c.value;
        EXPECT_EQ(shown_text(s), c.text) << c.value;
        EXPECT_NEAR(s->get_handle_percent(), c.handle, 1e-9) << c.value;
    }
    // A value that snaps to the current one changes nothing; setters only store.
    Slider* s = make(SliderType::Double, 0, 200, 5);
    // 50 is a multiple of 5 and already the current value, so set_value does no work. In the range
    // 0 to 200 its place would be 25 percent, but the handle is not recomputed.
    s->set_value(50);
    EXPECT_EQ(s->get_handle_percent(), 50.0); // the old range's place, as computed before
    s->set_precision(2);
    // 51 / 5 = 10.2 rounds to 10, which is 50 again. The comparison is made after snapping, so the
    // new precision does not reach the label yet.
    s->set_value(51);
    EXPECT_EQ(s->get_value(), 50.0);
    EXPECT_EQ(shown_text(s), "50");
    // The first real change brings the stored settings into effect together: two decimals in the
    // text, and 60 of 200 as 30 percent.
    s->set_value(60);
    EXPECT_EQ(shown_text(s), "60.00");
    EXPECT_EQ(s->get_handle_percent(), 30.0);
    // Numbers of other types are converted to double, and an empty variant leaves the value as it
    // is. 100 and 20 are multiples of the step 5, so snapping does not alter them.
    s->set_input_value(ElementValue{uint32_t(100)});
    EXPECT_EQ(s->get_value(), 100.0);
    s->set_input_value(ElementValue{20.0f});
    EXPECT_EQ(s->get_value(), 20.0);
    s->set_input_value(std::monostate{});
    EXPECT_EQ(s->get_value(), 20.0);
}

// Range, step and value are passed unchecked. Whatever they are, the text must stay short, the
// handle must stay within 0..100 and an integer text must stay within the range of a 32-bit int.
TEST_F(SliderTest, NumbersFromModsGiveDefinedResults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double min, max, step, value;
        // Compared for the integer type alone. The percent and double texts are just held to a
        // length.
        const char* integer_text;
    };
    const Case cases[] = {
        {10, 10, 0, 10.5, "10"}, // empty range: 0/0
        {0, 100, 0, nan, "0"},   // NaN shows 0
        {0, 100, 0, 1e12, "2147483647"},
        {0, 100, 0, -1e12, "-2147483648"},
        {nan, 100, 0, 30, "30"},
        {0, nan, 0, 30, "30"},
        {0, 100, nan, 30.4, "30"},  // a NaN step counts as 0
        {0, 100, 1e-300, 30, "30"}, // quotient beyond long: no snapping
        {-inf, inf, 0, 30, "30"},
        {100, 0, 0, 30, "30"}, // reversed range
        {0, 1e308, 0, 1e308, "2147483647"},
        {-1e308, 1e308, 0, 0, "0"}, // max - min overflows
        {0, 100, 3, 1e20, "2147483647"},
    };
    for (const Case& c : cases) {
        for (SliderType type : {SliderType::Integer, SliderType::Percent, SliderType::Double}) {
            Slider* s = make(type, c.min, c.max, c.step, 2);
            s->set_value(c.value);
            // Taken before the key and the pointer event below, since those may change the value
            // and with it the label.
            const std::string text = shown_text(s);
            EXPECT_LT(text.size(), 32u);
            // Comparisons with NaN are false, so this pair of checks fails for a NaN percentage as
            // well as for one outside the range. An empty range gives 0/0, so NaN is a likely
            // result here.
            EXPECT_GE(s->get_handle_percent(), 0.0) << c.value;
            EXPECT_LE(s->get_handle_percent(), 100.0) << c.value;
            if (type == SliderType::Integer) {
                EXPECT_EQ(text, c.integer_text) << c.min << " " << c.value;
            }
            // Keys and pointer do not throw or trap either.
            s->handle_event(Event::navigate_event(NavDirection::Right));
            s->get_bar()->handle_event(Event::mouse_button_event(5, 5, MouseButton::Left, true));
            EXPECT_GE(s->get_handle_percent(), 0.0);
            EXPECT_LE(s->get_handle_percent(), 100.0);
        }
    }
    // Written out, 1e300 alone has 301 digits before the point, and 1000 decimals are asked for
    // too. The text is cut at 31 characters.
    EXPECT_EQ(Slider::format_value(SliderType::Double, 1000, 1e300).size(), 31u);
    EXPECT_EQ(Slider::format_value(SliderType::Double, -4, 0.5), "0.500000"); // as printf: default precision
    // Three paths of snapping: step 0 returns the value as it is, a quotient too large for a long
    // does the same, and -7.5 / 5 = -1.5 rounds away from zero to -2, giving -10.
    EXPECT_EQ(Slider::snap_to_step(7.0, 0.0), 7.0);
    EXPECT_EQ(Slider::snap_to_step(1e30, 1.0), 1e30);
    EXPECT_EQ(Slider::snap_to_step(-7.5, 5.0), -10.0);
}

TEST_F(SliderTest, ArrowKeysStepWithinTheRange) {
    Slider* s = make(SliderType::Integer, 0, 100, 0);
    std::vector<double> calls;
    s->add_value_changed_callback([&](double v) { calls.push_back(v); });
    s->handle_event(Event::navigate_event(NavDirection::Right)); // step 0: no change
    EXPECT_TRUE(calls.empty());
    // Stored before the step is set, because with step 10 the value 95 would snap to 100 and leave
    // no room for the right key. set_value does not notify, as the empty list below shows.
    s->set_value(95);
    s->set_step_value(10);
    // The up key is not one of the slider's keys and changes nothing, even with a step set.
    s->handle_event(Event::navigate_event(NavDirection::Up));
    EXPECT_TRUE(calls.empty());
    // 95 + 10 would pass the maximum, so the value ends at 100 and the callback hears 100.
    s->handle_event(Event::navigate_event(NavDirection::Right));
    EXPECT_EQ(calls, (std::vector<double>{100}));
    s->handle_event(Event::navigate_event(NavDirection::Right)); // at the end: nothing
    EXPECT_EQ(calls.size(), 1u);
    // Through the library: the focused slider hears the arrow key and keeps the focus.
    rml_context()->Update();
    ASSERT_TRUE(s->focus());
    // The key goes in at the context and has to find its way to the focused slider: 100 - 10 = 90.
    // The focus check after it shows that the library did not use the key for navigation as well.
    rml_context()->ProcessKeyDown(Rml::Input::KI_LEFT, 0);
    EXPECT_EQ(calls, (std::vector<double>{100, 90}));
    EXPECT_EQ(rml_context()->GetFocusElement(), s->get_base());
    EXPECT_EQ(shown_text(s), "90");
}

TEST_F(SliderTest, PointerPositionsSetTheValue) {
    Element* box = id.create_element<Element>(root(), 0u, "div", false);
    box->set_width(500, Unit::Px);
    // The padding moves the bar away from the window's left edge, so a conversion that forgot to
    // subtract the bar's own position would give wrong values.
    box->set_padding_left(40, Unit::Px);
    Slider* s = id.create_element<Slider>(box, SliderType::Integer);
    // The step absorbs rounding to whole pixels. Mouse moves take ints, and with a bar wider than
    // 100 px a lost fraction is worth less than 1 of 100, well under the 2.5 that would snap to a
    // neighbour.
    s->set_step_value(5);
    std::vector<double> calls;
    s->add_value_changed_callback([&](double v) { calls.push_back(v); });
    // Position and width of the bar are known after the layout has run, so this must come before
    // they are read.
    rml_context()->Update();
    Clickable* bar = s->get_bar();
    const float left = bar->get_absolute_left();
    const float width = bar->get_client_width();
    ASSERT_GT(width, 100.f);
    // Three quarters along the bar: 75.
    bar->handle_event(Event::mouse_button_event(left + 0.75f * width, 0, MouseButton::Left, true));
    EXPECT_EQ(calls, (std::vector<double>{75}));
    // Left of and beyond the bar clamp to the ends.
    bar->handle_event(Event::mouse_button_event(left - 50, 0, MouseButton::Left, true));
    bar->handle_event(Event::mouse_button_event(left + width + 50, 0, MouseButton::Left, true));
    EXPECT_EQ(calls, (std::vector<double>{75, 0, 100}));
    // A press on the bar also gives the focus to the slider itself, so the arrow keys work right
    // after it.
    EXPECT_EQ(rml_context()->GetFocusElement(), s->get_base());
    // Real input: a press on the track and a drag of the handle.
    rml_context()->Update();
    const float y = bar->get_absolute_top() + 3; // on the bar, above the track
    // The library sends a button press to the element under the pointer, so the pointer has to be
    // moved there first.
    rml_context()->ProcessMouseMove(int(left + 0.2f * width), int(y), 0);
    rml_context()->ProcessMouseButtonDown(0, 0);
    EXPECT_EQ(s->get_value(), 20.0);
    for (float f : {0.3f, 0.4f, 0.6f})
        rml_context()->ProcessMouseMove(int(left + f * width), int(y), 0);
    // The release adds no call: the list below ends with the last drag position, and each of the
    // three moves appears in it once.
    rml_context()->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(s->get_value(), 60.0);
    EXPECT_EQ(calls, (std::vector<double>{75, 0, 100, 20, 30, 40, 60}));
    // A bar of no width gives the minimum.
    bar->set_width(0, Unit::Px);
    // The width alone is not enough, since a flex item may still grow to fill the row.
    bar->set_flex(0, 0);
    rml_context()->Update();
    // A minimum other than 0 shows that the result is really the minimum and not a division result
    // that happens to be 0. 10 is a multiple of the step 5, so it survives snapping.
    s->set_min_value(10);
    bar->handle_event(Event::mouse_button_event(left + 10, 0, MouseButton::Left, true));
    EXPECT_EQ(s->get_value(), 10.0);
}

TEST_F(SliderTest, EachPartPassingOnADragTakesTheValueAgainAfterACallbackChangedThings) {
    // One drag event on the handle reaches handle, track and bar, and each turns the pointer
    // into a value. A value-changed callback that changes the slider in between makes the
    // next part's value differ from what the slider then holds.
    struct Case {
        const char* what;
        std::function<void(Slider*, double)> on_change;
        std::vector<double> calls;
        double value;
    };
    // With 75 under the pointer at first: if nothing changes, track and bar find 75 already set
    // and stay silent. If each callback puts 10 back, all three parts notify. With the range
    // doubled, the track computes 0.75 * 200 = 150 and the bar agrees. With step 20, 75 / 20 =
    // 3.75 rounds to 4, so the track sets 80 and the bar agrees.
    const Case cases[] = {
        {"nothing changed", [](Slider*, double) {}, {75}, 75},
        {"the value set elsewhere", [](Slider* s, double) { s->set_value(10); }, {75, 75, 75}, 10},
        {"the range doubled",
         [](Slider* s, double) {
             // The limit stops the doubling after the first call. Without it the call for 150
             // would double the range again and the bar would find yet another value.
             if (s->get_max_value() < 200) s->set_max_value(2 * s->get_max_value());
         },
         {75, 150},
         150},
        {"the step changed", [](Slider* s, double) { s->set_step_value(20); }, {75, 80}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Element* box = id.create_element<Element>(root(), 0u, "div", false);
        box->set_width(500, Unit::Px);
        Slider* s = id.create_element<Slider>(box, SliderType::Integer);
        s->set_step_value(5);
        s->set_value(0);
        std::vector<double> calls;
        s->add_value_changed_callback([&](double v) {
            calls.push_back(v);
            c.on_change(s, v);
        });
        rml_context()->Update();
        Clickable* bar = s->get_bar();
        const float x = bar->get_absolute_left() + 0.75f * bar->get_client_width();
        // Sent straight to the handle without real mouse movement, so exactly one drag event
        // bubbles up. The y coordinate is 0 because the slider takes its value from x.
        s->get_handle()->get_base()->DispatchEvent(
            Rml::EventId::Drag, {{"mouse_x", Rml::Variant(x)}, {"mouse_y", Rml::Variant(0.0f)}});
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(s->get_value(), c.value);
    }
}

TEST_F(SliderTest, HandlePulsesWhileFocusedAndDimsWhenDisabled) {
    platform::set_time_source(fixed_clock);
    Slider* s = id.create_element<Slider>(root(), SliderType::Integer);
    std::vector<bool> focus_calls;
    s->set_focus_callback([&](bool v) { focus_calls.push_back(v); });
    id.apply_queued_updates();
    rml_context()->Update();
    ASSERT_TRUE(s->focus());
    // The pulse colour is set by the queued update, not by focus() itself, so a frame has to run
    // before the handle is checked.
    id.apply_queued_updates();
    const Color pulse = get_pulse_color_value(750);
    EXPECT_EQ(colour(s->get_handle(), P::BackgroundColor),
              (Rml::Colourb{pulse.r, pulse.g, pulse.b, pulse.a}));
    // While focused, the slider's update queues itself again for the next frame, which keeps the
    // pulse going.
    EXPECT_EQ(opened_context_data->pending_updates.count(s->get_resource_id()), 1u);
    s->blur();
    // One last update after the blur puts the resting colour back and does not queue another.
    id.apply_queued_updates();
    EXPECT_EQ(colour(s->get_handle(), P::BackgroundColor), theme_rgba(TC::TextDim));
    EXPECT_EQ(opened_context_data->pending_updates.count(s->get_resource_id()), 0u);
    EXPECT_EQ(focus_calls, (std::vector<bool>{true, false}));
    // The dimmed colour is there at once, with no frame in between.
    s->set_enabled(false);
    EXPECT_EQ(colour(s->get_handle(), P::BackgroundColor), theme_rgba(TC::BW25));
    EXPECT_EQ(s->is_focusable(), 2);
    EXPECT_FALSE(s->focus());
    // Its clickables are disabled with it: the pointer changes nothing.
    s->get_bar()->handle_event(Event::mouse_button_event(0, 0, MouseButton::Left, true));
    EXPECT_EQ(s->get_value(), 50.0);
    // An update that still arrives while the slider is disabled must not bring back the resting or
    // the pulse colour.
    s->queue_update();
    id.apply_queued_updates();
    EXPECT_EQ(colour(s->get_handle(), P::BackgroundColor), theme_rgba(TC::BW25));
    s->set_enabled(true);
    EXPECT_EQ(colour(s->get_handle(), P::BackgroundColor), theme_rgba(TC::TextDim));
}

} // namespace
