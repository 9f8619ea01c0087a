// The player-assignment dialog and the player cards on a started UI without a device,
// driven through the real input module's assignment tables, its capture fed with
// synthetic SDL events and SDL virtual game controllers.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/game_input_row.hpp"
#include "tavrinui/player_assignment.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"
#include "vireomodern/timers.hpp"
#include "virtual_controllers.hpp"

namespace {

using namespace tavrinui;
using PropertyId = Rml::PropertyId;
using tavrininput::InputDevice;
using tavrininput::testing::button_down;
using tavrininput::testing::key_down;
using TC = theme::Color;

void reset_input() {
    tavrininput::testing::reset_devices();
    tavrininput::testing::reset_players();
    tavrininput::testing::reset_profiles();
}

// A recorded property of a style (what the widget code wrote), or null.
const Rml::Property* prop(const Style* style, PropertyId id) {
    const auto& properties = style->get_properties();
    const auto it = properties.find(id);
    return it == properties.end() ? nullptr : &it->second;
}

float number(const Style* style, PropertyId id) {
    const Rml::Property* p = prop(style, id);
    return p == nullptr ? NAN : p->Get<float>();
}

Rml::Colourb colour(const Style* style, PropertyId id) {
    const Rml::Property* p = prop(style, id);
    return p == nullptr ? Rml::Colourb(1, 2, 3, 4) : p->Get<Rml::Colourb>();
}

Rml::Colourb theme_colour(TC color, int alpha = -1) {
    const Color& c = theme::get_theme_color(color);
    return {c.r, c.g, c.b, static_cast<Rml::byte>(alpha < 0 ? c.a : alpha)};
}

// The scale and rotation primitives of an element's transform (1 and 0 when absent).
struct TransformValues {
    float scale_x = 1, scale_y = 1, degrees = 0;
};
TransformValues transform_of(const Style* style) {
    TransformValues out;
    const Rml::Property* p = prop(style, PropertyId::Transform);
    if (p == nullptr) return out;
    for (const Rml::TransformPrimitive& t : p->Get<Rml::TransformPtr>()->GetPrimitives()) {
        if (t.type == Rml::TransformPrimitive::SCALE2D) {
            out.scale_x = t.scale_2d.values[0];
            out.scale_y = t.scale_2d.values[1];
        } else if (t.type == Rml::TransformPrimitive::ROTATE2D) {
            out.degrees = t.rotate_2d.values[0].number;
        }
    }
    return out;
}

// Any event: the pump's assignment hook acts on a changed assignment at the next one.
SDL_Event key_up_event() {
    return tavrininput::testing::key_up(SDL_SCANCODE_A);
}

std::atomic<uint64_t> fixed_now{0};
uint64_t fixed_clock() {
    return fixed_now.load();
}

class PlayersTest : public tavrinui::testing::UiStateTest {
protected:
    void SetUp() override {
        reset_input();
        tavrininput::create_sp_profiles();
        UiStateTest::SetUp();
        draw_frame(); // the launcher comes up first, as in the program
    }
    void TearDown() override {
        UiStateTest::TearDown();
        platform::set_time_source(nullptr);
        reset_input();
    }

    static AssignPlayersModal* dialog() { return AssignPlayersModal::instance(); }
    static ContextId dialog_context() { return AssignPlayersModal::context(); }

    // Opens the dialog for n players of which `required` are needed, then draws a frame.
    void open_for(uint64_t required, uint64_t n) {
        tavrininput::set_player_counts(required, n);
        open_player_assignment();
        draw_frame();
    }
    // The dialog's focused element (opens its context for the look-up).
    Element* focused() const {
        dialog_context().open();
        Element* element = dialog_context().get_focused_element();
        dialog_context().close();
        return element;
    }
    // Delivers a click or a menu action to an element of the dialog as the document would.
    static void deliver(Element* element, const Event& event) {
        dialog_context().open();
        element->handle_event(event);
        dialog_context().close();
    }
    static std::string inner(const Element* element) { return element->get_base()->GetInnerRML(); }

    tavrininput::testing::SdlSession sdl;
};

// --- Layout of the cards ---

struct CardLayoutCase {
    int players;
    int rows;
    int fillers; // in the last row
};

TEST_F(PlayersTest, CardRowsFillersPaddingAndScrollingFollowThePlayerCount) {
    const float border = theme::border::width;
    const CardLayoutCase cases[] = {{0, 0, 0},  {1, 1, 0},  {4, 1, 0},  {5, 2, 3},   {6, 2, 2},
                                    {12, 3, 0}, {13, 4, 3}, {16, 4, 0}, {128, 32, 0}};
    for (const CardLayoutCase& c : cases) {
        SCOPED_TRACE("players " + std::to_string(c.players));
        open_for(1, static_cast<uint64_t>(c.players));
        AssignPlayersModal* modal = dialog();
        ASSERT_NE(modal, nullptr);
        Element* container = modal->get_cards_container();
        const auto& rows = container->get_children();
        ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows));
        ASSERT_EQ(modal->get_cards().size(), static_cast<size_t>(c.players));

        const bool scrolling = c.players >= 13;
        EXPECT_EQ(number(container, PropertyId::MaxHeight), scrolling ? 528.f : 1080.f);
        EXPECT_EQ(number(container, PropertyId::BorderTopWidth), scrolling ? border : 0.f);
        EXPECT_EQ(number(container, PropertyId::BorderBottomWidth), scrolling ? border : 0.f);
        EXPECT_EQ(number(container, PropertyId::PaddingTop), scrolling ? 20.f : 0.f);
        EXPECT_EQ(colour(container, PropertyId::BorderTopColor),
                  theme_colour(scrolling ? TC::Border : TC::Transparent));

        int card_index = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r]->get_debug_name(), "PlayerCardRowWrapper" + std::to_string(r));
            EXPECT_EQ(rows[r]->get_nav_type(), NavigationType::Horizontal);
            int fillers = 0;
            for (Element* child : rows[r]->get_children()) {
                if (child->get_type_name() != "PlayerCard") {
                    ++fillers;
                    EXPECT_EQ(number(child, PropertyId::Width), 128.f);
                    continue;
                }
                const int i = card_index++;
                EXPECT_EQ(static_cast<PlayerCard*>(child)->get_player(), i);
                if (scrolling) {
                    EXPECT_EQ(number(child, PropertyId::MarginTop), -20.f);
                    EXPECT_EQ(number(child, PropertyId::PaddingTop), 20.f);
                    EXPECT_EQ(number(child, PropertyId::PaddingBottom), 20.f);
                } else {
                    // Only a card with another card below it is padded.
                    EXPECT_EQ(std::isnan(number(child, PropertyId::PaddingBottom)), i + 4 >= c.players) << i;
                }
            }
            EXPECT_EQ(fillers, r + 1 == rows.size() ? c.fillers : 0);
        }
        EXPECT_EQ(card_index, c.players);
        draw_frame(); // the Update runs over the cards
        hide_player_assignment();
    }
    EXPECT_TRUE(message_boxes().empty());
}

// --- The footer over the capture's phases ---

TEST_F(PlayersTest, FooterFollowsTheCapturePhase) {
    tavrininput::testing::VirtualController pad;
    tavrininput::add_controller(pad.instance_id(), pad.controller());

    enum Phase { Waiting, Full, AllAssigned, Escaped };
    struct Case {
        Phase phase;
        bool keep_shown, keep_enabled, retry_enabled, confirm_shown, confirm_enabled;
        const char* retry_text;
        const char* focus; // debug name of the focused element ("" for the sink)
    };
    const Case cases[] = {
        {Waiting, false, false, false, true, false, "Retry", ""},
        {Full, false, false, true, true, true, "Retry", nullptr},
        {AllAssigned, true, true, true, false, false, "Reassign", "KeepPlayersButton"},
        {Escaped, true, true, true, false, false, "Reassign", "KeepPlayersButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        reset_input();
        tavrininput::create_sp_profiles();
        tavrininput::add_controller(pad.instance_id(), pad.controller());
        tavrininput::set_player_counts(2, 2);
        if (c.phase == AllAssigned) {
            tavrininput::start_player_assignment();
            tavrininput::assign_keyboard_player();
            tavrininput::assign_keyboard_player();
            tavrininput::commit_player_assignment();
            tavrininput::handle_player_assignment_event(key_up_event()); // consumes the changed flag
        } else {
            tavrininput::start_player_assignment();
        }
        open_player_assignment();
        draw_frame();
        if (c.phase == Full) {
            tavrininput::handle_player_assignment_event(key_down(SDL_SCANCODE_A));
            tavrininput::handle_player_assignment_event(button_down(pad.instance_id(), 0));
            ASSERT_TRUE(tavrininput::is_temporary_assignment_full());
            draw_frame();
        } else if (c.phase == Escaped) {
            tavrininput::handle_player_assignment_event(key_down(SDL_SCANCODE_A)); // one of two joined
            tavrininput::handle_player_assignment_event(key_down(SDL_SCANCODE_ESCAPE));
            ASSERT_FALSE(tavrininput::is_player_assignment_active());
            draw_frame();
            draw_frame();
        }
        AssignPlayersModal* modal = dialog();
        EXPECT_EQ(modal->get_keep_button()->get_display() != Display::None, c.keep_shown);
        EXPECT_EQ(modal->get_keep_button()->is_enabled(), c.keep_enabled);
        EXPECT_EQ(modal->get_retry_button()->is_enabled(), c.retry_enabled);
        EXPECT_EQ(inner(modal->get_retry_button()->get_label()), c.retry_text);
        EXPECT_EQ(modal->get_confirm_button()->get_display() != Display::None, c.confirm_shown);
        EXPECT_EQ(modal->get_confirm_button()->is_enabled(), c.confirm_enabled);
        if (c.focus != nullptr) {
            Element* f = focused();
            ASSERT_NE(f, nullptr);
            if (*c.focus == '\0')
                EXPECT_EQ(f, modal->get_focus_sink());
            else
                EXPECT_EQ(f->get_debug_name(), c.focus);
        }
        if (c.phase == Escaped) {
            // Keeping after Escape leaves the committed table as it was and closes the dialog.
            deliver(modal->get_keep_button(), Event::click_event(0, 0));
            tavrininput::handle_player_assignment_event(key_up_event());
            EXPECT_FALSE(is_context_shown(dialog_context()));
            EXPECT_FALSE(tavrininput::is_player_assigned(0, false));
        } else {
            hide_player_assignment();
        }
        EXPECT_FALSE(modal->is_open());
    }
    EXPECT_TRUE(message_boxes().empty());
}

// --- One round end to end ---

TEST_F(PlayersTest, ARoundWithTheKeyboardThePillAndConfirm) {
    tavrininput::set_player_counts(2, 3);
    tavrininput::start_player_assignment();
    open_player_assignment();
    draw_frame();
    ASSERT_TRUE(is_context_shown(dialog_context()));
    AssignPlayersModal* modal = dialog();
    const auto& cards = modal->get_cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->get_add_keyboard_pill(), nullptr);

    // Back while the capture waits does nothing.
    deliver(modal, Event::menu_action_event(MenuAction::Back));
    EXPECT_EQ(focused(), modal->get_focus_sink());
    EXPECT_TRUE(tavrininput::is_player_assignment_active());

    // The keyboard joins as player 1; the next card, being assigned, offers the pill.
    tavrininput::handle_player_assignment_event(key_down(SDL_SCANCODE_A));
    draw_frame();
    EXPECT_EQ(cards[0]->get_icon_state(), PlayerCard::Keyboard);
    EXPECT_EQ(cards[1]->get_icon_state(), PlayerCard::BeingAssigned);
    EXPECT_EQ(cards[0]->get_add_keyboard_pill(), nullptr);
    PillButton* pill = cards[1]->get_add_keyboard_pill();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->get_debug_name(), "AddMultiplayerPill");
    EXPECT_EQ(cards[2]->get_add_keyboard_pill(), nullptr);

    // A second keyboard player through the pill; the pill leaves the filled card.
    deliver(pill, Event::click_event(0, 0));
    EXPECT_TRUE(tavrininput::is_player_assigned(1, true));
    draw_frame();
    EXPECT_EQ(cards[1]->get_add_keyboard_pill(), nullptr);
    EXPECT_EQ(cards[1]->get_icon_state(), PlayerCard::Keyboard);
    EXPECT_TRUE(modal->get_confirm_button()->is_enabled());

    deliver(modal->get_confirm_button(), Event::click_event(0, 0));
    EXPECT_FALSE(tavrininput::is_player_assignment_active());
    ASSERT_TRUE(tavrininput::is_player_assigned(1, false));
    EXPECT_EQ(tavrininput::get_player_input_device(0, false), InputDevice::Keyboard);
    EXPECT_EQ(tavrininput::get_input_profile_for_player(1, InputDevice::Keyboard),
              tavrininput::get_mp_keyboard_profile_index(1));
    draw_frame(); // the dialog does not rearrange itself while it waits to be hidden
    EXPECT_NE(modal->get_confirm_button()->get_display(), Display::None);

    // The pump's next event hides the dialog.
    tavrininput::handle_player_assignment_event(key_up_event());
    EXPECT_FALSE(is_context_shown(dialog_context()));
    EXPECT_FALSE(modal->is_open());
    EXPECT_EQ(modal->get_display(), Display::None);

    // Opened again with every player assigned: Keep, and Back on it ends the round.
    open_player_assignment();
    draw_frame();
    EXPECT_FALSE(tavrininput::is_player_assignment_active());
    EXPECT_EQ(focused(), modal->get_keep_button());
    deliver(modal, Event::menu_action_event(MenuAction::Back));
    tavrininput::handle_player_assignment_event(key_up_event());
    EXPECT_FALSE(is_context_shown(dialog_context()));
    EXPECT_TRUE(tavrininput::is_player_assigned(1, false)); // kept

    // "Reassign" starts a new capture with the capture's footer.
    open_player_assignment();
    draw_frame();
    deliver(modal->get_retry_button(), Event::click_event(0, 0));
    EXPECT_TRUE(tavrininput::is_waiting_for_player_assignment());
    draw_frame();
    EXPECT_EQ(modal->get_keep_button()->get_display(), Display::None);
    EXPECT_EQ(inner(modal->get_retry_button()->get_label()), "Retry");
    EXPECT_EQ(focused(), modal->get_focus_sink());
    hide_player_assignment();
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(PlayersTest, BackFocusesKeepBeforeEndingTheRound) {
    tavrininput::set_player_counts(1, 1);
    tavrininput::start_player_assignment();
    tavrininput::assign_keyboard_player();
    tavrininput::commit_player_assignment();
    tavrininput::handle_player_assignment_event(key_up_event());
    open_player_assignment();
    draw_frame();
    AssignPlayersModal* modal = dialog();
    modal->get_retry_button()->get_base()->Focus();
    deliver(modal, Event::menu_action_event(MenuAction::Back));
    EXPECT_EQ(focused(), modal->get_keep_button());
    EXPECT_TRUE(is_context_shown(dialog_context()));
    deliver(modal, Event::menu_action_event(MenuAction::Accept)); // other actions: nothing
    tavrininput::handle_player_assignment_event(key_up_event());
    EXPECT_TRUE(is_context_shown(dialog_context()));
    deliver(modal, Event::menu_action_event(MenuAction::Back));
    tavrininput::handle_player_assignment_event(key_up_event());
    EXPECT_FALSE(is_context_shown(dialog_context()));
}

// --- Cards: icon states and the animation values ---

TEST_F(PlayersTest, IconStateFollowsTheTableEachCardReads) {
    tavrininput::testing::VirtualController pad;
    tavrininput::add_controller(pad.instance_id(), pad.controller());
    tavrininput::set_player_counts(3, 3);
    // Committed: player 0 on the controller, player 1 on the keyboard, player 2 none.
    tavrininput::start_player_assignment();
    tavrininput::handle_player_assignment_event(button_down(pad.instance_id(), 0));
    tavrininput::assign_keyboard_player();
    tavrininput::commit_player_assignment();
    tavrininput::handle_player_assignment_event(key_up_event());
    ASSERT_EQ(tavrininput::get_player_input_device(0, false), InputDevice::Controller);

    const ContextId page = create_context();
    page.open();
    std::vector<PlayerCard*> small, full;
    for (int i = 0; i < 3; ++i) {
        small.push_back(page.create_element<PlayerCard>(page.get_root_element(), i, true));
        full.push_back(page.create_element<PlayerCard>(page.get_root_element(), i, false));
    }
    struct Case {
        const char* phase;
        int32_t small_states[3];
        int32_t full_states[3];
    };
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.phase);
        for (int i = 0; i < 3; ++i) {
            small[i]->update_icon();
            full[i]->update_icon();
            EXPECT_EQ(small[i]->get_icon_state(), c.small_states[i]) << i;
            EXPECT_EQ(full[i]->get_icon_state(), c.full_states[i]) << i;
        }
    };
    // No capture: both read the committed table; a small card of an unassigned player waits.
    check({"committed", {2, 1, 3}, {2, 1, 0}});
    // A capture with the keyboard in slot 0: small cards read the capture's table.
    tavrininput::start_player_assignment();
    tavrininput::handle_player_assignment_event(key_down(SDL_SCANCODE_A));
    check({"capture", {1, 4, 3}, {2, 1, 0}});

    const char* sources[] = {"", "icons/Keyboard.svg", "icons/Cont.svg", "icons/RecordBorder.svg",
                             "icons/RecordSpinner.svg"};
    for (PlayerCard* card : small) {
        EXPECT_EQ(card->get_icon_source(), sources[card->get_icon_state()]);
        EXPECT_EQ(card->get_icon()->get_display(), Display::Block);
        EXPECT_EQ(card->get_icon()->get_base()->GetAttribute<Rml::String>("src", ""),
                  card->get_icon_source());
    }
    EXPECT_EQ(full[2]->get_icon()->get_display(), Display::None);
    // Sizes: 128 dp cards with 64 dp icons in the dialog, 256 and 128 on the page.
    EXPECT_EQ(number(small[0], PropertyId::Width), 128.f);
    EXPECT_EQ(number(small[0]->get_icon(), PropertyId::Width), 64.f);
    EXPECT_EQ(number(full[0], PropertyId::Width), 256.f);
    EXPECT_EQ(number(full[0]->get_icon(), PropertyId::Width), 128.f);
    EXPECT_EQ(number(full[0], PropertyId::PaddingTop), 64.f);
    // A player without a device: selector and "Edit Profile" disabled, keyboard profiles offered.
    EXPECT_FALSE(full[2]->get_profile_select()->is_enabled());
    EXPECT_FALSE(full[2]->get_edit_profile_button()->is_enabled());
    EXPECT_TRUE(full[0]->get_edit_profile_button()->is_enabled());
    const auto& options = full[2]->get_profile_select()->get_option_elements();
    ASSERT_GE(options.size(), 2u);
    EXPECT_EQ(options[0]->get_option().value, std::to_string(tavrininput::get_mp_keyboard_profile_index(2)));
    EXPECT_EQ(options[1]->get_option().value, std::to_string(tavrininput::get_sp_keyboard_profile_index()));
    page.close();
    page.destroy();
    tavrininput::end_player_assignment();
}

TEST_F(PlayersTest, ProfileSelectionParsesTheValueAndIgnoresGarbage) {
    tavrininput::set_player_counts(1, 1);
    tavrininput::start_player_assignment();
    tavrininput::assign_keyboard_player();
    tavrininput::commit_player_assignment();
    const ContextId page = create_context();
    page.open();
    PlayerCard* card = page.create_element<PlayerCard>(page.get_root_element(), 0, false);
    std::vector<std::pair<int, int>> changes;
    card->on_profile_changed = [&](int player, int profile) { changes.emplace_back(player, profile); };
    int edits = -1;
    card->on_edit_profile = [&](int player) { edits = player; };
    // The selector reports the chosen option's value; the card hands on its number.
    Select* select = card->get_profile_select();
    const auto& options = select->get_option_elements();
    ASSERT_GE(options.size(), 2u);
    const std::string chosen = options[1]->get_option().value;
    select->handle_event(Event::text_event(chosen));
    select->handle_event(Event::text_event("not an option"));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(0, std::stoi(chosen)));
    struct ParseCase {
        const char* text;
        int value; // -1: rejected
    };
    for (const ParseCase& c :
         {ParseCase{"7", 7}, ParseCase{"0", 0}, ParseCase{"x1", -1}, ParseCase{"", -1},
          ParseCase{"12abc", -1}, ParseCase{" 3", -1}, ParseCase{"99999999999999999999", -1}}) {
        const std::optional<int> parsed = parse_profile_value(c.text);
        EXPECT_EQ(parsed.value_or(-1), c.value) << c.text;
    }
    card->get_edit_profile_button()->handle_event(Event::click_event(0, 0));
    EXPECT_EQ(edits, 0);
    page.close();
    page.destroy();
}

TEST_F(PlayersTest, AnimationValuesAtFixedTimes) {
    struct PopCase {
        uint64_t age_ms;
        float scale;
        int alpha;
    };
    for (const PopCase& c : {PopCase{0, 1.0f, 200}, PopCase{100, 1.09f, 233}, PopCase{300, 1.0f, 200}}) {
        const CardPop pop = assigned_icon_pop(c.age_ms);
        EXPECT_NEAR(pop.scale, c.scale, 1e-5) << c.age_ms;
        EXPECT_EQ(pop.alpha, c.alpha) << c.age_ms;
    }
    EXPECT_FLOAT_EQ(spinner_angle(0), 0.0f);
    EXPECT_FLOAT_EQ(spinner_angle(500), 90.0f);
    EXPECT_FLOAT_EQ(spinner_angle(1500), 270.0f);
    EXPECT_FLOAT_EQ(spinner_angle(2000), 0.0f);
    EXPECT_FLOAT_EQ(spinner_angle(86'400'000ull * 30 + 250), 45.0f); // a month in: still in range
    EXPECT_FLOAT_EQ(recording_dot_scale(0), 0.85f);
    EXPECT_NEAR(recording_dot_scale(375), 0.925f, 1e-5);
    EXPECT_NEAR(recording_dot_scale(1125), 0.775f, 1e-5);
    EXPECT_NEAR(recording_dot_scale(1500 * 1000000ull + 375), 0.925f, 1e-5);

    // The same values reach the elements through the UI clock.
    platform::set_time_source(fixed_clock);
    fixed_now = 500'000'000ull;
    tavrininput::set_player_counts(2, 2);
    tavrininput::start_player_assignment();
    tavrininput::assign_keyboard_player();
    open_player_assignment();
    draw_frame();
    const auto& cards = dialog()->get_cards();
    ASSERT_EQ(cards.size(), 2u);
    const TransformValues spinner = transform_of(cards[1]->get_icon());
    EXPECT_FLOAT_EQ(spinner.degrees, 90.0f);
    EXPECT_FLOAT_EQ(spinner.scale_x, 1.1f);
    EXPECT_EQ(colour(cards[1]->get_box(), PropertyId::BackgroundColor), theme_colour(TC::PrimaryL, 51));
    // The joined player's pop, 300 ms after the press: settled.
    tavrininput::get_player_assignment(0, true)->last_press_time.store(vireomodern::time_since_start() -
                                                                       300'000'000ull);
    draw_frame();
    EXPECT_FLOAT_EQ(transform_of(cards[0]->get_icon()).scale_x, 1.0f);
    EXPECT_EQ(colour(cards[0]->get_icon(), PropertyId::Color), theme_colour(TC::Text, 200));
    EXPECT_EQ(colour(cards[0]->get_box(), PropertyId::BackgroundColor), theme_colour(TC::PrimaryA20));
    // 100 ms after a press (plus the little time the frame takes): popped.
    tavrininput::get_player_assignment(0, true)->last_press_time.store(vireomodern::time_since_start() -
                                                                       100'000'000ull);
    draw_frame();
    const float scale = transform_of(cards[0]->get_icon()).scale_x;
    EXPECT_GT(scale, 1.0f);
    EXPECT_LE(scale, 1.09f);
    hide_player_assignment();
    tavrininput::end_player_assignment();
}

// --- Hiding ---

TEST_F(PlayersTest, HidingWhenNotShownOrBeforeTheDialogExistsIsQuiet) {
    // Made at UI start, hidden, listening to menu actions only.
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->get_debug_name(), "AssignPlayersModal");
    EXPECT_EQ(dialog()->get_display(), Display::None);
    EXPECT_EQ(dialog()->get_events_enabled(), events(EventType::MenuAction));
    EXPECT_FALSE(dialog()->is_open());
    hide_player_assignment(); // exists, not shown
    EXPECT_FALSE(is_context_shown(dialog_context()));
    open_for(1, 2);
    hide_player_assignment();
    hide_player_assignment();
    deinit_hook();
    EXPECT_EQ(AssignPlayersModal::instance(), nullptr);
    hide_player_assignment(); // no dialog
    open_player_assignment();
    EXPECT_TRUE(message_boxes().empty());
}

// The pump's thread hides the dialog while the UI thread keeps opening it and running its
// frames' Updates. A deadlock trips the watchdog instead of hanging the run.
TEST_F(PlayersTest, HidingFromThePumpThreadWhileTheUiThreadOpens) {
    tavrininput::set_player_counts(4, 4);
    tavrininput::start_player_assignment();
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
        for (int i = 0; i < 1200 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done.load()) {
            std::fprintf(stderr, "hide/open stress: no progress for 120 s (deadlock)\n");
            std::abort();
        }
    });
    std::atomic<int> rounds{0};
    std::thread pump([&done, &rounds] {
        // Start hiding once the UI thread has run a frame, so that the two always overlap, however
        // the scheduler orders the threads on a loaded machine.
        while (rounds.load() == 0)
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
            hide_player_assignment();
        done.store(true);
    });
    while (!done.load()) {
        open_player_assignment();
        // What the draw hook does for each shown context.
        std::lock_guard lock(ui_state_mutex);
        const ContextId context = dialog_context();
        context.open();
        context.apply_queued_updates();
        context.close();
        rounds.fetch_add(1);
    }
    pump.join();
    watchdog.join();
    EXPECT_GT(rounds.load(), 0);
    hide_player_assignment();
    EXPECT_FALSE(is_context_shown(dialog_context()));
    EXPECT_TRUE(message_boxes().empty());
    tavrininput::end_player_assignment();
}

} // namespace
