// Modals: structure, open and close around the shown-context list, the action table,
// the prompt bar for keyboard, controller and multiplayer devices (bindings from real
// input profiles), frames drawn by the UI's draw hook (headless); the tabbed modal's tabs,
// pages, tab actions and tabs that refuse to be left.
#include <RmlUi/Core.h>

#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrininput::GameInput;
using tavrininput::InputDevice;
using tavrininput::InputField;
using tavrininput::InputType;
using P = Rml::PropertyId;

constexpr int scancode_escape = 41;
constexpr int scancode_backspace = 42;
constexpr int scancode_q = 20;
constexpr int scancode_e = 8;
constexpr int scancode_f15 = 106;

class ModalTest : public tavrinui::testing::UiStateTest {
protected:
    void SetUp() override {
        UiStateTest::SetUp();
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
        tavrininput::create_sp_profiles();
        set_controller_input_active(false);
        keyboard = tavrininput::get_sp_keyboard_profile_index();
        controller = tavrininput::get_sp_controller_profile_index();
        bind(keyboard, GameInput::BACK_MENU, {InputType::Keyboard, scancode_backspace});
        bind(keyboard, GameInput::TOGGLE_MENU, {InputType::Keyboard, scancode_escape});
        bind(keyboard, GameInput::TAB_LEFT_MENU, {InputType::Keyboard, scancode_q});
        bind(keyboard, GameInput::TAB_RIGHT_MENU, {InputType::Keyboard, scancode_e});
        bind(keyboard, GameInput::ACCEPT_MENU, {InputType::Keyboard, scancode_f15}); // a pseudo-key only
        bind(controller, GameInput::BACK_MENU, {InputType::ControllerDigital, 1});
        bind(controller, GameInput::TOGGLE_MENU, {InputType::ControllerDigital, 6});
        bind(controller, GameInput::TAB_LEFT_MENU, {InputType::ControllerDigital, 9});
        bind(controller, GameInput::TAB_RIGHT_MENU, {InputType::ControllerAnalog, -5});
        tavrininput::set_single_player_mode(true);
    }
    void TearDown() override {
        for (Modal* modal : modals)
            if (is_context_shown(modal->get_context())) hide_context(modal->get_context());
        tavrininput::testing::reset_players();
        tavrininput::testing::reset_profiles();
        set_controller_input_active(false);
        UiStateTest::TearDown();
    }
    static void bind(int profile, GameInput input, InputField field, int binding = 0) {
        tavrininput::set_input_binding(profile, input, binding, field);
    }
    template <class T = Modal> T* make() {
        T* modal = T::create_modal(ModalType::Default);
        modals.push_back(modal);
        return modal;
    }
    // One drawn frame of the UI's draw hook: the queued updates of every shown context,
    // each with it open, then the library's update.
    void frame() { draw_frame(); }
    static Rml::Context* rml_context() { return get_ui_document_context(); }
    std::vector<std::string> messages_shown() const { return message_boxes(); }
    // The prompt bar's groups as text: "Back: <glyph> <glyph>".
    std::vector<std::string> prompts(Modal* modal) {
        std::vector<std::string> out;
        if (modal->get_prompt_bar() == nullptr) return out;
        for (Element* group : modal->get_prompt_bar()->get_children()) {
            std::string text;
            for (Element* label : group->get_children()) {
                if (!text.empty()) text += " ";
                text += label->get_base()->GetInnerRML();
            }
            out.push_back(text);
        }
        return out;
    }
    static std::string glyph(InputField field) { return tavrininput::get_input_field_glyph(field); }

    std::vector<Modal*> modals;
    int keyboard = -1;
    int controller = -1;
};

TEST_F(ModalTest, BuildsHiddenInAContextOfItsOwn) {
    Modal* modal = make();
    EXPECT_EQ(try_close_current_context(), ContextId::null()); // left closed
    const ContextId context = modal->get_context();
    context.open();
    EXPECT_EQ(modal->get_type_name(), "Modal");
    EXPECT_EQ(modal->get_events_enabled(), 1024u);
    EXPECT_EQ(modal->get_parent(), context.get_root_element());
    EXPECT_EQ(modal->get_base()->GetLocalProperty(P::Display)->Get<int>(), 0);
    EXPECT_FALSE(modal->is_open());
    ModalOverlay* overlay = modal->get_overlay();
    EXPECT_EQ(overlay->get_type_name(), "ModalOverlay");
    EXPECT_EQ(overlay->get_events_enabled(), 30u);
    EXPECT_EQ(overlay->get_modal(), modal);
    Element* centring = modal->get_frame()->get_parent();
    EXPECT_EQ(centring->get_parent(), overlay);
    EXPECT_EQ(centring->get_base()->GetLocalProperty(P::PaddingTop)->Get<float>(), 64.f);
    EXPECT_EQ(modal->get_frame()->get_nav_type(), NavigationType::Vertical);
    EXPECT_TRUE(modal->get_frame()->is_nav_wrapping());
    EXPECT_EQ(modal->get_frame()->get_base()->GetLocalProperty(P::MaxWidth)->Get<float>(), 1920.f);
    EXPECT_EQ(modal->get_header()->get_parent(), modal->get_frame());
    EXPECT_EQ(modal->get_header()->get_base()->GetLocalProperty(P::PaddingLeft)->Get<float>(), 8.f);
    EXPECT_EQ(modal->get_body()->get_parent(), modal->get_frame());
    // The bar exists from the Close action's refresh, under the overlay.
    ASSERT_NE(modal->get_prompt_bar(), nullptr);
    EXPECT_EQ(modal->get_prompt_bar()->get_parent(), overlay);
    EXPECT_EQ(modal->get_prompt_bar()->get_base()->GetLocalProperty(P::Height)->Get<float>(), 64.f);
    context.close();
    EXPECT_EQ(make<TabbedModal>()->get_type_name(), "TabbedModal");
}

TEST_F(ModalTest, OpenAndCloseFollowTheShownList) {
    Modal* modal = make();
    int closes = 0;
    const ContextId context = modal->get_context();
    context.open();
    modal->set_on_close_callback([&] { ++closes; });
    EXPECT_TRUE(modal->close()); // never shown: no complaint
    EXPECT_EQ(closes, 1);
    modal->open();
    modal->open(); // twice: shown once
    EXPECT_TRUE(is_context_shown(context));
    EXPECT_TRUE(modal->is_open());
    EXPECT_EQ(modal->get_base()->GetLocalProperty(P::Display)->Get<int>(), 1);
    EXPECT_TRUE(context.get_document()->IsVisible());
    EXPECT_TRUE(modal->close());
    EXPECT_FALSE(is_context_shown(context));
    EXPECT_FALSE(modal->is_open());
    EXPECT_EQ(modal->get_base()->GetLocalProperty(P::Display)->Get<int>(), 0);
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(messages_shown().empty()) << messages_shown().front();
    // Escape through the library reaches the Toggle action: the modal closes.
    modal->open();
    context.close();
    frame();
    context.open();
    Button* button = context.create_element<Button>(modal->get_body(), "OK");
    context.close();
    frame();
    context.open();
    ASSERT_TRUE(button->focus());
    context.close();
    rml_context()->ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
    EXPECT_FALSE(modal->is_open());
    EXPECT_EQ(closes, 3);
}

TEST_F(ModalTest, ActionTableAndPromptBarForTheKeyboard) {
    Modal* modal = make();
    const ContextId context = modal->get_context();
    context.open();
    int applied = 0;
    modal->set_menu_action(
        MenuAction::Accept, [&] { ++applied; }, "Confirm");
    modal->set_menu_action(
        MenuAction::Back, [&] { applied += 10; }, "Back");
    modal->set_menu_action(
        MenuAction::Apply, [&] { applied += 100; }, ""); // reacts, no prompt
    modal->open();
    context.close();
    frame();
    // Accept is bound to a pseudo-key only: no group. Apply has no label.
    EXPECT_EQ(prompts(modal),
              (std::vector<std::string>{"Back: " + glyph({InputType::Keyboard, scancode_backspace}),
                                        "Close: " + glyph({InputType::Keyboard, scancode_escape})}));
    EXPECT_EQ(modal->get_shown_input_device(), InputDevice::Keyboard);
    EXPECT_EQ(modal->get_shown_profile(), keyboard);
    context.open();
    Element* glyph_label = modal->get_prompt_bar()->get_children()[0]->get_children()[1];
    EXPECT_EQ(glyph_label->get_base()->GetLocalProperty(P::FontFamily)->Get<std::string>(), "promptfont");
    EXPECT_EQ(glyph_label->get_base()->GetLocalProperty(P::FontWeight)->Get<int>(), 400);
    for (MenuAction a : {MenuAction::Accept, MenuAction::Back, MenuAction::Apply, MenuAction::TabLeft})
        modal->handle_event(Event::menu_action_event(a));
    EXPECT_EQ(applied, 111);
    // Replacing an entry replaces callback and label; removing an absent one only refreshes.
    modal->set_menu_action(
        MenuAction::Back, [&] { applied = -1; }, "Return");
    modal->remove_menu_action(MenuAction::TabRight);
    bind(keyboard, GameInput::ACCEPT_MENU, {InputType::Keyboard, 40}, 1); // a real key as second binding
    modal->remove_menu_action(MenuAction::Apply);
    context.close();
    frame();
    EXPECT_EQ(prompts(modal),
              (std::vector<std::string>{"Confirm: " + glyph({InputType::Keyboard, 40}),
                                        "Return: " + glyph({InputType::Keyboard, scancode_backspace}),
                                        "Close: " + glyph({InputType::Keyboard, scancode_escape})}));
    context.open();
    modal->handle_event(Event::menu_action_event(MenuAction::Back));
    EXPECT_EQ(applied, -1);
    // An action whose bindings are all unbound shows nothing.
    tavrininput::clear_input_bindings(keyboard, GameInput::TAB_LEFT_MENU);
    modal->set_menu_action(
        MenuAction::TabLeft, [] {}, "Left");
    EXPECT_EQ(modal->get_prompt_bar()->get_children().size(), 3u);
    context.close();
}

TEST_F(ModalTest, TheBarFollowsTheDeviceWithinAFrame) {
    TabbedModal* modal = make<TabbedModal>();
    const ContextId context = modal->get_context();
    context.open();
    modal->open();
    context.close();
    frame();
    const std::vector<std::string> keyboard_prompts = {
        "Back: " + glyph({InputType::Keyboard, scancode_backspace}),
        "Close: " + glyph({InputType::Keyboard, scancode_escape}),
        "Previous Tab: " + glyph({InputType::Keyboard, scancode_q}),
        "Next Tab: " + glyph({InputType::Keyboard, scancode_e})};
    EXPECT_EQ(prompts(modal), keyboard_prompts);
    // The controller becomes the active input: controller glyphs on the next frame.
    set_controller_input_active(true);
    frame();
    frame(); // the rebuilt labels' texts arrive
    EXPECT_EQ(modal->get_shown_input_device(), InputDevice::Controller);
    EXPECT_EQ(prompts(modal),
              (std::vector<std::string>{"Back: " + glyph({InputType::ControllerDigital, 1}),
                                        "Close: " + glyph({InputType::ControllerDigital, 6}),
                                        "Previous Tab: " + glyph({InputType::ControllerDigital, 9}),
                                        "Next Tab: " + glyph({InputType::ControllerAnalog, -5})}));
    // Switching back and forth keeps the number of elements constant (nothing leaks).
    context.open();
    const size_t elements = modal->get_prompt_bar()->get_children().size();
    context.close();
    for (int i = 0; i < 6; ++i) {
        set_controller_input_active(i % 2 == 0);
        frame();
    }
    context.open();
    EXPECT_EQ(modal->get_prompt_bar()->get_children().size(), elements);
    EXPECT_EQ(modal->get_prompt_bar()->get_base()->GetNumChildren(), int(elements));
    context.close();

    // Several players: player 0's committed device; none yet: an empty bar.
    tavrininput::set_single_player_mode(false);
    frame();
    EXPECT_EQ(modal->get_shown_input_device(), InputDevice::None);
    EXPECT_EQ(modal->get_shown_profile(), -1);
    EXPECT_TRUE(prompts(modal).empty());
    tavrininput::start_player_assignment();
    tavrininput::assign_keyboard_player();
    tavrininput::commit_player_assignment();
    const int player_keyboard = tavrininput::get_input_profile_for_player(0, InputDevice::Keyboard);
    bind(player_keyboard, GameInput::TOGGLE_MENU, {InputType::Keyboard, scancode_escape});
    frame();
    frame();
    EXPECT_EQ(modal->get_shown_input_device(), InputDevice::Keyboard);
    EXPECT_EQ(modal->get_shown_profile(), player_keyboard);
    EXPECT_EQ(prompts(modal),
              (std::vector<std::string>{"Close: " + glyph({InputType::Keyboard, scancode_escape})}));
    // A closed modal does not rebuild its bar.
    context.open();
    modal->close();
    context.close();
    tavrininput::set_single_player_mode(true);
    context.open();
    modal->handle_event(Event::update_event());
    EXPECT_EQ(modal->get_shown_input_device(), InputDevice::Keyboard);
    EXPECT_EQ(modal->get_shown_profile(), player_keyboard);
    context.close();
}

TEST_F(ModalTest, ASwitchWithTheSameActionsRetextsTheGlyphsAndADifferentShapeRebuilds) {
    TabbedModal* modal = make<TabbedModal>();
    const ContextId context = modal->get_context();
    context.open();
    modal->open();
    context.close();
    frame();
    context.open();
    std::vector<Element*> glyphs_before;
    for (Element* group : modal->get_prompt_bar()->get_children())
        glyphs_before.push_back(group->get_children().back());
    context.close();

    // Keyboard to controller, one binding each: the same glyph labels show the new glyphs.
    set_controller_input_active(true);
    frame();
    frame();
    const std::vector<std::string> controller_prompts = {
        "Back: " + glyph({InputType::ControllerDigital, 1}),
        "Close: " + glyph({InputType::ControllerDigital, 6}),
        "Previous Tab: " + glyph({InputType::ControllerDigital, 9}),
        "Next Tab: " + glyph({InputType::ControllerAnalog, -5})};
    EXPECT_EQ(prompts(modal), controller_prompts);
    context.open();
    std::vector<Element*> glyphs_after;
    for (Element* group : modal->get_prompt_bar()->get_children())
        glyphs_after.push_back(group->get_children().back());
    EXPECT_EQ(glyphs_after, glyphs_before);
    EXPECT_EQ(glyphs_after[0]->get_base()->GetLocalProperty(P::FontFamily)->Get<std::string>(), "promptfont");
    context.close();

    // The keyboard gains a second binding for Back: back on the keyboard, that group shows two
    // glyphs, so the bar is built again, as it would be from scratch.
    bind(keyboard, GameInput::BACK_MENU, {InputType::Keyboard, 40}, 1);
    set_controller_input_active(false);
    frame();
    frame();
    EXPECT_EQ(prompts(modal),
              (std::vector<std::string>{"Back: " + glyph({InputType::Keyboard, scancode_backspace}) + " " +
                                            glyph({InputType::Keyboard, 40}),
                                        "Close: " + glyph({InputType::Keyboard, scancode_escape}),
                                        "Previous Tab: " + glyph({InputType::Keyboard, scancode_q}),
                                        "Next Tab: " + glyph({InputType::Keyboard, scancode_e})}));
    // And back to the controller: rebuilt again, with nothing left over.
    set_controller_input_active(true);
    frame();
    frame();
    EXPECT_EQ(prompts(modal), controller_prompts);
    context.open();
    EXPECT_EQ(modal->get_prompt_bar()->get_base()->GetNumChildren(), 4);
    context.close();
}

class TabbedModalTest : public ModalTest {
protected:
    void SetUp() override {
        ModalTest::SetUp();
        modal = make<TabbedModal>();
        context = modal->get_context();
        context.open();
        for (const char* name : {"General", "Graphics", "Controls", "Sound", "Mods"}) {
            const std::string tab = name;
            modal->add_tab(
                tab, tab + "-id",
                [this, tab](ContextId, Element* parent) {
                    built.push_back(tab);
                    context.create_element<Label>(parent, std::string("Page " + tab), LabelStyle::Normal);
                },
                [this, tab](TabCloseContext why) {
                    log.push_back("can_close " + tab + " " + std::to_string(int(why)));
                    return !refusing;
                },
                [this, tab](TabCloseContext why) {
                    log.push_back("on_close " + tab + " " + std::to_string(int(why)));
                });
        }
        context.close();
    }
    void open() {
        context.open();
        modal->open();
        context.close();
    }
    void act(MenuAction action) {
        context.open();
        modal->handle_event(Event::menu_action_event(action));
        context.close();
    }
    TabbedModal* modal = nullptr;
    ContextId context;
    std::vector<std::string> built;
    std::vector<std::string> log;
    bool refusing = false;
};

TEST_F(TabbedModalTest, TabsPagesAndOpening) {
    context.open();
    ASSERT_NE(modal->get_tab_set(), nullptr);
    EXPECT_EQ(modal->get_tab_set()->get_parent(), modal->get_header()->left);
    EXPECT_EQ(modal->get_header()->get_base()->GetLocalProperty(P::PaddingLeft)->Get<float>(), 0.f);
    EXPECT_EQ(modal->get_tab_set()->get_tabs().size(), 5u);
    EXPECT_EQ(modal->get_active_tab(), -1); // until the first notified change
    context.close();
    frame();
    EXPECT_TRUE(built.empty()); // not shown: no frames, no page
    open();
    // Opening runs the tab change for the active tab: no leave callbacks before any tab.
    EXPECT_EQ(modal->get_active_tab(), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(rml_context()->GetFocusElement(), modal->get_tab_set()->get_tabs()[0]->get_base());
    frame();
    EXPECT_EQ(built, (std::vector<std::string>{"General"}));
    EXPECT_EQ(modal->get_shown_tab(), 0);
    frame();
    EXPECT_EQ(built.size(), 1u); // built once
    // A click on another tab: leave callbacks, then the new page on the next frame.
    modal->get_tab_set()->get_tabs()[3]->get_base()->DispatchEvent("click", {});
    EXPECT_EQ(log, (std::vector<std::string>{"can_close General 0", "on_close General 0"}));
    frame();
    EXPECT_EQ(built.back(), "Sound");
    context.open();
    EXPECT_EQ(modal->get_body()->get_children().size(), 1u); // the old page is gone
    context.close();
    // Opening again asks the active tab even though it stays.
    log.clear();
    context.open();
    EXPECT_TRUE(modal->close());
    modal->open();
    context.close();
    EXPECT_EQ(log, (std::vector<std::string>{"can_close Sound 1", "on_close Sound 1", "can_close Sound 0",
                                             "on_close Sound 0"}));
    // Lookups by id.
    context.open();
    modal->set_active_tab("Mods-id");
    EXPECT_EQ(modal->get_active_tab(), 4);
    modal->set_active_tab("nope");
    modal->set_tab_visible("nope", false);
    EXPECT_EQ(modal->get_active_tab(), 4);
    modal->set_tab_visible("Graphics-id", false);
    EXPECT_FALSE(modal->get_tab_set()->get_tabs()[1]->is_visible());
    context.close();
    EXPECT_TRUE(messages_shown().empty());
}

TEST_F(TabbedModalTest, PreviousAndNextTabSkipHiddenTabsAndWrap) {
    context.open();
    modal->set_tab_visible("Controls-id", false);
    context.close();
    open();
    act(MenuAction::TabLeft); // from the first visible tab: wraps to the last
    EXPECT_EQ(modal->get_active_tab(), 4);
    EXPECT_EQ(rml_context()->GetFocusElement(), modal->get_tab_set()->get_tabs()[4]->get_base());
    act(MenuAction::TabRight);
    act(MenuAction::TabRight);
    EXPECT_EQ(modal->get_active_tab(), 1);
    act(MenuAction::TabRight); // skips the hidden third tab
    EXPECT_EQ(modal->get_active_tab(), 3);
    // Back returns the focus to the tab bar. (The page of the new tab first, which
    // replaces whatever the body held.)
    frame();
    context.open();
    Button* button = context.create_element<Button>(modal->get_body(), "x");
    context.close();
    frame();
    context.open();
    ASSERT_TRUE(button->focus());
    context.close();
    act(MenuAction::Back);
    EXPECT_EQ(rml_context()->GetFocusElement(), modal->get_tab_set()->get_tabs()[3]->get_base());
    // Every tab hidden: the actions return and nothing becomes active.
    context.open();
    for (const char* id : {"General-id", "Graphics-id", "Sound-id", "Mods-id"})
        modal->set_tab_visible(id, false);
    context.close();
    EXPECT_EQ(modal->get_tab_set()->get_active_tab(), -1);
    act(MenuAction::TabLeft);
    act(MenuAction::TabRight);
    EXPECT_EQ(modal->get_tab_set()->get_active_tab(), -1);
    EXPECT_EQ(modal->get_active_tab(), -1);
    frame(); // the page goes with the active tab
    context.open();
    EXPECT_TRUE(modal->get_body()->get_children().empty());
    context.close();
}

TEST_F(TabbedModalTest, ARefusingTabKeepsBarAndModal) {
    open();
    frame();
    refusing = true;
    modal->get_tab_set()->get_tabs()[2]->get_base()->DispatchEvent("click", {});
    EXPECT_EQ(modal->get_active_tab(), 0);
    EXPECT_EQ(modal->get_tab_set()->get_active_tab(), 0); // the bar went back, quietly
    EXPECT_TRUE(modal->get_tab_set()->get_tabs()[0]->is_checked());
    act(MenuAction::TabRight);
    act(MenuAction::TabLeft);
    EXPECT_EQ(modal->get_tab_set()->get_active_tab(), 0);
    act(MenuAction::Toggle); // Close asks the tab first
    EXPECT_TRUE(modal->is_open());
    EXPECT_TRUE(is_context_shown(context));
    context.open();
    EXPECT_FALSE(modal->close());
    // Opening again with the refusal: it stays open on the same tab.
    modal->open();
    context.close();
    EXPECT_TRUE(modal->is_open());
    EXPECT_EQ(modal->get_active_tab(), 0);
    EXPECT_EQ(log.back(), "can_close General 0");
    frame();
    EXPECT_EQ(built, (std::vector<std::string>{"General"}));
    refusing = false;
    act(MenuAction::Toggle);
    EXPECT_FALSE(modal->is_open());
    EXPECT_FALSE(is_context_shown(context));
    EXPECT_TRUE(messages_shown().empty());
}

} // namespace
