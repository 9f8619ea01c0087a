// The controls page: its three views, the mapping rows' refresh and the page pointer the
// input module reaches it through.
#include "tavrinui/controls_page.hpp"

#include <map>

#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/modals.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;
using tavrininput::GameInput;
using tavrininput::InputDevice;
using tavrininput::InputField;

// The page that refresh_controls_page() reaches. The constructor sets it and the destructor clears
// it; null means that no page exists.
std::atomic<ConfigPageControls*> live_page{nullptr};

// Positions in input_groups_. The constructor must fill the groups in this order, and
// build_game_input_groups() sorts the inputs by these indices.
constexpr size_t game_group = 0;
constexpr size_t menu_group = 1;

} // namespace

// --- GameInputRowsWrapper ---

GameInputRowsWrapper::GameInputRowsWrapper(ResourceId id, Element* parent, const std::string& title,
                                           bool is_menu_group)
    : Element(id, parent, 0, "div", false), is_menu_group(is_menu_group) {
    set_display(Display::Block);
    // A group without a title is just a block around its rows, with no heading or heading margins.
    if (title.empty()) return;
    Label* label = get_current_context().create_element<Label>(this, std::string_view(title),
                                                               theme::Typography::LabelSM);
    label->set_margin_top(24, Unit::Dp);
    label->set_margin_left(20, Unit::Dp);
    label->set_margin_bottom(8, Unit::Dp);
    label->set_color(TC::PrimaryL);
}
GameInputRowsWrapper::~GameInputRowsWrapper() = default;

// --- ConfigPageControls ---

ConfigPageControls::ConfigPageControls(ResourceId id, Element* parent) : ConfigPage(id, parent, 0) {
    // The mode is read once here and selects the views. A single player goes straight to the
    // mappings, so editing_profile_ starts true. With several players the page starts on the
    // player cards and moves to the mappings when a profile is edited.
    const bool single_player = tavrininput::is_single_player_mode();
    multiplayer_ = !single_player;
    num_players_ = single_player ? 1 : tavrininput::get_num_players();
    editing_profile_ = single_player;
    input_groups_ = {GameInputGroup{"", {}}, GameInputGroup{"Menu Inputs", {}}};
    // Published before the first render. Callers that come through this pointer use update(),
    // which touches only the change counter, so they do not depend on the header, body or footer.
    live_page.store(this, std::memory_order_release);

    set_as_navigation_container(NavigationType::Vertical);
    set_debug_name("ConfigPageControls");
    render_header();
    render_body();
    render_footer();
}

ConfigPageControls::~ConfigPageControls() {
    ConfigPageControls* self = this;
    // Clears the pointer only if it still names this page. If a newer page registered before this
    // one was destroyed, the exchange fails and the newer pointer stays.
    live_page.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

ConfigPageControls* ConfigPageControls::registered() {
    return live_page.load(std::memory_order_acquire);
}

// Only counts the change; process_event() renders on the next Update event. That lets another
// thread ask for a refresh without touching elements, and lets a button or card callback ask for
// one without rebuilding the view it was called from. Relaxed order is enough, as the counter
// carries no other data.
void ConfigPageControls::update() {
    change_count_.fetch_add(1, std::memory_order_relaxed);
}

// With several players the device belongs to the selected player and can be None. A single player
// chooses it with the footer's toggle.
InputDevice ConfigPageControls::shown_device() const {
    if (multiplayer_) return tavrininput::get_player_input_device(selected_player_, false);
    return keyboard_selected_ ? InputDevice::Keyboard : InputDevice::Controller;
}

void ConfigPageControls::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    // The binding scan finishes in the input module without a callback to the page, so its end is
    // noticed by polling. The rows are then read again, and if a menu input was being bound, the
    // modal's action prompts are refreshed too, since they may name the old binding.
    if (awaiting_binding_ && !tavrininput::is_scanning_input()) {
        awaiting_binding_ = false;
        update_control_mappings();
        if (awaiting_menu_binding_) {
            if (Modal* modal = config::get_config_modal()) modal->refresh_action_prompts();
        }
    }
    // Read once, and stored as rendered before the rendering starts. If the count is 5 and the
    // last rendered one is 3, a single render covers both changes. If it rises to 6 during the
    // render, 5 is on record and the next Update event renders again.
    const int32_t count = change_count_.load(std::memory_order_relaxed);
    if (count != rendered_change_count_.load(std::memory_order_relaxed)) {
        rendered_change_count_.store(count, std::memory_order_relaxed);
        render_header();
        render_body();
        render_footer();
    }
    // Requests the next Update event, so that both the scan and the counter keep being polled.
    queue_update();
}

// Can run any number of times: the label and buttons are created when first needed and afterwards
// only shown or hidden, so they survive a change of view. The pointers stay null for a single
// player, because that path returns before creating them.
void ConfigPageControls::render_header() {
    if (!multiplayer_) {
        remove_header();
        return;
    }
    ConfigHeaderFooter* head = add_header();
    head->set_as_navigation_container(NavigationType::Horizontal);
    const ContextId context = get_current_context();
    if (editing_profile_) {
        const std::string text = "Editing: " + tavrininput::get_input_profile_name(selected_profile_);
        if (header_label_ == nullptr) {
            header_label_ = context.create_element<Label>(head->left, text, LabelStyle::Large);
        } else if (text != header_text_) {
            // The text is set again only if it changed, for instance when another profile was
            // selected.
            header_label_->set_text(text);
        }
        header_text_ = text;
        header_label_->unhide();
    } else if (header_label_ != nullptr) {
        header_label_->hide();
    }

    if (editing_profile_) {
        if (go_back_button_ == nullptr) {
            go_back_button_ =
                context.create_element<Button>(head->right, std::string("Go back"), ButtonStyle::Tertiary);
            go_back_button_->add_pressed_callback([this] {
                // Leaves the editing view. The header, body and footer follow together on the next
                // Update event, where render_body_players() uses the focus flag to return to the
                // card the user came from.
                editing_profile_ = false;
                focus_edit_button_ = true;
                update();
            });
            go_back_button_->set_as_primary_focus(true);
        }
        go_back_button_->unhide();
        if (assign_players_button_ != nullptr) assign_players_button_->hide();
    } else {
        if (assign_players_button_ == nullptr) {
            assign_players_button_ = context.create_element<Button>(
                head->right, std::string("Assign players"), ButtonStyle::Primary);
            assign_players_button_->set_debug_name("AssignPlayersButton");
            assign_players_button_->add_pressed_callback([] {
                // A new assignment starts only if some player has none; the dialog opens in either
                // case.
                if (!tavrininput::are_all_players_assigned()) tavrininput::start_player_assignment();
                open_player_assignment();
            });
            assign_players_button_->set_as_primary_focus(true);
        }
        if (go_back_button_ != nullptr) go_back_button_->hide();
        assign_players_button_->unhide();
    }
}

void ConfigPageControls::render_body() {
    if (multiplayer_ && !editing_profile_) {
        body->right->set_display(Display::None);
        // The cards view has no description panel. Null tells the row callbacks that there is
        // nothing to write to.
        description_ = nullptr;
        render_body_players();
        return;
    }
    body->right->set_display(Display::Flex);
    body->set_as_navigation_container(NavigationType::Horizontal);
    // The rows are built before the new description element. Coming from the cards, description_
    // is still null at this point, and a row callback that runs during the build returns early.
    render_control_mappings();
    body->right->clear_children();
    description_ = get_current_context().create_element<Element>(body->right, 0u, "p", true);
    description_->set_text("");
}

void ConfigPageControls::render_footer() {
    if (multiplayer_ && !editing_profile_) {
        // The button and the toggle belong to the footer, so their pointers are dropped with it.
        remove_footer();
        device_toggle_ = nullptr;
        reset_button_ = nullptr;
        return;
    }
    ConfigHeaderFooter* foot = add_footer();
    foot->set_as_navigation_container(NavigationType::Horizontal);
    const ContextId context = get_current_context();
    // Unlike the header, the footer is emptied and built anew on each render, so repeated calls do
    // not add a second toggle or button.
    foot->left->clear_children();
    device_toggle_ = nullptr;
    // Only a single player picks the device here; with several players it follows from the
    // player's assignment.
    if (!multiplayer_) {
        device_toggle_ =
            context.create_element<IconToggle>(foot->left, "icons/Cont.svg", true, "icons/Keyboard.svg");
        // Set before the callback is attached, so restoring the state does not refresh the
        // mappings.
        device_toggle_->set_checked(keyboard_selected_);
        device_toggle_->add_checked_callback([this](bool checked) {
            keyboard_selected_ = checked;
            update_control_mappings();
        });
    }
    foot->right->clear_children();
    reset_button_ =
        context.create_element<Button>(foot->right, std::string("Reset to defaults"), ButtonStyle::Warning);
    reset_button_->add_pressed_callback([this] {
        // A negative index means that no profile is selected, so there is nothing to reset.
        if (selected_profile_ < 0) return;
        tavrininput::reset_profile_bindings(selected_profile_, shown_device());
        update_control_mappings();
    });
}

void ConfigPageControls::render_body_players() {
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_max_height(100, Unit::Percent);
    Element* left = body->left;
    // The children are removed first, then the lists that pointed to them, including those of the
    // mappings view, which uses the same column.
    left->clear_children();
    player_cards_.clear();
    input_rows_.clear();
    row_wrappers_.clear();
    left->set_display(Display::Block);
    left->set_padding_top(0, Unit::Dp);
    left->set_padding_bottom(0, Unit::Dp);
    left->set_padding_right(64, Unit::Dp);
    left->set_padding_left(64, Unit::Dp);
    left->set_as_navigation_container(NavigationType::VerticalGrid);
    left->set_position(Position::Relative);
    left->set_height_auto();
    left->set_max_height(100, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);

    const ContextId context = get_current_context();
    const int n = static_cast<int>(num_players_);
    Element* row = nullptr;
    // One row for every four players. With 6 players the first row holds cards 0 to 3 and the
    // second holds cards 4 and 5 plus two fillers. With no players the loop does not run and row
    // stays null.
    for (int s = 0; s < n; s += 4) {
        row = context.create_element<Element>(left, 0u, "div", false);
        row->set_as_navigation_container(NavigationType::HorizontalGrid);
        row->set_display(Display::Flex);
        row->set_flex_direction(FlexDirection::Row);
        row->set_justify_content(JustifyContent::Center);
        row->set_align_items(AlignItems::Center);
        row->set_width(100, Unit::Percent);
        row->set_height_auto();
        row->set_gap(64, Unit::Dp);
        row->set_margin_bottom(-64, Unit::Dp);
        for (int k = 0; k < 4; ++k) {
            const int i = s + k;
            if (i >= n) {
                // With up to four players the single row ends at its last card, and the cards are
                // centred. With more, the fillers take up the free places, so the centred last row
                // keeps its cards under those of the row above.
                if (n <= 4) break;
                Element* filler = context.create_element<Element>(row, 0u, "div", false);
                filler->set_width(256, Unit::Dp);
                continue;
            }
            PlayerCard* card = context.create_element<PlayerCard>(row, i, false);
            card->on_profile_changed = [](int player, int profile) {
                // Profiles are kept per player and device, so a choice for a player without a
                // device has nowhere to go and is dropped.
                const InputDevice device = tavrininput::get_player_input_device(player, false);
                if (device != InputDevice::None)
                    tavrininput::set_input_profile_for_player(player, profile, device);
            };
            card->on_edit_profile = [this](int player) {
                // Selects the player and the profile for the mappings view, then asks for the
                // change of view. The cards are rebuilt on the next Update event and not from
                // within this card's own callback. A player without a device has no profile to
                // edit, so the view stays.
                selected_player_ = player;
                const InputDevice device = tavrininput::get_player_input_device(player, false);
                if (device == InputDevice::None) return;
                selected_profile_ = tavrininput::get_input_profile_for_player(player, device);
                editing_profile_ = true;
                focus_first_binding_ = true;
                update();
            };
            if (i == 0) card->set_as_primary_focus(true);
            player_cards_.push_back(card);
        }
    }
    // The rows are built with a bottom margin of -64 Dp, and the last one is set back to 0.
    if (row != nullptr) row->set_margin_bottom(0, Unit::Dp);

    if (focus_edit_button_) {
        // Cleared even if no card matches, so that a later render does not move the focus
        // unexpectedly.
        focus_edit_button_ = false;
        if (selected_player_ >= 0 && static_cast<size_t>(selected_player_) < player_cards_.size()) {
            PlayerCard* card = player_cards_[static_cast<size_t>(selected_player_)];
            card->request_edit_focus();
            card->queue_update();
        }
    }
}

void ConfigPageControls::render_control_mappings() {
    Element* left = body->left;
    left->clear_children();
    player_cards_.clear();
    left->set_display(Display::Block);
    left->set_padding(0, Unit::Dp);
    left->set_as_navigation_container(NavigationType::Vertical);
    left->set_position(Position::Relative);
    left->set_height(100, Unit::Percent);
    left->set_max_height(100, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);

    const ContextId context = get_current_context();
    Element* scroll = context.create_element<Element>(left, 0u, "div", false);
    scroll->set_display(Display::Block);
    scroll->set_width(100, Unit::Percent);
    scroll->set_max_height(100, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);
    scroll->set_as_navigation_container(NavigationType::VerticalGrid);
    scroll->set_padding_left(8, Unit::Dp);
    scroll->set_padding_right(8, Unit::Dp);
    scroll->set_debug_name("Mappings Scroll Container");

    input_rows_.clear();
    // Fills the groups afresh before the rows are made from them, so names, descriptions and
    // hidden inputs are current.
    build_game_input_groups();
    if (!multiplayer_) {
        selected_profile_ = keyboard_selected_ ? tavrininput::get_sp_keyboard_profile_index()
                                               : tavrininput::get_sp_controller_profile_index();
    }
    row_wrappers_.clear();
    for (size_t g = 0; g < input_groups_.size(); ++g) {
        const GameInputGroup& group = input_groups_[g];
        // An empty group gets no wrapper, so positions in row_wrappers_ need not match those in
        // input_groups_. That is why each wrapper carries its own is_menu_group flag.
        if (group.inputs.empty()) continue;
        GameInputRowsWrapper* wrapper =
            context.create_element<GameInputRowsWrapper>(scroll, group.title, g == menu_group);
        row_wrappers_.push_back(wrapper);
        for (const GameInputContext& input : group.inputs) {
            // Copied for the callback below, which looks the description up by input and so keeps
            // no reference into the groups; their lists are cleared and refilled on each rebuild.
            const GameInput game_input = input.input;
            GameInputRow* row = context.create_element<GameInputRow>(
                wrapper, input,
                [this, game_input] {
                    if (description_ == nullptr) return;
                    std::string text;
                    for (const GameInputGroup& g2 : input_groups_)
                        for (const GameInputContext& c : g2.inputs)
                            if (c.input == game_input) text = c.description;
                    description_->set_text(text);
                },
                [this](GameInput in, int binding) {
                    // Starts listening for the new binding and returns. The flags let
                    // process_event() notice the end of the scan and decide whether the action
                    // prompts need a refresh.
                    tavrininput::start_scanning_input(selected_player_, in, binding, shown_device());
                    awaiting_binding_ = true;
                    awaiting_menu_binding_ = tavrininput::is_menu_input(in);
                },
                [this](GameInput in, bool reset) {
                    // One callback serves both actions: reset brings back the defaults of this one
                    // input for the shown device, otherwise its bindings are removed. The rows are
                    // then read again from the profile.
                    if (selected_profile_ < 0) return;
                    if (reset)
                        tavrininput::reset_input_bindings(selected_profile_, shown_device(), in);
                    else
                        tavrininput::clear_input_bindings(selected_profile_, in);
                    update_control_mappings();
                });
            row->set_as_navigation_container(NavigationType::HorizontalGrid);
            input_rows_.push_back(row);
        }
    }
    // The rows are created without their bindings; this fills them in and sets the visibility and
    // margins of the groups.
    update_control_mappings();
    if (focus_first_binding_) {
        // Focus goes to the first binding button when a profile is opened from a card. It comes
        // after the update above, when the groups have their final visibility. The flag is cleared
        // even without rows, so it works only once.
        if (!input_rows_.empty()) input_rows_.front()->get_binding_buttons().front()->focus();
        focus_first_binding_ = false;
    }
}

// Refreshes the existing rows without rebuilding them, so the focus and the scroll position can
// stay where they are. It is used after a binding, a reset or a change of device.
void ConfigPageControls::update_control_mappings() {
    // The cards view has no rows. A call can still arrive there, for example when a scan ends
    // after the view changed.
    if (multiplayer_ && !editing_profile_) return;
    if (!multiplayer_) {
        // The single player is always player 0, and the profile follows the device toggle, so it
        // is chosen again on each call.
        selected_player_ = 0;
        selected_profile_ = keyboard_selected_ ? tavrininput::get_sp_keyboard_profile_index()
                                               : tavrininput::get_sp_controller_profile_index();
    }
    const InputDevice device = shown_device();
    bool menu_seen = false;
    for (GameInputRowsWrapper* wrapper : row_wrappers_) {
        // Margins from the last call are cleared first, because a different group may now be the
        // first or last visible one.
        wrapper->set_margin_top(0, Unit::Dp);
        wrapper->set_margin_bottom(0, Unit::Dp);
        // The menu inputs are shown for a controller and hidden for the keyboard.
        if (wrapper->is_menu_group && !menu_seen) {
            menu_seen = true;
            if (device == InputDevice::Keyboard)
                wrapper->hide();
            else
                wrapper->unhide();
        }
    }
    GameInputRowsWrapper* first = nullptr;
    GameInputRowsWrapper* last = nullptr;
    for (GameInputRowsWrapper* wrapper : row_wrappers_) {
        // Only visible groups count for the outer margins. With a controller, the game group gets
        // 8 Dp above and the menu group 8 Dp below. With the keyboard, the menu group is hidden
        // and the game group gets both.
        if (wrapper->get_display() == Display::None) continue;
        if (first == nullptr) first = wrapper;
        last = wrapper;
    }
    if (first != nullptr) first->set_margin_top(8, Unit::Dp);
    if (last != nullptr) last->set_margin_bottom(8, Unit::Dp);

    // Checked only after visibility and margins are set, which need no profile. The rows then keep
    // the bindings they show.
    if (selected_profile_ < 0) return;
    for (GameInputRow* row : input_rows_) {
        const GameInput input = row->get_input();
        // Each row shows two bindings of its input, read from the profile at positions 0 and 1.
        row->update_bindings({tavrininput::load_input_binding(selected_profile_, input, 0),
                              tavrininput::load_input_binding(selected_profile_, input, 1)});
    }
}

// Empties only the input lists, so the groups and their titles remain. Inputs keep the order of
// their numeric values within each group, and hidden ones get no row.
void ConfigPageControls::build_game_input_groups() {
    for (GameInputGroup& group : input_groups_)
        group.inputs.clear();
    for (size_t i = 0; i < tavrininput::game_input_count; ++i) {
        const auto input = static_cast<GameInput>(i);
        if (tavrininput::is_input_hidden(input)) continue;
        GameInputContext context{tavrininput::get_input_name(input),
                                 tavrininput::get_input_description(input), input,
                                 tavrininput::is_input_clearable(input)};
        // The group is chosen from the local input value, so moving context into the list does not
        // affect the choice.
        input_groups_[tavrininput::is_menu_input(input) ? menu_group : game_group].inputs.push_back(
            std::move(context));
    }
}

// The input module's call after the player assignment changed: on the thread that pumps
// SDL events, with the settings modal's context open around reading the pointer, so the
// page cannot be destroyed during the call.
void refresh_controls_page() {
    ContextId context;
    // Asking for the context throws while the settings modal does not exist, which is an ordinary
    // case here, for instance when players are assigned before the settings were ever opened.
    try {
        context = config::config_modal_context();
    } catch (const std::runtime_error&) {
        return; // no settings modal yet: no page either
    }
    // The caller may already have the modal's context open. It is then used as it is and stays
    // open for the caller.
    if (opened_context_id == context) {
        if (ConfigPageControls* page = ConfigPageControls::registered()) page->update();
        return;
    }
    // Another context may be open on this thread. It is closed while the modal's context is in use
    // and opened again afterwards, so the caller finds the state it left. If none was open, the
    // result is null and nothing is restored.
    const ContextId previous = try_close_current_context();
    context.open();
    // The pointer is read only after the context is open; one read earlier could belong to a page
    // destroyed in the meantime.
    if (ConfigPageControls* page = ConfigPageControls::registered()) page->update();
    context.close();
    if (!previous.is_null()) previous.open();
}

} // namespace tavrinui
