// Clickables, toggles and icon toggles: sizes, colour records, set_checked, the knob
// animation on a stepped clock, and the events.
#include <cmath>

#include "tavrinui/tavrinui.hpp"
#include "tavrinui/toggles.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using TC = theme::Color;
using widget_tests::WidgetTest;

// Current time in nanoseconds. The time source is a plain function and cannot reach the fixture,
// so the time is kept outside the class.
uint64_t clock_now = 0;
uint64_t stepped_clock() {
    return clock_now;
}

// Time moves here just when a test moves it, so knob positions can be worked out by hand from the
// milliseconds between frames.
class TogglesTest : public WidgetTest {
protected:
    // The clock is put back to one second for each test, since the variable outlives the fixture
    // and would otherwise keep the time of the test before.
    void SetUp() override {
        WidgetTest::SetUp();
        clock_now = 1'000'000'000ull;
        platform::set_time_source(stepped_clock);
    }
    void TearDown() override {
        platform::set_time_source(nullptr);
        WidgetTest::TearDown();
    }
    // A negative alpha keeps the theme's own. Disabled parts are compared with the theme colour at
    // alpha 128 instead.
    static Rml::Colourb theme_rgba(TC c, int alpha = -1) {
        const Color v = theme::get_theme_color(c);
        return {v.r, v.g, v.b, uint8_t(alpha < 0 ? v.a : alpha)};
    }
    // An element that wants another frame is in the pending updates, so for a toggle this tells
    // whether its knob is still sliding.
    bool update_pending(const Element* e) const {
        return opened_context_data->pending_updates.count(e->get_resource_id()) != 0;
    }
    // One drawn frame, `ms` milliseconds after the last one.
    void frame_after(double ms) {
        // The clock has to move before the updates run, because the animation works out its
        // distance from the time it reads during the update.
        clock_now += static_cast<uint64_t>(ms * 1e6);
        id.apply_queued_updates();
    }
};

TEST_F(TogglesTest, SizesAndParts) {
    const float w = theme::border::width;
    struct Case {
        bool large;
        float width, height, knob, off, on, icon, icon_side;
    };
    // The knob's places follow from the sizes. At rest its gap to the side equals the gap above
    // it, (72 - 56) / 2 = 8 or (36 - 24) / 2 = 6. Checked, the same gap is left on the right: 144
    // - 56 - 8 = 80 and 64 - 24 - 6 = 34.
    for (const Case& c : {Case{true, 144, 72, 56, 8, 80, 40, 16}, Case{false, 64, 36, 24, 6, 34, 12, 12}}) {
        Toggle* t = id.create_element<Toggle>(root(), c.large);
        EXPECT_EQ(t->get_type_name(), "Toggle");
        EXPECT_EQ(t->get_events_enabled(), 30u);
        EXPECT_EQ(t->get_base()->GetTagName(), "button");
        EXPECT_EQ(length(t, P::Width), c.width);
        EXPECT_EQ(length(t, P::Height), c.height);
        EXPECT_EQ(length(t, P::BorderTopLeftRadius), c.height / 2);
        EXPECT_EQ(local(t, P::Opacity)->Get<float>(), 0.9f);
        EXPECT_FALSE(t->is_checked());
        ASSERT_EQ(t->get_children().size(), 3u);
        EXPECT_EQ(t->get_children()[0], t->get_focus_border());
        EXPECT_EQ(t->get_children()[1], t->get_inner_outline());
        EXPECT_EQ(t->get_children()[2], t->get_knob());
        // Each radius is half the height of its own box, so the ends stay round. The focus border
        // is 4 border widths larger on each side of the toggle, the inner outline one width
        // smaller.
        EXPECT_FLOAT_EQ(length(t->get_focus_border(), P::BorderTopLeftRadius), (c.height + 8 * w) / 2);
        EXPECT_FLOAT_EQ(length(t->get_inner_outline(), P::BorderTopLeftRadius), (c.height - 2 * w) / 2);
        EXPECT_FLOAT_EQ(length(t->get_inner_outline(), P::Top), w); // inside, theme width
        Element* knob = t->get_knob();
        EXPECT_EQ(keyword(knob, P::Position), 2);
        EXPECT_EQ(length(knob, P::Width), c.knob);
        EXPECT_EQ(length(knob, P::BorderTopLeftRadius), c.knob / 2);
        EXPECT_EQ(length(knob, P::Left), c.off);
        // Asks for the checked place without changing anything; the toggle is switched on in the
        // next step and the knob then stands there.
        EXPECT_EQ(t->knob_position(true), c.on);
        t->set_checked(true);
        EXPECT_EQ(length(knob, P::Left), c.on);

        // The constructor takes the icon for off first and the one for on last, after the size.
        // The off icon sits at the left and the on icon at the right, with equal distance to the
        // side.
        IconToggle* icons =
            id.create_element<IconToggle>(root(), "icons/Keyboard.svg", c.large, "icons/Cont.svg");
        EXPECT_EQ(icons->get_type_name(), "IconToggle");
        EXPECT_EQ(length(icons->get_off_icon(), P::Width), c.icon);
        EXPECT_EQ(length(icons->get_on_icon(), P::Height), c.icon);
        EXPECT_EQ(length(icons->get_off_icon(), P::Left), c.icon_side);
        EXPECT_EQ(length(icons->get_on_icon(), P::Right), c.icon_side);
        // The pointer passes through the icon, so a press on it lands on the toggle.
        EXPECT_EQ(keyword(icons->get_on_icon(), P::PointerEvents), 0);
        EXPECT_EQ(colour(icons->get_off_icon(), P::ImageColor), theme_rgba(TC::White));
    }
}

TEST_F(TogglesTest, ColourRecordsFollowStateHoverFocusAndDisabled) {
    struct Case {
        bool icon;
        TC off_outline, off_fill, off_knob;
    };
    // The two kinds differ in their unchecked colours. Once checked, both use the same primary
    // colours, which is why those are not part of the case.
    for (const Case& c : {Case{false, TC::BW50, TC::WhiteA5, TC::TextDim},
                          Case{true, TC::Secondary, TC::SecondaryA30, TC::Secondary}}) {
        Toggle* t = c.icon
                        ? id.create_element<IconToggle>(root(), "icons/Keyboard.svg", false, "icons/Cont.svg")
                        : id.create_element<Toggle>(root(), false);
        Element* knob = t->get_knob();
        Element* outline = t->get_inner_outline();
        EXPECT_EQ(colour(outline, P::BorderTopColor), theme_rgba(c.off_outline));
        EXPECT_EQ(colour(knob, P::BackgroundColor), theme_rgba(c.off_knob));
        EXPECT_EQ(colour(t, P::BackgroundColor), theme_rgba(TC::Transparent));
        // Here the style name is switched by hand, further down a mouseover event does it. The
        // fill shows under the pointer and is transparent otherwise.
        t->set_style_enabled("hover", true);
        EXPECT_EQ(colour(t, P::BackgroundColor), theme_rgba(c.off_fill));
        t->set_style_enabled("hover", false);
        t->set_checked(true);
        EXPECT_EQ(colour(outline, P::BorderTopColor), theme_rgba(TC::Primary));
        EXPECT_EQ(colour(knob, P::BackgroundColor), theme_rgba(TC::Primary));
        t->get_base()->DispatchEvent("mouseover", {});
        EXPECT_EQ(colour(t, P::BackgroundColor), theme_rgba(TC::PrimaryA30));
        // The toggle is disabled while still checked and hovered, so the record for disabled has
        // to win over the ones for the other states.
        t->set_enabled(false);
        EXPECT_EQ(colour(knob, P::BackgroundColor), theme_rgba(TC::PrimaryD, 128));
        EXPECT_EQ(colour(outline, P::BorderTopColor), theme_rgba(TC::Primary, 128));
        EXPECT_EQ(keyword(t, P::Focus), 0);
        // Being disabled stops the user, not the program: set_checked still works and the colours
        // follow.
        t->set_checked(false);
        EXPECT_EQ(colour(knob, P::BackgroundColor), theme_rgba(c.icon ? TC::SecondaryD : TC::TextDim, 128));
        EXPECT_EQ(colour(t, P::BorderTopColor), theme_rgba(c.off_outline, 128));
    }
}

TEST_F(TogglesTest, SetCheckedCallsBeforeTheStyleSwitches) {
    Toggle* t = id.create_element<Toggle>(root(), true);
    std::vector<std::pair<bool, bool>> calls; // value, "checked" style name at the time
    // Asking for the style name inside the callback shows the order: the value passed is already
    // the new one while the style still is the old one.
    t->add_checked_callback([&](bool v) { calls.emplace_back(v, t->is_style_enabled("checked")); });
    t->add_checked_callback([&](bool v) { calls.emplace_back(v, true); });
    // Clears what the construction queued, so the check for pending updates below speaks of
    // set_checked alone.
    id.apply_queued_updates();
    // The arguments after the value are animate, force and notify. The state styles are passed on
    // to the knob and the inner outline as well.
    t->set_checked(true, false, false, true);
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
    EXPECT_TRUE(t->get_knob()->is_style_enabled("checked"));
    EXPECT_TRUE(t->get_inner_outline()->is_style_enabled("checked"));
    EXPECT_FALSE(update_pending(t)); // not animated: placed at once, no frames needed
    EXPECT_EQ(length(t->get_knob(), P::Left), 80.f);
    t->set_checked(true, false, false, true); // already checked
    EXPECT_EQ(calls.size(), 2u);
    // Force runs the whole change again for an equal value, so both callbacks are called once
    // more, from 2 calls to 4.
    t->set_checked(true, false, true, true); // forced: again
    EXPECT_EQ(calls.size(), 4u);
    // Left to its defaults set_checked does not notify, so code that sets the state itself does
    // not hear its own change.
    t->set_checked(false); // no notification
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_FALSE(t->is_style_enabled("checked"));
}

TEST_F(TogglesTest, TheKnobSlidesAt740DpPerSecondWithoutOvershoot) {
    Toggle* t = id.create_element<Toggle>(root(), true); // 8 -> 80: 72 dp
    std::vector<bool> calls;
    t->add_checked_callback([&](bool v) { calls.push_back(v); });
    id.apply_queued_updates();
    // A click, unlike a plain set_checked, animates and notifies. The state switches at once and
    // the knob follows over the next frames.
    t->get_base()->DispatchEvent("click", {});
    EXPECT_TRUE(t->is_checked());
    EXPECT_EQ(calls, (std::vector<bool>{true}));
    EXPECT_EQ(t->get_knob_left(), 8.f); // stays until the frames move it
    EXPECT_TRUE(update_pending(t));
    frame_after(10);
    // 740 dp per second for 10 ms is 7.4 dp, counted from the time of the click.
    EXPECT_NEAR(t->get_knob_left(), 8 + 7.4f, 1e-4);
    EXPECT_NEAR(length(t->get_knob(), P::Left), 15.4f, 1e-4);
    frame_after(0); // no time passed: nothing moves
    EXPECT_NEAR(t->get_knob_left(), 15.4f, 1e-4);
    clock_now -= 3'000'000; // a clock that goes back moves nothing either
    id.apply_queued_updates();
    EXPECT_NEAR(t->get_knob_left(), 15.4f, 1e-4);
    // The 40 ms count from the earlier time that the clock went back to: 0.04 * 740 = 29.6. Had
    // the animation kept the later time, just 37 ms would have passed and the knob would be 2.2 dp
    // short.
    frame_after(40);
    EXPECT_NEAR(t->get_knob_left(), 15.4f + 29.6f, 1e-3);
    // A second click reverses from where the knob is.
    t->get_base()->DispatchEvent("click", {});
    EXPECT_FALSE(t->is_checked());
    // 20 ms move the knob 14.8 dp back from 45. It does not first finish its way to 80 or jump
    // there.
    frame_after(20);
    EXPECT_NEAR(t->get_knob_left(), 45.0f - 14.8f, 1e-3);
    // A long frame lands exactly on the target and ends the animation.
    frame_after(500);
    // 500 ms would be 370 dp, far more than the distance left, so the step is cut off at the
    // target. Exact equality is right here because the target itself is stored.
    EXPECT_EQ(t->get_knob_left(), 8.f);
    EXPECT_EQ(length(t->get_knob(), P::Left), 8.f);
    EXPECT_FALSE(update_pending(t));
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    // Small steps never pass the target.
    t->get_base()->DispatchEvent("click", {});
    float last = 8.f;
    // A frame of 1.7 ms moves 1.258 dp, so the 72 dp take 58 frames. The limit of 200 just keeps
    // the loop finite if the animation does not end.
    for (int i = 0; i < 200 && update_pending(t); ++i) {
        frame_after(1.7);
        EXPECT_GE(t->get_knob_left(), last);
        EXPECT_LE(t->get_knob_left(), 80.f);
        last = t->get_knob_left();
    }
    EXPECT_EQ(t->get_knob_left(), 80.f);
    EXPECT_FALSE(update_pending(t));
}

TEST_F(TogglesTest, DisabledTogglesIgnoreClicks) {
    Toggle* t = id.create_element<Toggle>(root(), false);
    int calls = 0;
    t->add_checked_callback([&](bool) { ++calls; });
    t->set_enabled(false);
    // The knob gets the disabled style too, as it has colours of its own for that state.
    EXPECT_TRUE(t->get_knob()->is_style_enabled("disabled"));
    t->get_base()->DispatchEvent("click", {});
    EXPECT_FALSE(t->is_checked());
    EXPECT_EQ(calls, 0);
    t->get_base()->DispatchEvent("mouseover", {});
    EXPECT_FALSE(t->is_style_enabled("hover"));
    // Nothing of the ignored events is kept. After enabling, the next click switches the toggle
    // from off to on and notifies once.
    t->set_enabled(true);
    EXPECT_EQ(local(t, P::Cursor)->Get<std::string>(), "pointer");
    t->get_base()->DispatchEvent("click", {});
    EXPECT_TRUE(t->is_checked());
    EXPECT_EQ(calls, 1);
}

TEST_F(TogglesTest, IconOpacitiesShowTheState) {
    IconToggle* t = id.create_element<IconToggle>(root(), "icons/Keyboard.svg", true, "icons/Cont.svg");
    // Reads off icon first, on icon second. The icon for the current state is fully opaque and the
    // other one half.
    auto opacities = [&] {
        return std::pair{local(t->get_off_icon(), P::Opacity)->Get<float>(),
                         local(t->get_on_icon(), P::Opacity)->Get<float>()};
    };
    EXPECT_EQ(opacities(), (std::pair{1.0f, 0.5f})); // a new, unchecked toggle
    t->set_checked(true);
    EXPECT_EQ(opacities(), (std::pair{0.5f, 1.0f}));
    // An opacity the toggle itself does not use serves as a mark: it stays if set_checked does
    // nothing and disappears if the opacities are written again.
    t->get_off_icon()->set_opacity(0.2f);
    t->set_checked(true); // no change, not forced: untouched
    EXPECT_EQ(opacities(), (std::pair{0.2f, 1.0f}));
    t->set_checked(true, false, true, false);
    EXPECT_EQ(opacities(), (std::pair{0.5f, 1.0f}));
    // The opacities change with the click, without waiting for a frame as the knob does.
    t->get_base()->DispatchEvent("click", {});
    EXPECT_EQ(opacities(), (std::pair{1.0f, 0.5f}));
}

TEST_F(TogglesTest, ClickableReportsLeftPressesClicksAndDrags) {
    Clickable* plain = id.create_element<Clickable>(root(), false);
    Clickable* draggable = id.create_element<Clickable>(root(), true);
    // The draggable one listens to one kind of event more: the masks differ by the single bit 32.
    // It also sets the drag property, which the plain one leaves alone.
    EXPECT_EQ(plain->get_events_enabled(), 538u);
    EXPECT_EQ(draggable->get_events_enabled(), 570u);
    EXPECT_EQ(keyword(draggable, P::Drag), 3);
    EXPECT_EQ(local(plain, P::Drag), nullptr);
    EXPECT_EQ(plain->get_type_name(), "Clickable");
    std::vector<std::string> log;
    // The sum of both coordinates goes into the log, so 3 and 4 give "click 7" and show that both
    // arrive.
    draggable->add_pressed_callback(
        [&](float x, float y) { log.push_back("click " + std::to_string(int(x + y))); });
    draggable->add_mouse_down_callback(
        [&](float x, float) { log.push_back("down " + std::to_string(int(x))); });
    draggable->add_dragged_callback([&](float x, float, DragPhase p) {
        log.push_back("drag " + std::to_string(int(x)) + "/" + std::to_string(int(p)));
    });
    struct Case {
        MouseButton button;
        bool pressed;
        bool calls;
    };
    // Just a left button going down counts. Its release and the other buttons leave no entry, so
    // four events give one line.
    for (const Case& c : {Case{MouseButton::Left, true, true}, Case{MouseButton::Left, false, false},
                          Case{MouseButton::Right, true, false}, Case{MouseButton::Middle, true, false}})
        draggable->handle_event(Event::mouse_button_event(5, 1, c.button, c.pressed));
    EXPECT_EQ(log, (std::vector<std::string>{"down 5"}));
    draggable->handle_event(Event::click_event(3, 4));
    draggable->handle_event(Event::drag_event(9, 0, DragPhase::Move));
    EXPECT_EQ(log, (std::vector<std::string>{"down 5", "click 7", "drag 9/2"}));
    // Press, click, drag and hover are each sent once to the disabled element, and the log keeps
    // its three entries.
    draggable->set_enabled(false);
    EXPECT_TRUE(draggable->is_style_enabled("disabled"));
    EXPECT_EQ(local(draggable, P::Cursor)->Get<std::string>(), "");
    draggable->handle_event(Event::mouse_button_event(5, 1, MouseButton::Left, true));
    draggable->handle_event(Event::click_event(3, 4));
    draggable->handle_event(Event::drag_event(9, 0, DragPhase::End));
    draggable->handle_event(Event::hover_event(true));
    EXPECT_EQ(log.size(), 3u);
    EXPECT_FALSE(draggable->is_style_enabled("hover"));
    // Real presses through the library: the right button calls nothing, the left one does.
    plain->set_width(100, Unit::Px);
    // The clickable has no content, so it needs a size of its own for the pointer to hit it.
    plain->set_height(40, Unit::Px);
    int downs = 0;
    plain->add_mouse_down_callback([&](float, float) { ++downs; });
    rml_context()->Update();
    const Rml::Vector2f at = plain->get_base()->GetAbsoluteOffset() + Rml::Vector2f(10, 10);
    // The press goes to whatever is under the pointer, so the move has to come first. The point
    // lies 10 px inside the element in both directions.
    rml_context()->ProcessMouseMove(int(at.x), int(at.y), 0);
    // In the library's numbering 1 is the right button and 0 the left.
    rml_context()->ProcessMouseButtonDown(1, 0);
    rml_context()->ProcessMouseButtonUp(1, 0);
    EXPECT_EQ(downs, 0);
    rml_context()->ProcessMouseButtonDown(0, 0);
    rml_context()->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(downs, 1);
}

} // namespace
