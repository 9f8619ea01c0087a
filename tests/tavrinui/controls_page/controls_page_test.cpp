// The controls page followed through a user's visits: the single-player view with its device
// toggle, the players view, editing a player's profile and going back, a binding capture
// from the button press to the new glyph, and resetting to defaults. The real input module
// runs underneath; keys and controller buttons arrive as synthetic SDL events through its
// pump, controllers are SDL virtual game controllers.
#include <filesystem>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include "recording_services.hpp"
#include "tavrin/paths.hpp"
#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/controls_page.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/player_assignment.hpp"
#include "tavrinui/prompts.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"
#include "vireomodern/audio.hpp"
#include "virtual_controllers.hpp"

namespace {

using namespace tavrinui;
using PropertyId = Rml::PropertyId;
using tavrininput::GameInput;
using tavrininput::InputDevice;
using tavrininput::InputField;
using tavrininput::InputType;
using tavrininput::testing::key_down;

// The input module keeps its devices, players and profiles in module-wide state that outlives a
// fixture object. Both fixtures therefore call this before building their UI and again after
// tearing it down, so no test sees another's bindings or assignments.
void reset_input() {
    tavrininput::testing::reset_devices();
    tavrininput::testing::reset_players();
    tavrininput::testing::reset_profiles();
}

// Runs one controls page in a context of its own, without the settings modal around it. Tests
// choose the player mode, call open_page, then act on the page through click and with_page and let
// frame carry out what the page defers to its next update.
class ControlsPageTest : public tavrinui::testing::UiStateTest {
protected:
    void SetUp() override {
        // The order matters: old input state goes first, then the two single-player profiles are
        // created and filled with their device defaults, and only then is the UI set up on top of
        // them. The tests compare against those defaults.
        reset_input();
        tavrininput::create_sp_profiles();
        tavrininput::reset_profile_bindings(tavrininput::get_sp_keyboard_profile_index(),
                                            InputDevice::Keyboard);
        tavrininput::reset_profile_bindings(tavrininput::get_sp_controller_profile_index(),
                                            InputDevice::Controller);
        UiStateTest::SetUp();
        draw_frame();
    }
    void TearDown() override {
        // A test that has already destroyed its page sets page_context to null, which skips this
        // block. Otherwise the context is closed if a step left it open, then hidden, then
        // destroyed, all before the base fixture tears down.
        if (!page_context.is_null()) {
            try_close_current_context();
            if (is_context_shown(page_context)) hide_context(page_context);
            page_context.destroy();
        }
        UiStateTest::TearDown();
        reset_input();
    }

    // A page in a shown context of its own, as the modal's tab would hold it.
    ConfigPageControls* open_page() {
        page_context = create_context();
        show_context(page_context);
        page_context.open();
        // The page is created while its context is open and hangs from that context's root
        // element. The context is closed again before the frame is drawn, and callers get the page
        // back after one frame has run on it.
        page = page_context.create_element<ConfigPageControls>(page_context.get_root_element());
        page_context.close();
        draw_frame();
        return page;
    }
    // One frame with the page's context closed, as the draw hook runs it.
    void frame() { draw_frame(); }
    // Runs f with the page's context open. Sending events to elements, moving the toggle and
    // asking for the focus all go through here, and the context is closed again before the next
    // frame. f must leave the context open when it returns.
    template <class F> void with_page(F&& f) {
        page_context.open();
        f();
        page_context.close();
    }
    // Hands the click straight to the element, so the coordinates are only placeholders and no hit
    // testing takes place. The element gets the event wherever it is laid out.
    void click(Element* element) {
        with_page([&] { element->handle_event(Event::click_event(0, 0)); });
    }
    // Gives nullptr when nothing in the page's context has the focus.
    Element* focused() {
        Element* element = nullptr;
        with_page([&] { element = page_context.get_focused_element(); });
        return element;
    }
    // The pump's handling of one event.
    void pump(SDL_Event event) { tavrininput::handle_sdl_event(nullptr, &event); }
    // Returns the inner RML rather than plain text, so special characters come back in their
    // escaped form.
    static std::string text_of(const Element* element) { return element->get_base()->GetInnerRML(); }

    // As members these are built before SetUp runs and destroyed after TearDown, so SDL and the
    // recording services are there for the whole life of the page. The session is declared first
    // and is therefore destroyed last.
    tavrininput::testing::SdlSession sdl;
    tavrininput::testing::RecordingServices services;
    // Null means that there is no page for TearDown to take down.
    ContextId page_context = ContextId::null();
    ConfigPageControls* page = nullptr;
};

// Flattens the glyphs row by row and, within a row, slot by slot. Comparing two results therefore
// also compares the order of the rows and the slot each glyph sits in.
std::vector<std::string> glyphs_of(ConfigPageControls* page) {
    std::vector<std::string> out;
    for (GameInputRow* row : page->get_input_rows())
        for (BindingButton* button : row->get_binding_buttons())
            out.push_back(button->get_glyph());
    return out;
}

// --- Single player ---

TEST_F(ControlsPageTest, SinglePlayerTogglesDevicesWithoutRebuildingTheRows) {
    // The mode is chosen before the page is created, so the page comes up in the single-player
    // view from its first frame.
    tavrininput::set_single_player_mode(true);
    open_page();
    EXPECT_FALSE(page->is_multiplayer());
    EXPECT_EQ(page->header->get_display(), Display::None);
    EXPECT_TRUE(page->get_player_cards().empty());
    ASSERT_NE(page->get_device_toggle(), nullptr);
    ASSERT_NE(page->get_reset_button(), nullptr);
    EXPECT_NE(page->footer->get_display(), Display::None);
    EXPECT_EQ(page->get_debug_name(), "ConfigPageControls");

    // The controller profile: menu inputs in their own group below the game inputs.
    ASSERT_EQ(page->get_row_wrappers().size(), 2u);
    GameInputRowsWrapper* game = page->get_row_wrappers()[0];
    GameInputRowsWrapper* menu = page->get_row_wrappers()[1];
    EXPECT_FALSE(game->is_menu_group);
    EXPECT_TRUE(menu->is_menu_group);
    EXPECT_NE(menu->get_display(), Display::None);
    // The flat row list runs across both groups. Row 18 is already a child of the menu group,
    // although it is reached through the same list as the game inputs.
    EXPECT_EQ(page->get_input_rows().size(), 24u);
    EXPECT_EQ(page->get_input_rows()[18]->get_input(), GameInput::TOGGLE_MENU);
    EXPECT_EQ(page->get_input_rows()[18]->get_parent(), menu);
    EXPECT_EQ(page->get_selected_profile(), tavrininput::get_sp_controller_profile_index());
    // Kept for two comparisons: the keyboard's glyphs must differ from these, and switching back
    // must bring exactly these again.
    const std::vector<std::string> controller_glyphs = glyphs_of(page);

    // The keyboard: same rows, other glyphs, no menu group.
    const std::vector<GameInputRow*> rows = page->get_input_rows();
    // Checked selects the keyboard and unchecked the controller, as the expectations after each
    // call show.
    with_page([&] { page->get_device_toggle()->set_checked(true, false, false, true); });
    frame();
    EXPECT_TRUE(page->is_keyboard_selected());
    EXPECT_EQ(page->get_input_rows(), rows);
    EXPECT_EQ(page->get_selected_profile(), tavrininput::get_sp_keyboard_profile_index());
    EXPECT_NE(glyphs_of(page), controller_glyphs);
    // The group is only hidden: its rows are still in the list compared above, which is why it can
    // come back when the controller is selected again.
    EXPECT_EQ(menu->get_display(), Display::None);
    const InputField a0 =
        tavrininput::get_input_binding(tavrininput::get_sp_keyboard_profile_index(), GameInput::A, 0);
    // Row 4 is the row of GameInput::A. The row's own copy of the binding has to agree with what
    // the input module holds for the keyboard profile.
    EXPECT_EQ(page->get_input_rows()[4]->get_bindings()[0], a0);

    // No frame is drawn after this call. The glyphs and the menu group must follow the toggle at
    // once.
    with_page([&] { page->get_device_toggle()->set_checked(false, false, false, true); });
    EXPECT_EQ(glyphs_of(page), controller_glyphs);
    EXPECT_NE(menu->get_display(), Display::None);
}

// --- A capture end to end ---

TEST_F(ControlsPageTest, BindingAKeyAndCancellingWithEscape) {
    tavrininput::set_single_player_mode(true);
    open_page();
    with_page([&] { page->get_device_toggle()->set_checked(true, false, false, true); });
    const int keyboard = tavrininput::get_sp_keyboard_profile_index();
    // Rows sit in the order of the GameInput values, so casting the input gives the index of its
    // row. Binding button 1 is the second of the two slots, which is why the binding is read with
    // index 1 below.
    GameInputRow* row = page->get_input_rows()[static_cast<size_t>(GameInput::B)];
    BindingButton* button = row->get_binding_buttons()[1];

    click(button);
    // One click has two effects that must agree: the button shows that it is recording, and the
    // input module starts scanning for the next input.
    EXPECT_TRUE(button->is_recording());
    EXPECT_TRUE(tavrininput::is_scanning_input());
    frame(); // still waiting: nothing changes
    EXPECT_TRUE(button->is_recording());
    pump(key_down(SDL_SCANCODE_K));
    // The input module ends the scan and stores the binding while it handles the key event. The
    // button only has to catch up on the following frame, so its state is checked after frame.
    EXPECT_FALSE(tavrininput::is_scanning_input());
    EXPECT_EQ(tavrininput::get_input_binding(keyboard, GameInput::B, 1),
              (InputField{InputType::Keyboard, SDL_SCANCODE_K}));
    frame();
    EXPECT_FALSE(button->is_recording());
    EXPECT_EQ(button->get_glyph(), tavrininput::get_input_field_glyph({InputType::Keyboard, SDL_SCANCODE_K}));
    // The button reports the new glyph after the first frame, but the text in its label is
    // compared only after a second one.
    frame();
    EXPECT_EQ(text_of(button->get_glyph_label()), button->get_glyph());

    // Escape: the binding stays, the recording look ends on the next frame.
    click(button);
    ASSERT_TRUE(button->is_recording());
    // During a scan Escape ends the capture and is not itself taken as a binding. Slot 1 must
    // still hold K from the first capture.
    pump(key_down(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(tavrininput::is_scanning_input());
    frame();
    EXPECT_FALSE(button->is_recording());
    EXPECT_EQ(tavrininput::get_input_binding(keyboard, GameInput::B, 1),
              (InputField{InputType::Keyboard, SDL_SCANCODE_K}));

    // Clearing and resetting a row.
    click(row->get_clear_button());
    // The module's binding and the row's copy are both read right after the click, with no frame
    // between, so clearing must update the two together.
    EXPECT_EQ(tavrininput::get_input_binding(keyboard, GameInput::B, 1).input_type, InputType::None);
    EXPECT_EQ(row->get_bindings()[1].input_type, InputType::None);

    // Reset to defaults restores the device defaults.
    tavrininput::set_input_binding(keyboard, GameInput::A, 0, {InputType::Keyboard, SDL_SCANCODE_P});
    click(page->get_reset_button());
    const auto& defaults = tavrininput::get_default_mapping(InputDevice::Keyboard, GameInput::A);
    // Guards the two reads of defaults[0] below, which need at least one default binding.
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(tavrininput::get_input_binding(keyboard, GameInput::A, 0), defaults[0]);
    // The row shows the default without a frame having been drawn since the click.
    EXPECT_EQ(page->get_input_rows()[4]->get_bindings()[0], defaults[0]);
}

// --- Players ---

struct PlayersCase {
    // Passed as both arguments of set_player_counts, and also the number of cards the page must
    // report.
    uint64_t players;
    // One entry for each expected row, so an empty list means that the page has no rows at all.
    std::vector<size_t> cards_per_row;
    // Six players give rows of four and two cards, and two fillers bring the last row up to four
    // places. Three players fit in a single row, which gets no fillers.
    size_t fillers_in_last_row;
};

// Walks through three page layouts in one test. Each pass builds a page for its player count and
// destroys it again, so the next pass starts without one.
TEST_F(ControlsPageTest, PlayersViewRowsOfFour) {
    for (const PlayersCase& c : {PlayersCase{3, {3}, 0}, PlayersCase{6, {4, 2}, 2}, PlayersCase{0, {}, 0}}) {
        SCOPED_TRACE(c.players);
        tavrininput::set_single_player_mode(false);
        tavrininput::set_player_counts(c.players, c.players);
        open_page();
        EXPECT_TRUE(page->is_multiplayer());
        EXPECT_EQ(page->body->right->get_display(), Display::None);
        EXPECT_EQ(page->footer->get_display(), Display::None);
        ASSERT_NE(page->get_assign_players_button(), nullptr);
        const auto& rows = page->body->left->get_children();
        ASSERT_EQ(rows.size(), c.cards_per_row.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            size_t cards = 0, fillers = 0;
            for (Element* child : rows[r]->get_children()) {
                // Children are told apart by type name. Whatever is not a card counts as a filler
                // and must have a fixed width of 256.
                if (child->get_type_name() == "PlayerCard")
                    ++cards;
                else {
                    ++fillers;
                    EXPECT_FLOAT_EQ(child->get_properties().at(PropertyId::Width).Get<float>(), 256.f);
                }
            }
            EXPECT_EQ(cards, c.cards_per_row[r]);
            // Only the last row may hold fillers. For six players, row 0 has four cards and none,
            // and row 1 has two cards and two fillers.
            EXPECT_EQ(fillers, r + 1 == rows.size() ? c.fillers_in_last_row : 0u);
            // Rows before the last carry a negative bottom margin, which pulls the next row up by
            // 64. The last row has no margin, and with a single row that row is the last.
            EXPECT_FLOAT_EQ(rows[r]->get_properties().at(PropertyId::MarginBottom).Get<float>(),
                            r + 1 == rows.size() ? 0.f : -64.f);
        }
        EXPECT_EQ(page->get_player_cards().size(), c.players);
        if (c.players == 0) {
            EXPECT_EQ(focused(), nullptr);
        }
        frame();
        // Takes the page down inside the loop in the same order as TearDown. Setting the id to
        // null keeps TearDown from touching a destroyed context, and the empty registration shows
        // that the page signed itself off.
        try_close_current_context();
        hide_context(page_context);
        page_context.destroy();
        page_context = ContextId::null();
        EXPECT_EQ(ConfigPageControls::registered(), nullptr);
    }
}

TEST_F(ControlsPageTest, EditProfileAndGoBack) {
    tavrininput::set_single_player_mode(false);
    tavrininput::set_player_counts(2, 2);
    // Start, assign and commit must come in this order. Only the keyboard joins, so player index 0
    // gets a device and index 1 stays without one, which is the difference between the two edit
    // buttons below.
    tavrininput::start_player_assignment();
    tavrininput::assign_keyboard_player();
    tavrininput::commit_player_assignment();
    pump(tavrininput::testing::key_up(SDL_SCANCODE_A)); // the changed assignment reaches the UI
    open_page();
    ASSERT_EQ(page->get_player_cards().size(), 2u);
    PlayerCard* first = page->get_player_cards()[0];
    PlayerCard* second = page->get_player_cards()[1];
    EXPECT_TRUE(first->get_edit_profile_button()->is_enabled());
    EXPECT_FALSE(second->get_edit_profile_button()->is_enabled()); // no device

    click(first->get_edit_profile_button());
    EXPECT_TRUE(page->get_input_rows().empty()); // the view switches on the next frame
    frame();
    ASSERT_TRUE(page->is_editing_profile());
    // Profiles count players from 0 while the header counts from 1, so index 0 is shown as Player
    // 1.
    EXPECT_EQ(page->get_selected_profile(), tavrininput::get_mp_keyboard_profile_index(0));
    EXPECT_EQ(text_of(page->get_header_label()), "Editing: Keyboard (Player 1)");
    ASSERT_FALSE(page->get_input_rows().empty());
    // Entering the editor puts the focus on the first slot of the first row.
    EXPECT_EQ(focused(), page->get_input_rows()[0]->get_binding_buttons()[0]);
    // A keyboard profile: no menu group.
    for (GameInputRowsWrapper* wrapper : page->get_row_wrappers())
        if (wrapper->is_menu_group) {
            EXPECT_EQ(wrapper->get_display(), Display::None);
        }
    ASSERT_NE(page->get_go_back_button(), nullptr);
    EXPECT_EQ(page->get_assign_players_button()->get_display(), Display::None);

    // Reset on a multiplayer keyboard profile clears every binding.
    const int profile = page->get_selected_profile();
    // Puts a binding in place first, so that the loop below cannot pass merely because the profile
    // was empty from the start.
    tavrininput::set_input_binding(profile, GameInput::A, 0, {InputType::Keyboard, SDL_SCANCODE_J});
    click(page->get_reset_button());
    for (size_t i = 0; i < tavrininput::game_input_count; ++i)
        for (int b = 0; b < 2; ++b)
            EXPECT_EQ(tavrininput::get_input_binding(profile, static_cast<GameInput>(i), b).input_type,
                      InputType::None);

    click(page->get_go_back_button());
    frame();
    frame(); // the card focuses its button on its own Update
    EXPECT_FALSE(page->is_editing_profile());
    ASSERT_EQ(page->get_player_cards().size(), 2u);
    // The cards are fetched again instead of using first and second, since the view has switched
    // twice in between. The focus must return to the edit button of the player whose profile was
    // open.
    EXPECT_EQ(focused(), page->get_player_cards()[0]->get_edit_profile_button());
    EXPECT_EQ(page->get_go_back_button()->get_display(), Display::None);
    EXPECT_NE(page->get_assign_players_button()->get_display(), Display::None);
}

// Follows the assignment dialog through both ways of opening it: with a player still missing,
// which starts a capture, and with everyone assigned, which does not.
TEST_F(ControlsPageTest, AssignPlayersOpensTheDialogAndItsEndRefreshesThePage) {
    tavrininput::set_single_player_mode(false);
    tavrininput::set_player_counts(1, 1);
    open_page();
    ASSERT_EQ(page->get_player_cards().size(), 1u);
    EXPECT_FALSE(page->get_player_cards()[0]->get_edit_profile_button()->is_enabled()); // no device yet
    // Not everyone assigned: a capture starts.
    click(page->get_assign_players_button());
    EXPECT_TRUE(tavrininput::is_player_assignment_active());
    EXPECT_TRUE(is_context_shown(AssignPlayersModal::context()));
    pump(key_down(SDL_SCANCODE_A)); // the keyboard joins
    frame();                        // the dialog enables its confirm button on its update
    EXPECT_TRUE(tavrininput::is_player_assigned(0, true));
    // The dialog lives in its own context, so the click helper, which opens the page's context,
    // does not serve here and the context is opened and closed by hand.
    AssignPlayersModal::context().open();
    AssignPlayersModal::instance()->get_confirm_button()->handle_event(Event::click_event(0, 0));
    AssignPlayersModal::context().close();
    pump(tavrininput::testing::key_up(SDL_SCANCODE_A)); // hides the dialog, refreshes the page
    EXPECT_FALSE(is_context_shown(AssignPlayersModal::context()));
    frame();
    ASSERT_EQ(page->get_player_cards().size(), 1u);
    EXPECT_TRUE(page->get_player_cards()[0]->get_edit_profile_button()->is_enabled());

    // Everyone assigned: the dialog opens without a capture.
    click(page->get_assign_players_button());
    EXPECT_FALSE(tavrininput::is_player_assignment_active());
    EXPECT_TRUE(is_context_shown(AssignPlayersModal::context()));
    // Takes down the dialog that the second click opened, since no confirm follows in this part.
    hide_player_assignment();
    EXPECT_TRUE(message_boxes().empty());
}

// --- Leaving the tabs ---

namespace fs = std::filesystem;

// Runs the real settings modal with its Controls, Sound and Mods tabs, where ControlsPageTest runs
// a bare page. Its tests cover what depends on the modal: saving on leaving a tab, the prompt bar,
// scrolling and the layout of the frame.
class SettingsTabs : public tavrinui::testing::UiStateTest {
protected:
    void SetUp() override {
        reset_input();
        tavrininput::create_sp_profiles();
        // The tab registration has to be in place before the base SetUp, and the profiles that the
        // Controls tab shows are created before that.
        register_settings = [] {
            config::create_controls_tab("Controls");
            config::create_sound_tab("Sound");
            config::create_mods_tab("Mods");
        };
        UiStateTest::SetUp();
        draw_frame();
    }
    void TearDown() override {
        UiStateTest::TearDown();
        reset_input();
    }
    static fs::path file(const char* name) { return tavrin::get_config_path() / name; }
    // Draws two frames so that a tab that was just selected has its page, then returns the first
    // child of the modal's body, or nullptr when the body is empty.
    Element* page_of_active_tab() {
        draw_frame();
        draw_frame();
        const auto& children = config::get_config_modal()->get_body()->get_children();
        return children.empty() ? nullptr : children.front();
    }
    static std::string rml(Element* element) {
        std::lock_guard lock(ui_state_mutex);
        return element->get_base()->GetInnerRML();
    }
    tavrininput::testing::SdlSession sdl;
    tavrininput::testing::RecordingServices services;
};

TEST_F(SettingsTabs, LeavingControlsOrSoundWritesTheirFilesEachTime) {
    EXPECT_EQ(config::get_main_volume(), 100.0); // a fresh install
    config::select_tab("controls");
    config::open_modal();
    Element* page = page_of_active_tab();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->get_type_name(), "ConfigPageControls");

    // Switching tabs, with no change made.
    fs::remove(file("controls.json"));
    config::select_tab("sound");
    // Checked before any frame is drawn, so the write has to happen within select_tab itself.
    EXPECT_TRUE(fs::is_regular_file(file("controls.json")));
    EXPECT_NE(page_of_active_tab(), nullptr);

    // The volume follows the slider before the tab is left; leaving writes "sound.json".
    fs::remove(file("sound.json"));
    config::set_value("sound", "main_volume", 40.0);
    EXPECT_EQ(config::get_main_volume(), 40.0);
    EXPECT_EQ(config::get_sound_config_number("main_volume"), 40.0);
    // An unknown option id ends in an exception and does not yield a default number.
    EXPECT_THROW(config::get_sound_config_number("nothing"), std::bad_variant_access);
    update_game_mod_id("settings"); // the mods page lists the mods of the current game
    config::select_tab("mods");
    EXPECT_TRUE(fs::is_regular_file(file("sound.json")));

    Element* mods = page_of_active_tab();
    ASSERT_NE(mods, nullptr);
    EXPECT_EQ(mods->get_type_name(), "ModMenu");
    update_game_mod_id("");

    // Closing the modal on the Controls tab.
    config::select_tab("controls");
    // Called only for the frames it draws, so that the controls page is up before the modal
    // closes.
    page_of_active_tab();
    fs::remove(file("controls.json"));
    config::close_modal();
    draw_frame();
    EXPECT_TRUE(fs::is_regular_file(file("controls.json")));
    EXPECT_FALSE(is_prompt_open());
    EXPECT_TRUE(message_boxes().empty());
}

// The glyphs of the prompt bar's group for one label ("Close:"), in order.
std::vector<std::string> prompt_glyphs(Modal* modal, const std::string& label) {
    std::lock_guard lock(ui_state_mutex);
    std::vector<std::string> out;
    for (Element* group : modal->get_prompt_bar()->get_children()) {
        const auto& parts = group->get_children();
        // The first child of a group is its label and the rest are glyphs. Groups with another
        // label or no children are skipped, and a label that is not found gives an empty list.
        if (parts.empty() || parts.front()->get_base()->GetInnerRML() != label) continue;
        for (size_t i = 1; i < parts.size(); ++i)
            out.push_back(parts[i]->get_base()->GetInnerRML());
    }
    return out;
}

// Shows that the prompt bar reads its glyphs from the bindings of the shown profile, and that a
// capture on the page reaches the bar with the next frame.
TEST_F(SettingsTabs, BindingAMenuInputRefreshesThePromptBar) {
    tavrininput::set_single_player_mode(true);
    tavrininput::testing::VirtualController pad;
    set_controller_input_active(true); // the prompts show the controller profile
    config::select_tab("controls");
    config::open_modal();
    auto* page = dynamic_cast<ConfigPageControls*>(page_of_active_tab());
    ASSERT_NE(page, nullptr);
    Modal* modal = config::get_config_modal();
    const int controller = tavrininput::get_sp_controller_profile_index();
    ASSERT_EQ(modal->get_shown_profile(), controller);
    // The glyph of slot 0. Before the capture it is the only one in the Close group, so slot 1
    // adds no glyph yet.
    const std::string start = tavrininput::get_input_field_glyph(
        tavrininput::load_input_binding(controller, GameInput::TOGGLE_MENU, 0));
    const std::string y =
        tavrininput::get_input_field_glyph({InputType::ControllerDigital, SDL_CONTROLLER_BUTTON_Y});
    EXPECT_EQ(prompt_glyphs(modal, "Close:"), std::vector<std::string>{start});

    // The menu toggle's second binding, captured from the pad's Y button.
    GameInputRow* row = page->get_input_rows()[static_cast<size_t>(GameInput::TOGGLE_MENU)];
    BindingButton* button = row->get_binding_buttons()[1];
    const ContextId context = modal->get_context();
    context.open();
    button->handle_event(Event::click_event(0, 0));
    context.close();
    ASSERT_TRUE(tavrininput::is_scanning_input());
    // The event carries the virtual pad's instance id, so it arrives as a press on that
    // controller. It is a named variable because the handler takes a pointer.
    SDL_Event press = tavrininput::testing::button_down(pad.instance_id(), SDL_CONTROLLER_BUTTON_Y);
    tavrininput::handle_sdl_event(nullptr, &press);
    EXPECT_EQ(tavrininput::get_input_binding(controller, GameInput::TOGGLE_MENU, 1),
              (InputField{InputType::ControllerDigital, SDL_CONTROLLER_BUTTON_Y}));
    EXPECT_EQ(prompt_glyphs(modal, "Close:"), std::vector<std::string>{start}); // not before the frame
    draw_frame();
    // The glyphs follow the order of the slots: the old binding first, then the captured Y button.
    EXPECT_EQ(prompt_glyphs(modal, "Close:"), (std::vector<std::string>{start, y}));
    EXPECT_EQ(button->get_glyph(), y);
    EXPECT_FALSE(button->is_recording());
}

TEST_F(SettingsTabs, TheVolumeSliderDrivesTheVolumeBeforeTheTabIsLeft) {
    EXPECT_EQ(config::get_main_volume(), 100.0);
    config::select_tab("sound");
    config::open_modal();
    auto* page = dynamic_cast<ConfigPageOptionsMenu*>(page_of_active_tab());
    ASSERT_NE(page, nullptr);
    auto* option = dynamic_cast<ConfigOptionNumber*>(page->find_option_element("main_volume"));
    ASSERT_NE(option, nullptr);
    Slider* slider = option->get_slider();
    EXPECT_EQ(slider->get_value(), 100.0);
    EXPECT_EQ(slider->get_slider_type(), SliderType::Percent);

    // Three steps to the left, as the left key or the d-pad moves a focused slider.
    const ContextId context = config::get_config_modal()->get_context();
    context.open();
    for (int i = 0; i < 3; ++i)
        slider->handle_event(Event::navigate_event(NavDirection::Left));
    context.close();
    // The size of a step is not assumed. The value is read back from the slider and each other
    // holder of the volume is compared with it, before any frame is drawn.
    const double moved = slider->get_value();
    EXPECT_LT(moved, 100.0);
    EXPECT_EQ(config::get_main_volume(), moved);
    EXPECT_EQ(config::get_sound_config_number("main_volume"), moved);
    EXPECT_EQ(vireomodern::audio::get_main_volume(), moved); // the audio thread's mirror
    EXPECT_EQ(std::get<double>(config::get_sound_config().get_option_value("main_volume")), moved);

    fs::remove(file("sound.json"));
    config::close_modal();
    draw_frame();
    ASSERT_TRUE(fs::is_regular_file(file("sound.json")));
    EXPECT_EQ(config::get_main_volume(), moved);
}

TEST_F(SettingsTabs, FocusingARowBelowTheFoldScrollsItIntoViewAndItStays) {
    tavrininput::set_single_player_mode(true);
    config::select_tab("controls");
    config::open_modal();
    auto* page = dynamic_cast<ConfigPageControls*>(page_of_active_tab());
    ASSERT_NE(page, nullptr);
    GameInputRow* row = page->get_input_rows()[static_cast<size_t>(GameInput::ACCEPT_MENU)];
    const ContextId context = config::get_config_modal()->get_context();
    context.open();
    row->get_binding_buttons()[0]->focus();
    context.close();
    // Frames lay the page out again (the focused button pulses): the row stays in view.
    for (int i = 0; i < 3; ++i)
        draw_frame();
    std::lock_guard lock(ui_state_mutex);
    // The scrolling element is two levels above the row: the row's parent is its group, and the
    // group's parent scrolls.
    Rml::Element* scroll = row->get_base()->GetParentNode()->GetParentNode();
    // Without content taller than the view there would be nothing to scroll, and the checks below
    // would pass without showing anything.
    ASSERT_GT(scroll->GetScrollHeight(), scroll->GetClientHeight());
    EXPECT_GT(scroll->GetScrollTop(), 0.f);
    const float view_top = scroll->GetAbsoluteTop();
    const float row_top = row->get_base()->GetAbsoluteTop();
    // The row must be visible in full: its top not above the view's top, and its bottom not below
    // the view's bottom.
    EXPECT_GE(row_top, view_top);
    EXPECT_LE(row_top + row->get_base()->GetOffsetHeight(), view_top + scroll->GetClientHeight());
}

TEST_F(SettingsTabs, TheTabBarKeepsItsHeightOnEveryTabAndThePageStaysInTheFrame) {
    // A new user's Controls tab holds the long binding list, which scrolls inside the page: the
    // tab bar above it keeps the height it has on the short tabs, with the active tab's bar in it,
    // and the page (its footer included) ends inside the modal's frame.
    tavrininput::set_single_player_mode(true);
    config::open_modal();
    auto* modal = dynamic_cast<TabbedModal*>(config::get_config_modal());
    ASSERT_NE(modal, nullptr);
    // A negative value means that nothing has been measured yet. The general tab comes first and
    // sets the height that the later tabs are compared with.
    float general_bar = -1.f;
    for (const char* tab : {"general", "controls", "sound"}) {
        SCOPED_TRACE(tab);
        config::select_tab(tab);
        Element* page = page_of_active_tab();
        ASSERT_NE(page, nullptr);
        // The lock covers one pass of the loop. It is taken after the frames are drawn and
        // released before the next tab is selected.
        std::lock_guard lock(ui_state_mutex);
        const auto bottom = [](Rml::Element* e) { return e->GetAbsoluteTop() + e->GetOffsetHeight(); };
        Rml::Element* bar = modal->get_header()->get_base();
        if (general_bar < 0) general_bar = bar->GetOffsetHeight();
        EXPECT_NEAR(bar->GetOffsetHeight(), general_bar, 0.01);
        Tab* active = modal->get_tab_set()->get_tabs().at(static_cast<size_t>(modal->get_active_tab()));
        EXPECT_LE(bottom(active->get_base()), bottom(bar) + 0.01f);
        EXPECT_LE(bottom(active->get_indicator()->get_base()), bottom(bar) + 0.01f);
        Rml::Element* frame = modal->get_frame()->get_base();
        EXPECT_GE(page->get_base()->GetAbsoluteTop(), bottom(bar) - 0.01f);
        EXPECT_LE(bottom(page->get_base()), bottom(frame) + 0.01f);
    }
}

// In a window too narrow for every tab the tabs are cut at the header's buttons: the exit and
// close buttons stay inside the modal's frame.
class NarrowSettingsTabs : public SettingsTabs {
protected:
    void SetUp() override {
        // The window size has to be set before the base SetUp runs.
        width = 700;
        height = 900;
        SettingsTabs::SetUp();
    }
};

TEST_F(NarrowSettingsTabs, TheHeaderButtonsStayInTheFrame) {
    config::open_modal();
    auto* modal = dynamic_cast<TabbedModal*>(config::get_config_modal());
    ASSERT_NE(modal, nullptr);
    ASSERT_NE(page_of_active_tab(), nullptr);
    std::lock_guard lock(ui_state_mutex);
    Rml::Element* frame = modal->get_frame()->get_base();
    Rml::Element* tabs = modal->get_tab_set()->get_base();
    const auto right = [](Rml::Element* e) { return e->GetAbsoluteLeft() + e->GetOffsetWidth(); };
    // The window is narrow enough that the tabs alone would reach past the frame.
    ASSERT_GT(right(tabs), right(frame));
    Rml::Element* buttons = modal->get_header()->right->get_base();
    // The loop below would check nothing if the header had no buttons.
    ASSERT_GT(buttons->GetNumChildren(), 0);
    for (int i = 0; i < buttons->GetNumChildren(); ++i) {
        SCOPED_TRACE(i);
        Rml::Element* button = buttons->GetChild(i);
        EXPECT_GE(button->GetAbsoluteLeft(), frame->GetAbsoluteLeft());
        EXPECT_LE(right(button), right(frame) + 0.01f);
    }
}

TEST_F(SettingsTabs, AControlsFileThatCannotBeWrittenIsReported) {
    config::select_tab("controls");
    config::open_modal();
    ASSERT_NE(page_of_active_tab(), nullptr);
    const int keyboard = tavrininput::get_sp_keyboard_profile_index();
    // A binding that differs from what was saved, so the last check can tell that the failed write
    // did not roll it back.
    tavrininput::set_input_binding(keyboard, GameInput::A, 0, {InputType::Keyboard, SDL_SCANCODE_J});
    fs::remove(file("controls.json"));
    fs::create_directory(file("controls.json")); // the file cannot be replaced
    config::select_tab("sound");
    draw_frame();
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(rml(prompt_testing::header()), "Settings Not Saved");
    // The prompt's body is RML, so the quotes around the path appear as entities. The message
    // function checked next returns the same sentence with plain quotes.
    EXPECT_EQ(rml(prompt_testing::body()),
              "Could not write &quot;" + file("controls.json").string() +
                  "&quot;. The bindings stay in effect until the program closes.");
    EXPECT_EQ(config::controls_save_failure_message(file("controls.json")),
              "Could not write \"" + file("controls.json").string() +
                  "\". The bindings stay in effect until the program closes.");
    // The binding stays in effect for this run.
    EXPECT_EQ(tavrininput::get_input_binding(keyboard, GameInput::A, 0),
              (InputField{InputType::Keyboard, SDL_SCANCODE_J}));
}

TEST(SoundConfig, GettersBeforeCreationFail) {
    config::reset_for_tests();
    // The unary plus turns each lambda into a plain function pointer. That gives both the same
    // type, which the braced list needs.
    for (auto get : {+[] { config::get_sound_config(); }, +[] { config::get_main_volume(); }}) {
        try {
            get();
            // Reached only when the getter returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "sound config has not been created yet. Call create_sound_tab() first.");
        }
    }
}

} // namespace
