// UI input and navigation through the draw hook without a device: SDL events built here and
// queued the way the pump queues them; held-key repeats on an injected clock; the input mode;
// focus; the tab order; the menu toggle during play; the debugger; the background hint.
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <RmlUi/Debugger.h>
#include <gtest/gtest.h>

#include "tavrin/runtime.hpp"
#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/system_interface.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrininput::GameInput;
using tavrininput::InputDevice;
using tavrininput::InputField;
using tavrininput::InputType;
using tavrinui::testing::UiStateTest;

// Time in nanoseconds that stands still unless a test advances it, so repeat times are exact and
// do not depend on how fast the test runs.
int64_t fake_now = 0;
int64_t fake_clock() {
    return fake_now;
}
constexpr int64_t ms = 1'000'000;

// Records the key identifier of each keydown it hears, including repeats. A missing parameter is
// logged as 0.
class KeyLog : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        keys.push_back(event.GetParameter<int>("key_identifier", 0));
    }
    std::vector<int> keys;
};

void queue(SDL_Event event) {
    queue_event(&event);
}
void button(int button, bool down, SDL_JoystickID which = 0) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.which = which;
    event.cbutton.button = uint8_t(button);
    queue(event);
}
void axis(int axis, float value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = uint8_t(axis);
    event.caxis.value = int16_t(value * 32767.0f);
    queue(event);
}
void key(SDL_Scancode scancode, SDL_Keycode keycode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    queue(event);
}
void motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    queue(event);
}
void click(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
    queue(event);
}

// Shows a menu of three focusable buttons and lets tests queue SDL events, draw a frame and then
// look at focus, the input mode or the logged keys. Events take effect in draw_frame, so a check
// made before the frame still sees the old state.
class Navigation : public UiStateTest {
protected:
    void SetUp() override {
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
        tavrininput::testing::reset_devices();
        UiStateTest::SetUp();
        ui_testing::set_repeat_clock(&fake_clock);
        // Starts at 1000 ms and not at zero; messages that print the elapsed time subtract this
        // again.
        fake_now = 1000 * ms;
        profile = tavrininput::add_input_profile("test", "Test", InputDevice::Controller, true);
        tavrininput::set_input_profile_for_player(0, profile, InputDevice::Controller);
        // Binds digital input 0 to accept, which is why button(0, true) arrives in the document as
        // the Return key.
        tavrininput::set_input_binding(profile, GameInput::ACCEPT_MENU, 0,
                                       InputField{InputType::ControllerDigital, 0});

        menu = create_context();
        menu.open();
        Element* root = menu.get_root_element();
        window = menu.create_element<Element>(root, 0u, "div", false);
        window->set_id("window");
        for (int i = 0; i < 3; ++i) {
            Element* made = menu.create_element<Element>(window, 0u, "button", false);
            made->enable_focus();
            made->set_property(Rml::PropertyId::Height, Rml::Property(40.0f, Rml::Unit::PX));
            buttons.push_back(made);
        }
        menu.close();
        menu.set_autofocus_element(buttons[0]);
        // Listening in the capture phase lets the log hear a key before the focused element does,
        // so a handler that stops the event cannot hide it from the count.
        menu.get_document()->AddEventListener(Rml::EventId::Keydown, &log, true);
        show_context(menu);
        // One frame shows the menu and gives the first button focus, so a test's own events meet a
        // settled menu.
        draw_frame();
    }
    void TearDown() override {
        // The log is a member of the fixture and must be detached before it dies, with the same
        // phase flag it was added with. After a restart the document is gone, so there is nothing
        // to detach from.
        if (!restarted) menu.get_document()->RemoveEventListener(Rml::EventId::Keydown, &log, true);
        // A capture left running would keep swallowing input in the tests that follow.
        tavrininput::stop_scanning_input();
        UiStateTest::TearDown();
        tavrininput::testing::reset_players();
        tavrininput::testing::reset_profiles();
    }
    // Counts from the start of the test, not from the last frame, so expected values in a test add
    // up.
    int count(Rml::Input::KeyIdentifier key) const {
        return int(std::count(log.keys.begin(), log.keys.end(), key));
    }
    Rml::Element* focused() const { return ui_state->context->GetFocusElement(); }
    void advance(int64_t milliseconds) { fake_now += milliseconds * ms; }

    int profile = -1;
    bool restarted = false; // the test ended the UI: the menu is gone
    ContextId menu;
    Element* window = nullptr;
    std::vector<Element*> buttons;
    KeyLog log;
};

TEST_F(Navigation, AHeldButtonRepeatsAfterHalfASecondThenEvery50msAtMostOncePerFrame) {
    // A late frame catches up one repeat per frame.
    button(0, true);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_RETURN), 1);
    // Each step is the time added before a frame and the total presses after it. The second press
    // comes at 500 ms, the third at 550 and the fourth at 600. The jump to 1100 ms makes many
    // repeats due, yet that frame sends only one; the two frames with no time added send one more
    // each.
    const struct {
        int64_t step;
        int total;
    } steps[] = {{499, 1}, {1, 2}, {10, 2}, {40, 3}, {49, 3}, {1, 4}, {500, 5}, {0, 6}, {0, 7}};
    for (const auto& s : steps) {
        advance(s.step);
        draw_frame();
        EXPECT_EQ(count(Rml::Input::KI_RETURN), s.total) << "after " << (fake_now / ms - 1000) << " ms";
    }
    button(0, false);
    draw_frame();
    // Five seconds would make many repeats due, so an unchanged count shows that the release ended
    // the repeat.
    advance(5000);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_RETURN), 7);
    EXPECT_EQ(ui_testing::get_held_key(), 0);
}

TEST_F(Navigation, TheStickPressesOnceUntilItWentBackInsideTheReleaseZone) {
    // The first 0.6 presses. Falling to 0.3 is not a release, so the second 0.6 does not press
    // again.
    for (float value : {0.6f, 0.3f, 0.6f})
        axis(1, value);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_DOWN), 1);
    // 0.2 is still outside the release zone and the stick stays held.
    axis(1, 0.2f);
    axis(1, 0.6f);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_DOWN), 1);
    // 0.1 lies inside the release zone, so the following 0.6 is a new press.
    axis(1, 0.1f);
    axis(1, 0.6f);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_DOWN), 2);
    // Left and right on the other axis.
    axis(0, -0.7f);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_LEFT), 1);
    EXPECT_EQ(ui_testing::get_held_key(), SDLK_LEFT);
}

// The releasing value has the opposite sign from the press. Choosing the key to release by that
// sign would give up instead of down, and the down repeat would run on.
TEST_F(Navigation, AStickReleasedOnTheOppositeSideStopsTheRepeat) {
    axis(1, 0.8f);
    draw_frame();
    EXPECT_EQ(ui_testing::get_held_key(), SDLK_DOWN);
    axis(1, -0.1f); // crosses zero, then inside the release zone
    draw_frame();
    EXPECT_EQ(ui_testing::get_held_key(), 0);
    advance(2000);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_DOWN), 1);
}

TEST_F(Navigation, ArrowKeysAndTheDPadMoveFocusDownTheColumn) {
    // Makes the arrows move between the window's children from top to bottom; the starting point
    // is the first button, focused by the fixture.
    window->set_as_navigation_container(NavigationType::Vertical);
    ASSERT_EQ(focused(), buttons[0]->get_base());
    key(SDL_SCANCODE_DOWN, SDLK_DOWN);
    draw_frame();
    EXPECT_EQ(focused(), buttons[1]->get_base());
    key(SDL_SCANCODE_DOWN, SDLK_DOWN);
    draw_frame();
    EXPECT_EQ(focused(), buttons[2]->get_base());
    button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    draw_frame();
    EXPECT_EQ(focused(), buttons[1]->get_base());
}

TEST_F(Navigation, UserEventsMarkAStickHeldAndOtherCodesAreIgnored) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    // Code 1 marks axis 1 as already held, as though the stick had been pushed before the UI began
    // to listen. Its 0.9 therefore presses nothing until the axis has been back at the centre.
    event.user.code = 1;
    queue(event);
    event.user.code = 7;
    queue(event);
    axis(1, 0.9f);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_DOWN), 0);
    axis(1, 0.0f);
    axis(1, 0.9f);
    draw_frame();
    EXPECT_EQ(count(Rml::Input::KI_DOWN), 1);
}

TEST_F(Navigation, DuringABindingCaptureNothingReachesTheLibraryButAReleaseStopsTheRepeat) {
    // The button goes down before the capture starts, so a repeat is running when input is
    // diverted. If its release were dropped with the rest, the key would repeat after the capture
    // with nothing held.
    button(0, true);
    draw_frame();
    ASSERT_EQ(ui_testing::get_held_key(), SDLK_RETURN);
    tavrininput::start_scanning_input(0, GameInput::APPLY_MENU, 0, InputDevice::Controller);
    ASSERT_TRUE(tavrininput::is_capturing_input());
    // Taken after the capture began, so that an unchanged size shows that neither the key nor the
    // release was sent to the document.
    const size_t before = log.keys.size();
    key(SDL_SCANCODE_A, SDLK_a);
    button(0, false);
    draw_frame();
    EXPECT_EQ(ui_testing::get_held_key(), 0);
    EXPECT_EQ(log.keys.size(), before);
}

TEST_F(Navigation, MouseModeNeedsAHundredPixelsFromTheRecordedPosition) {
    // A key first, so that the test begins outside mouse mode.
    key(SDL_SCANCODE_A, SDLK_a);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
    // The first report only places the pointer, however far from the corner: the window
    // opened under it, nothing moved.
    motion(700, 500);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
    // 99 pixels from (700, 500), one short of the switch.
    motion(799, 500);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
    EXPECT_FALSE(window->get_base()->HasAttribute("mouse-active"));
    // Out of the window and back in elsewhere: placed again, not counted.
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    queue(leave);
    // Measured from (799, 500) this would be far more than 100 pixels. Leaving the window has
    // discarded that position, so the report only sets a new starting point.
    motion(100, 100);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
    motion(199, 100);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
    // 60 across and 80 down make exactly 100 from the recorded point. From (199, 100) it would be
    // about 89 and would not switch, so the check fails if small moves shift the recorded
    // position.
    motion(160, 180); // 100 px from (100, 100): the 99 px move was not recorded
    draw_frame();
    EXPECT_TRUE(is_mouse_active());
    EXPECT_TRUE(window->get_base()->HasAttribute("mouse-active"));
    // Back to keys: the attribute goes, focus comes back to the autofocus element.
    buttons[1]->blur();
    key(SDL_SCANCODE_B, SDLK_b);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
    EXPECT_FALSE(window->get_base()->HasAttribute("mouse-active"));
}

TEST_F(Navigation, ControllerModeIgnoresMotionAndAClickSwitches) {
    // Input 5 has no binding from the fixture; a controller button switches the mode without
    // having to mean anything.
    button(5, true);
    draw_frame();
    EXPECT_TRUE(is_controller_input_active());
    motion(600, 600);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
    EXPECT_TRUE(is_controller_input_active());
    // A click needs no distance: it leaves controller mode in the frame that handles it.
    click(600, 600);
    draw_frame();
    EXPECT_TRUE(is_mouse_active());
    EXPECT_FALSE(is_controller_input_active());
    // A key and a click in the same frame: keys win.
    key(SDL_SCANCODE_A, SDLK_a);
    // Queued after the key and still the loser, so the result does not depend on which event came
    // last.
    click(10, 10);
    draw_frame();
    EXPECT_FALSE(is_mouse_active());
}

// The switch works at once, without a frame. It blurs the focused element only if the controller
// flag is clear, so the two halves differ in that flag alone.
TEST_F(Navigation, SwitchToMouseInputForcesMouseModeAndKeepsTheControllerFlag) {
    button(5, true);
    draw_frame();
    buttons[2]->focus();
    switch_to_mouse_input();
    EXPECT_TRUE(is_mouse_active());
    EXPECT_TRUE(is_controller_input_active());
    // The controller flag is still set: no blur.
    EXPECT_EQ(focused(), buttons[2]->get_base());
    // With the flag cleared and a key having left mouse mode, the next call is a real change of
    // mode again and removes the focus.
    set_controller_input_active(false);
    key(SDL_SCANCODE_A, SDLK_a);
    draw_frame();
    switch_to_mouse_input();
    EXPECT_NE(focused(), buttons[2]->get_base());
}

// The repair tries candidates in a fixed order: the focused element if it can hold focus, the last
// hovered one, the first with "autofocus", then the first tab stop. Each part below takes away the
// candidate that won before, so the next one must win.
TEST_F(Navigation, KeysRepairFocusFromTheFocusedTheHoveredOrTheAutofocusElement) {
    // A focusable focused element stays.
    buttons[1]->focus();
    key(SDL_SCANCODE_A, SDLK_a);
    draw_frame();
    EXPECT_EQ(focused(), buttons[1]->get_base());
    // Nothing focusable focused: the remembered hover element.
    buttons[1]->set_enabled(false);
    menu.get_root_element()->set_last_hovered(buttons[2]);
    key(SDL_SCANCODE_A, SDLK_a);
    draw_frame();
    EXPECT_EQ(focused(), buttons[2]->get_base());
    // Neither: the first "autofocus" element in tab order, else the first tab stop.
    menu.get_root_element()->set_last_hovered(nullptr);
    buttons[2]->set_enabled(false);
    buttons[2]->get_base()->SetAttribute("autofocus", true);
    buttons[2]->set_enabled(true);
    buttons[2]->blur();
    buttons[1]->set_enabled(true);
    // Blurring an element passes focus to its parent, so whatever holds it now is blurred as well.
    // For the same reason the checks compare with a button and not with null.
    ui_state->context->GetFocusElement()->Blur();
    key(SDL_SCANCODE_A, SDLK_a);
    draw_frame();
    EXPECT_EQ(focused(), buttons[2]->get_base());
    // Without the attribute the first tab stop is chosen, which is the first button.
    buttons[2]->get_base()->RemoveAttribute("autofocus");
    buttons[2]->blur();
    key(SDL_SCANCODE_A, SDLK_a);
    draw_frame();
    EXPECT_EQ(focused(), buttons[0]->get_base());
    // Controller mode without new non-mouse input changes nothing.
    button(5, true);
    draw_frame();
    buttons[0]->blur();
    // No event was queued since the last frame, and being in controller mode alone does not bring
    // the focus back.
    draw_frame();
    EXPECT_NE(focused(), buttons[0]->get_base());
    // Into mouse mode: the focus leaf is blurred.
    set_controller_input_active(false);
    // The controller flag had to be cleared first: while it is set, entering mouse mode keeps the
    // focus.
    buttons[1]->focus();
    click(1000, 600);
    draw_frame();
    EXPECT_NE(focused(), buttons[1]->get_base());
}

// Drives one modal through both ways of opening it. No game means no menu; with a game running,
// Escape opens it and a second Escape closes it, and then a controller binding opens it again.
TEST_F(Navigation, EscapeAndTheToggleBindingOpenTheConfigurationDuringPlayOnly) {
    const ContextId modal = config::config_modal_context();
    key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    draw_frame();
    EXPECT_FALSE(is_context_shown(modal)); // no game

    tavrin::start_game("game", "");
    key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    draw_frame();
    EXPECT_TRUE(is_context_shown(modal));
    // Shown at the frame's start: not again; the key reaches the modal, whose Toggle
    // action closes it.
    key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    // The closing key must not open the modal again in the same frame. The decision to open uses
    // whether it was shown when the frame began.
    draw_frame();
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_FALSE(is_context_shown(modal));

    // The single-player controller profile's TOGGLE_MENU binding.
    tavrininput::create_sp_profiles();
    // In this mode the toggle is looked up in the single-player profile, so the binding goes there
    // and not into the fixture's own profile.
    tavrininput::set_single_player_mode(true);
    const int sp = tavrininput::get_sp_controller_profile_index();
    tavrininput::set_input_binding(sp, GameInput::TOGGLE_MENU, 1,
                                   InputField{InputType::ControllerDigital, 6});
    // Input 7 is not the one bound above and must leave the modal closed; input 6 then opens it.
    button(7, true);
    draw_frame();
    EXPECT_FALSE(is_context_shown(modal));
    button(6, true);
    draw_frame();
    EXPECT_TRUE(is_context_shown(modal));
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(Navigation, F8TogglesTheDebuggerInDebugModeOnlyAndAlwaysCountsAsKeyboard) {
    // Starts in mouse mode, so that leaving it shows that F8 counted as a key although the
    // debugger stayed hidden.
    click(1000, 600);
    draw_frame();
    ASSERT_TRUE(is_mouse_active());
    key(SDL_SCANCODE_F8, SDLK_F8);
    draw_frame();
    EXPECT_FALSE(Rml::Debugger::IsVisible());
    EXPECT_FALSE(is_mouse_active());

    config::set_value("general", "debug_mode", true);
    key(SDL_SCANCODE_F8, SDLK_F8);
    draw_frame();
    EXPECT_TRUE(Rml::Debugger::IsVisible());

    // Over a hovered button the visible debugger changes the picture at its outline.
    click(1000, 600);
    draw_frame();
    Rml::Element* target = buttons[1]->get_base();
    const Rml::Vector2f p = target->GetAbsoluteOffset();
    // Five pixels inside the button's corner, so the library sees it as hovered and the debugger
    // outlines it.
    motion(int(p.x) + 5, int(p.y) + 5);
    // Drops the earlier frames, so the picture is made from the next frame alone.
    recorder->Clear();
    draw_frame();
    ASSERT_EQ(ui_state->context->GetHoverElement(), target);
    const auto with = recorder->Rasterise(width, height);
    key(SDL_SCANCODE_F8, SDLK_F8);
    recorder->Clear();
    draw_frame();
    EXPECT_FALSE(Rml::Debugger::IsVisible());
    const auto without = recorder->Rasterise(width, height);
    // Byte offset of the pixel one row above the button and five columns in, at four bytes a
    // pixel. For a button at (10, 20) and a width of 1280 it is (19 * 1280 + 15) * 4 = 97340.
    const size_t above = (size_t(p.y - 1) * size_t(width) + size_t(p.x + 5)) * 4;
    // Compares just this pixel: the outline is drawn outside the button, where the button itself
    // paints nothing.
    EXPECT_NE(std::vector<Rml::byte>(with.begin() + above, with.begin() + above + 4),
              std::vector<Rml::byte>(without.begin() + above, without.begin() + above + 4));
}

TEST_F(Navigation, TheBackgroundHintFollowsTheSetting) {
    EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"), "1");
    config::set_value("general", "background_input_mode", uint32_t(0));
    draw_frame();
    EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"), "0");
    // Set on the first frame even without a UI state.
    restarted = true;
    deinit_hook();
    ui_testing::reset_input_state();
    // Neither "0" nor "1", so finding "0" afterwards shows that the frame wrote the hint and did
    // not merely keep it.
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "x");
    draw_frame();
    EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"), "0");
}

// The event queue does not belong to a UI state: a key queued while no UI exists is kept and
// handled by the first frame after the start.
TEST_F(Navigation, EventsQueuedBeforeTheUiStartsWaitForTheFirstFrame) {
    // The UI is started again below, but as a new one without the fixture's menu, so TearDown must
    // not touch the old document.
    restarted = true;
    deinit_hook();
    switch_to_mouse_input(); // nothing without a UI
    key(SDL_SCANCODE_A, SDLK_a);
    start_ui();
    draw_frame();
    EXPECT_TRUE(ui_state->mode_initialised);
    SDL_Event event;
    // An empty queue shows that the frame took the early key.
    EXPECT_FALSE(try_dequeue_event(&event));
}

TEST(tavrinui_ui_navigation_lookups, KeysProfilesAndLabels) {
    EXPECT_EQ(convert_sdl_key_for_menu(SDLK_F15), 121);
    // F16 to F24 follow F15 without a gap and end at 130.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(convert_sdl_key_for_menu(SDLK_F16 + i), 122 + i);
    EXPECT_EQ(convert_sdl_key_for_menu(SDLK_RETURN), Rml::Input::KI_RETURN);
    for (int code = 100; code < 112; ++code)
        EXPECT_EQ(is_prompt_hidden_scancode(code), code >= 106 && code <= 108) << code;
    // A profile index of -1 means no profile and matches no button; it must not be used as an
    // index.
    EXPECT_FALSE(binding_matches_button(-1, GameInput::ACCEPT_MENU, 0));
    SDL_ControllerAxisEvent stick{};
    stick.axis = 2;
    // Axis 2 gives no key even at full deflection. The position is passed separately, so the event
    // only has to name the axis.
    EXPECT_EQ(controller_axis_to_key(stick, 1.0f), 0);
    stick.axis = 0;
    EXPECT_EQ(controller_axis_to_key(stick, -0.6f), SDLK_LEFT);
}

class TabOrder : public UiStateTest {};

// The tab stops in document order are a, b and c. The button under display none and the one under
// focus none are passed over with their whole subtree, so the step after a is b.
TEST_F(TabOrder, WalksTabStopsSkippingHiddenAndFocusNoneSubtreesAndWraps) {
    const ContextId id = create_context();
    Rml::ElementDocument* document = id.get_document();
    // Held to the end of the test, because the document is read and changed here directly and not
    // through a frame.
    std::lock_guard lock(ui_state_mutex);
    document->SetInnerRML(
        "<div><button id='a' style='tab-index: auto'/>"
        "<div style='display: none'><button id='hidden' style='tab-index: auto'/></div>"
        "<div style='focus: none'><button id='nofocus' style='tab-index: auto'/></div>"
        "<div><button id='b' style='tab-index: auto'/></div></div>"
        "<label id='l1' for='b'>x</label><label id='l2'><span><select id='s'/></span></label>"
        "<label id='l3' for='l3'>y</label>"
        "<button id='c' style='tab-index: auto'/>");
    document->Show();
    auto at = [&](const char* name) { return document->GetElementById(name); };
    EXPECT_EQ(find_next_tab_element(at("a"), true), at("b"));
    EXPECT_EQ(find_next_tab_element(at("b"), true), at("c"));
    EXPECT_EQ(find_next_tab_element(at("c"), true), at("a")); // wraps
    EXPECT_EQ(find_next_tab_element(at("a"), false), at("c"));
    EXPECT_EQ(find_next_tab_element(at("c"), false), at("b"));
    EXPECT_EQ(find_autofocus_element(document), at("a"));
    at("c")->SetAttribute("autofocus", true);
    // c is last in tab order, so the attribute outranks position; before it was set, the first tab
    // stop was returned.
    EXPECT_EQ(find_autofocus_element(document), at("c"));
    EXPECT_EQ(find_autofocus_element(nullptr), nullptr);
    EXPECT_EQ(get_label_target(at("l1")), at("b"));
    // A label without "for" leads to a control inside it, at any depth: here the select is within
    // a span.
    EXPECT_EQ(get_label_target(at("l2")), at("s"));
    // A label that names itself has no target; returning it would lead a caller round in a circle.
    EXPECT_EQ(get_label_target(at("l3")), nullptr);
    // An element that is not a label is its own target, so a caller can pass whatever was clicked.
    EXPECT_EQ(get_label_target(at("a")), at("a"));
    document->Hide();
}

} // namespace
