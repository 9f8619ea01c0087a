// The player-assignment dialog, the player cards and the dialog's three entry points.
#include "tavrinui/player_assignment.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <string>

#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;
using tavrininput::InputDevice;

// Atomic because the entry points can run on different threads; hide_player_assignment runs on the
// one that pumps SDL events. The constructor sets it and the destructor clears it.
std::atomic<AssignPlayersModal*> dialog_instance{nullptr};
// Stored before the dialog is constructed, so a thread that reads a dialog from instance() can
// also read the key of its context.
std::atomic<uint32_t> dialog_context_key{null_key};

constexpr int cards_per_row = 4;
// Thirteen is the first count that needs a fourth row: 12 players fill three rows of four, and the
// 13th starts another. From there on the card area scrolls.
constexpr int scrolling_player_count = 13;

// Whole milliseconds of a nanosecond count.
uint64_t whole_ms(uint64_t ns) {
    // The division drops the remainder, so 1,999,999 ns counts as 1 ms.
    return ns / 1'000'000;
}

} // namespace

// Accepts a whole non-negative decimal number and nothing else. "12" gives 12. The empty text,
// "-1", "12a" and a number too large for int give nullopt. The minus sign needs its own test
// because from_chars would accept it, and the comparison of end with last rejects trailing
// characters.
std::optional<int> parse_profile_value(std::string_view text) {
    int value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first == last || *first == '-') return std::nullopt;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

// For the first quarter of a second after an assignment the icon is larger and brighter, then
// settles in a straight line. At 125 ms k is 0.5, which gives a scale of 1.075 and an alpha of 200
// + 27 = 227. At exactly 0 ms, and from 250 ms on, the result is the resting look of 1.0 and 200.
CardPop assigned_icon_pop(uint64_t age_ms) {
    const double age = static_cast<double>(age_ms) / 1000.0;
    if (age > 0.0 && age < 0.25) {
        const double k = 1.0 - 4.0 * age;
        return {static_cast<float>(1.0 + 0.15 * k), 200 + static_cast<int>(std::floor(55.0 * k))};
    }
    return {1.0f, 200};
}

// Taking the remainder first keeps the angle below 360 and the float exact enough however long the
// UI has run. 2500 ms becomes 500 ms, which is 90 degrees.
float spinner_angle(uint64_t t_ms) {
    // 0.18 degrees per millisecond: one turn every 2000 ms.
    return static_cast<float>(static_cast<double>(t_ms % 2000) * 0.001 * 360.0 * 0.5);
}

// --- PlayerCard ---

PlayerCard::PlayerCard(ResourceId id, Element* parent, int player, bool in_modal)
    : Element(id, parent, events(EventType::Focus), "div", false), player_(player), in_modal_(in_modal) {
    // One class serves two layouts. In the dialog a card is a small box with a tag and an icon;
    // outside it, the card is twice as large and also carries a profile selector and an edit
    // button.
    const float card = in_modal ? 128.0f : 256.0f;
    const float icon = in_modal ? 64.0f : 128.0f;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_width(card, Unit::Dp);
    set_height_auto();
    set_gap(8, Unit::Dp);

    const ContextId context = get_current_context();
    if (!in_modal) {
        set_as_navigation_container(NavigationType::VerticalGrid);
        set_padding_top(64, Unit::Dp);
        set_padding_bottom(64, Unit::Dp);
        context.create_element<Label>(this, "Player " + std::to_string(player + 1), LabelStyle::Normal);
    }

    box_ = context.create_element<Element>(this, 0u, "div", false);
    box_->set_display(Display::Flex);
    box_->set_position(Position::Relative);
    box_->set_flex_direction(FlexDirection::Column);
    box_->set_align_items(AlignItems::Center);
    box_->set_justify_content(JustifyContent::Center);
    box_->set_width(card, Unit::Dp);
    box_->set_height(card, Unit::Dp);
    box_->set_border_color(TC::BorderSoft);
    box_->set_border_width(theme::border::width, Unit::Dp);
    box_->set_border_radius(theme::border::radius_sm, Unit::Dp);
    box_->set_background_color(TC::Transparent);

    if (in_modal) {
        Label* tag = context.create_element<Label>(box_, "P" + std::to_string(player + 1), LabelStyle::Small);
        tag->set_position(Position::Absolute);
        tag->set_top(8, Unit::Dp);
        tag->set_left(8, Unit::Dp);
        tag->set_color(TC::TextDim);
    }

    // Remembering the source given to the Svg here lets set_icon show the waiting icon later
    // without setting the same source again. The icon stays hidden until update_icon picks a
    // state.
    icon_source_ = "icons/RecordBorder.svg";
    icon_ = context.create_element<Svg>(box_, icon_source_);
    icon_->set_width(icon, Unit::Dp);
    icon_->set_height(icon, Unit::Dp);
    icon_->set_color(TC::TextDim);
    icon_->set_display(Display::None);

    // Dialog cards have no profile controls, so code that uses the edit button must allow for its
    // absence, as process_event does. Their icon is first chosen when the dialog calls update().
    if (in_modal) return;

    update_icon();
    Label* profile_label = context.create_element<Label>(this, std::string("Profile"), LabelStyle::Normal);
    profile_label->set_margin_top(8, Unit::Dp);

    // The second argument false asks for the committed assignment, not the temporary one of a
    // running capture. A player whose device is not a controller is offered keyboard profiles.
    const InputDevice device = tavrininput::get_player_input_device(player, false);
    const InputDevice profile_device =
        device == InputDevice::Controller ? InputDevice::Controller : InputDevice::Keyboard;
    std::vector<SelectOption> options;
    // The option's value is the profile index as text, which the change callback turns back into a
    // number with parse_profile_value.
    auto add_option = [&options](int index) {
        options.push_back({tavrininput::get_input_profile_name(index), std::to_string(index), 2});
    };
    // -1 means that the player has no profile of their own, and the entry is then left out. The
    // list shows the player's own profile, the sp profile and the custom ones, in that order: with
    // own 3, sp 0 and custom 5 and 6 it reads 3, 0, 5, 6.
    int own = -1;
    if (profile_device == InputDevice::Keyboard) {
        own = tavrininput::get_mp_keyboard_profile_index(player);
    } else {
        own = tavrininput::get_controller_profile_index(
            tavrininput::get_player_assignment(player, false)->controller.load(std::memory_order_relaxed));
    }
    if (own >= 0) add_option(own);
    add_option(profile_device == InputDevice::Keyboard ? tavrininput::get_sp_keyboard_profile_index()
                                                       : tavrininput::get_sp_controller_profile_index());
    for (int index : tavrininput::get_custom_profile_indices(profile_device))
        add_option(index);

    // Read once, while the card is built. update() refreshes the icon and the look but not these
    // two controls, so enabling them after a later assignment needs a new card or an explicit
    // call.
    const bool assigned = tavrininput::is_player_assigned(player, false);
    profile_select_ = context.create_element<Select>(
        this, options, std::to_string(tavrininput::get_input_profile_for_player(player, profile_device)));
    profile_select_->set_width(100, Unit::Percent);
    profile_select_->set_enabled(assigned);
    // The handler is looked up when the selection changes, so the owner may set on_profile_changed
    // after building the card. A value that does not parse is ignored.
    profile_select_->add_change_callback([this](const SelectOption& option, int) {
        const std::optional<int> index = parse_profile_value(option.value);
        if (index && on_profile_changed) on_profile_changed(player_, *index);
    });

    edit_profile_button_ =
        context.create_element<Button>(this, std::string("Edit Profile"), ButtonStyle::Secondary, 48);
    edit_profile_button_->set_width(100, Unit::Percent);
    edit_profile_button_->set_enabled(assigned);
    edit_profile_button_->add_pressed_callback([this] {
        if (on_edit_profile) on_edit_profile(player_);
    });
}
PlayerCard::~PlayerCard() = default;

void PlayerCard::set_icon(int32_t state, const char* source) {
    // Avoids touching the element when nothing changed, since update() comes through here on each
    // pass. For Hidden the state alone decides, because no source is shown.
    if (state == icon_state_ && (state == Hidden || icon_source_ == source)) return;
    icon_state_ = state;
    if (state == Hidden) {
        icon_->set_display(Display::None);
        return;
    }
    icon_->set_display(Display::Block);
    // The source is replaced only when it differs, so returning from Hidden to the same icon just
    // makes it visible again.
    if (icon_source_ != source) {
        icon_source_ = source;
        icon_->set_src(icon_source_);
    }
}

void PlayerCard::update_icon() {
    // Only a dialog card looks at the temporary table, and only while a capture runs. Once the
    // capture has ended the same card shows the committed assignment.
    const bool temporary = in_modal_ && tavrininput::is_player_assignment_active();
    // An assigned player shows the device even if other states also apply. After that a dialog
    // card shows a spinner for the player being assigned and a plain ring for those still waiting,
    // while a large card hides the icon.
    if (tavrininput::is_player_assigned(player_, temporary)) {
        if (tavrininput::get_player_input_device(player_, temporary) == InputDevice::Controller)
            set_icon(Controller, "icons/Cont.svg");
        else
            set_icon(Keyboard, "icons/Keyboard.svg");
    } else if (in_modal_) {
        if (tavrininput::is_player_being_assigned(player_))
            set_icon(BeingAssigned, "icons/RecordSpinner.svg");
        else
            set_icon(Waiting, "icons/RecordBorder.svg");
    } else {
        set_icon(Hidden, "");
    }
}

void PlayerCard::update() {
    update_icon();
    // The look starts from its defaults on each pass, so an effect that no longer applies
    // disappears without being undone by hand. The angle returns to 0 in the same way, and a
    // device icon does not stay tilted after the spinner.
    Look look;
    look.degrees = icon_state_ == BeingAssigned ? spinner_angle(whole_ms(get_ui_time())) : 0.0f;

    const bool being = tavrininput::is_player_being_assigned(player_);
    if (being) {
        if (tavrininput::is_keyboard_in_temporary_assignment()) show_add_keyboard_pill();
        // Scrolls only on the pass in which this player's turn begins. Without was_being_assigned_
        // the list would be pulled back here on each update while the turn lasts.
        if (!was_being_assigned_) scroll_into_view(true);
    } else if (add_keyboard_pill_ != nullptr) {
        // The pill belongs to the player whose turn it is, so it is removed when the turn ends.
        // Clearing the pointer lets show_add_keyboard_pill create a new one next time.
        box_->remove_child(add_keyboard_pill_->get_resource_id());
        add_keyboard_pill_ = nullptr;
    }
    was_being_assigned_ = being;

    const bool temporary = in_modal_ && tavrininput::is_player_assignment_active();
    // Tested before the being-assigned look, so a card changes to the assigned colours as soon as
    // the table has the player, and the age since then drives the short pop.
    if (tavrininput::is_player_assigned(player_, temporary)) {
        const CardPop pop = assigned_icon_pop(whole_ms(tavrininput::get_player_assignment_age(player_)));
        look.scale = pop.scale;
        look.box = TC::PrimaryA20;
        look.icon = TC::Text;
        look.icon_alpha = pop.alpha;
    } else if (being) {
        look.scale = 1.1f;
        look.box = TC::PrimaryL;
        look.box_alpha = 51;
        look.icon = TC::PrimaryL;
    }
    set_look(look);
}

void PlayerCard::set_look(const Look& look) {
    // Each property is set only when it differs from look_, the record of what was last applied.
    // Scale, rotation or colour changed elsewhere would not be noticed here, so such changes
    // should go through set_look.
    if (look.scale != look_.scale) icon_->set_scale_2D(look.scale, look.scale);
    if (look.degrees != look_.degrees) icon_->set_rotation(look.degrees);
    if (look.box != look_.box || look.box_alpha != look_.box_alpha)
        box_->set_background_color(look.box, look.box_alpha);
    if (look.icon != look_.icon || look.icon_alpha != look_.icon_alpha)
        icon_->set_color(look.icon, look.icon_alpha);
    look_ = look;
}

void PlayerCard::show_add_keyboard_pill() {
    // update() calls this on each pass while the keyboard is in the temporary assignment, so an
    // existing pill is kept.
    if (add_keyboard_pill_ != nullptr) return;
    add_keyboard_pill_ = get_current_context().create_element<PillButton>(
        box_, std::string(), "icons/PlusKeyboard.svg", ButtonStyle::Tertiary, 32);
    add_keyboard_pill_->set_position(Position::Absolute);
    add_keyboard_pill_->set_right(4, Unit::Dp);
    add_keyboard_pill_->set_bottom(4, Unit::Dp);
    add_keyboard_pill_->set_debug_name("AddMultiplayerPill");
    add_keyboard_pill_->add_pressed_callback([] { tavrininput::assign_keyboard_player(); });
}

void PlayerCard::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update:
        // A request to focus the edit button is carried out once, on the next Update.
        // instant_scroll_ must be set before focus(), because the Focus case below reads it to
        // choose a jump instead of a smooth scroll.
        if (focus_edit_on_update_) {
            focus_edit_on_update_ = false;
            if (edit_profile_button_ != nullptr) {
                instant_scroll_ = true;
                edit_profile_button_->focus();
            }
        }
        break;
    case EventType::Focus:
        if (std::get<EventFocus>(event.variant).active && !in_modal_) {
            // The flag is cleared as it is read, so it affects one focus change and later ones
            // scroll smoothly again.
            const bool instant = instant_scroll_;
            instant_scroll_ = false;
            scroll_into_view(!instant);
        }
        break;
    default:
        break;
    }
}

// --- AssignPlayersModal ---

AssignPlayersModal::AssignPlayersModal(ResourceId id, Document* parent)
    : Element(id, parent, events(EventType::MenuAction), "div", false) {
    dialog_instance.store(this, std::memory_order_release);
    const float w = theme::border::width;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(TC::Transparent);
    // This second call overrides the Flex above: the dialog stays hidden until show_dialog sets it
    // to Block.
    set_display(Display::None);
    set_as_navigation_container(NavigationType::Auto);
    set_debug_name("AssignPlayersModal");

    const ContextId context = get_current_context();
    // Created before the centring element, so the dimming layer lies behind the panel.
    Element* dim = context.create_element<Element>(this, 0u, "div", false);
    dim->set_background_color(TC::BGOverlay);
    dim->set_position(Position::Absolute);
    dim->set_inset(0, Unit::Dp);

    Element* centring = context.create_element<Element>(this, 0u, "div", false);
    centring->set_display(Display::Flex);
    centring->set_position(Position::Absolute);
    centring->set_inset(0, Unit::Dp);
    centring->set_align_items(AlignItems::Center);
    centring->set_justify_content(JustifyContent::Center);

    Element* panel = context.create_element<Element>(centring, 0u, "div", false);
    panel->set_display(Display::Flex);
    panel->set_position(Position::Relative);
    panel->set_flex(1, 1, 100, Unit::Percent);
    panel->set_flex_direction(FlexDirection::Column);
    panel->set_width(100, Unit::Percent);
    panel->set_gap(20, Unit::Dp);
    panel->set_max_width(700, Unit::Dp);
    panel->set_height_auto();
    panel->set_margin_auto();
    panel->set_border_width(w, Unit::Dp);
    panel->set_border_radius(theme::border::radius_lg, Unit::Dp);
    panel->set_border_color(TC::Border);
    panel->set_background_color(TC::ModalOverlay);

    // An invisible button of zero size that holds the focus while players join. It has no pressed
    // callback, so a press that reaches it does not trigger Keep, Retry or Confirm.
    focus_sink_ = context.create_element<Element>(panel, 0u, "button", false);
    focus_sink_->set_position(Position::Absolute);
    focus_sink_->set_width(0, Unit::Dp);
    focus_sink_->set_height(0, Unit::Dp);
    focus_sink_->set_opacity(0);
    focus_sink_->enable_focus();

    Element* title_row = context.create_element<Element>(panel, 0u, "div", false);
    title_row->set_display(Display::Block);
    title_row->set_width(100, Unit::Percent);
    title_row->set_height_auto();
    title_row->set_padding_top(16, Unit::Dp);
    title_row->set_padding_left(20, Unit::Dp);
    title_row->set_padding_right(20, Unit::Dp);
    context.create_element<Label>(title_row, std::string("Assign Players"), LabelStyle::Large);

    cards_container_ = context.create_element<Element>(panel, 0u, "div", false);
    cards_container_->set_width(100, Unit::Percent);
    cards_container_->set_padding_left(20, Unit::Dp);
    cards_container_->set_padding_right(20, Unit::Dp);
    cards_container_->set_padding_top(0, Unit::Dp);
    cards_container_->set_padding_bottom(0, Unit::Dp);

    Element* footer = context.create_element<Element>(panel, 0u, "div", false);
    footer->set_display(Display::Flex);
    footer->set_position(Position::Relative);
    footer->set_flex_direction(FlexDirection::Row);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_align_items(AlignItems::Center);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_width(100, Unit::Percent);
    footer->set_height_auto();
    footer->set_padding_top(0, Unit::Dp);
    footer->set_padding_bottom(20, Unit::Dp);
    footer->set_padding_left(20, Unit::Dp);
    footer->set_padding_right(20, Unit::Dp);

    // Builds the two button groups of the footer. Both size themselves to their content, and the
    // footer's SpaceBetween pushes them to opposite ends.
    auto group = [&](JustifyContent justify) {
        Container* container = context.create_element<Container>(footer, FlexDirection::Row, justify, 0u);
        container->set_align_items(AlignItems::Center);
        container->set_width_auto();
        container->set_height_auto();
        container->set_flex_basis_auto();
        container->set_gap(12, Unit::Dp);
        return container;
    };
    Container* left = group(JustifyContent::FlexStart);
    keep_button_ = context.create_element<Button>(left, std::string("Keep players"), ButtonStyle::Tertiary);
    keep_button_->set_debug_name("KeepPlayersButton");
    keep_button_->set_enabled(false);
    keep_button_->add_pressed_callback([this] {
        // Set before the capture stops, so that the next Update does not take the end of the
        // capture for a cancellation and bring the buttons back. Confirm does the same.
        ending_ = true;
        tavrininput::stop_player_assignment();
    });

    Container* right = group(JustifyContent::FlexEnd);
    retry_button_ = context.create_element<Button>(right, std::string("Retry"), ButtonStyle::Warning);
    retry_button_->set_debug_name("RetryPlayerAssignmentButton");
    retry_button_->set_enabled(false);
    retry_button_->add_pressed_callback([this] { retry(); });
    confirm_button_ = context.create_element<Button>(right, std::string("Confirm"), ButtonStyle::Primary);
    confirm_button_->set_debug_name("ConfirmPlayerAssignmentButton");
    confirm_button_->set_enabled(false);
    confirm_button_->add_pressed_callback([this] {
        ending_ = true;
        tavrininput::commit_player_assignment();
    });
}

AssignPlayersModal::~AssignPlayersModal() {
    // The pointer is cleared only if it still names this dialog, so a newer one stays registered.
    // A local copy is needed because compare_exchange_strong overwrites its expected value on
    // failure.
    AssignPlayersModal* self = this;
    dialog_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

AssignPlayersModal* AssignPlayersModal::instance() {
    return dialog_instance.load(std::memory_order_acquire);
}

ContextId AssignPlayersModal::context() {
    return ContextId{dialog_context_key.load(std::memory_order_acquire)};
}

void AssignPlayersModal::refresh_buttons() {
    // Worked out before capture_layout_ is cleared below. A capture counts as cancelled when its
    // layout was on screen, it is no longer active and neither Keep nor Confirm ended it.
    const bool cancelled = capture_layout_ && !ending_ && !tavrininput::is_player_assignment_active();
    if (tavrininput::is_player_assignment_active()) {
        // Records that the capture layout is showing, which is how a later call recognises that
        // the capture has ended. Keep is hidden, and Confirm waits until the temporary table is
        // full.
        capture_layout_ = true;
        keep_button_->set_display(Display::None);
        keep_button_->set_enabled(false);
        retry_button_->set_enabled(false);
        retry_button_->set_text("Retry");
        confirm_button_->set_display(Display::Flex);
        confirm_button_->set_enabled(tavrininput::is_temporary_assignment_full());
        return;
    }
    // Without a capture: "Keep players" ends the round unchanged. It is also the way out
    // after the capture was cancelled (Escape) with players still missing: keeping leaves
    // the committed table as it was before the dialog opened.
    capture_layout_ = false;
    const bool keep = tavrininput::are_all_players_assigned() || cancelled;
    keep_button_->set_display(Display::Flex);
    keep_button_->set_enabled(keep);
    retry_button_->set_enabled(true);
    retry_button_->set_text("Reassign");
    // Focus goes to a button that can be pressed: Keep when it is enabled, otherwise Reassign,
    // which is enabled in this layout.
    if (keep)
        keep_button_->focus();
    else
        retry_button_->focus();
    confirm_button_->set_display(Display::None);
    confirm_button_->set_enabled(false);
}

void AssignPlayersModal::show_dialog() {
    // The flags are reset first, so that leftovers from an earlier round are not read as a
    // cancelled capture by refresh_buttons. open_ must be true before the queued Update arrives,
    // or process_event would ignore it. The caller has to have the dialog's context open, because
    // rebuild_cards creates elements in the current one.
    open_ = true;
    capture_layout_ = false;
    ending_ = false;
    set_display(Display::Block);
    rebuild_cards();
    refresh_buttons();
    queue_update();
}

void AssignPlayersModal::set_focus_sink_active(bool want) {
    if (want) {
        // Enabling is skipped if already done, but the focus is taken again on each call, which
        // brings it back during a capture if it has moved elsewhere.
        if (!focus_sink_->own_enabled()) {
            focus_sink_->set_enabled(true);
            focus_sink_->set_focusable(true);
        }
        focus_sink_->focus();
    } else if (focus_sink_->own_enabled() && get_current_context().get_focused_element() != focus_sink_) {
        focus_sink_->set_enabled(false);
        focus_sink_->set_focusable(false);
    }
}

void AssignPlayersModal::rebuild_cards() {
    // The cards are children of the container, so clearing it leaves the pointers in cards_ stale;
    // the two have to be emptied together.
    cards_container_->clear_children();
    cards_.clear();
    const int n = static_cast<int>(tavrininput::get_num_players());
    const float w = theme::border::width;
    const bool scrolling = n >= scrolling_player_count;
    cards_container_->set_overflow_y(Overflow::Auto);
    // The container outlives a rebuild, so both branches set the same properties. A property set
    // in just one of them would linger when the player count crosses the scrolling limit.
    if (scrolling) {
        cards_container_->set_max_height(528, Unit::Dp);
        cards_container_->set_padding_top(20, Unit::Dp);
        cards_container_->set_padding_bottom(20, Unit::Dp);
        cards_container_->set_border_top_width(w, Unit::Dp);
        cards_container_->set_border_bottom_width(w, Unit::Dp);
        cards_container_->set_border_color(TC::Border);
    } else {
        cards_container_->set_max_height(1080, Unit::Dp);
        cards_container_->set_padding_top(0, Unit::Dp);
        cards_container_->set_padding_bottom(0, Unit::Dp);
        cards_container_->set_border_top_width(0, Unit::Dp);
        cards_container_->set_border_bottom_width(0, Unit::Dp);
        cards_container_->set_border_color(TC::Transparent);
    }
    if (n <= 0) return;

    const ContextId context = get_current_context();
    Element* row = nullptr;
    for (int i = 0; i < n; ++i) {
        if (i % cards_per_row == 0) {
            row = context.create_element<Element>(cards_container_, 0u, "div", false);
            row->set_display(Display::Flex);
            row->set_flex_direction(FlexDirection::Row);
            row->set_justify_content(JustifyContent::SpaceBetween);
            // Cards line up at the top: only the cards with another card below them carry
            // the bottom padding, so centring would shift them against their neighbours.
            row->set_align_items(AlignItems::FlexStart);
            row->set_width(100, Unit::Percent);
            row->set_gap(12, Unit::Dp);
            row->set_as_navigation_container(NavigationType::Horizontal);
            row->set_debug_name("PlayerCardRowWrapper" + std::to_string(i / cards_per_row));
        }
        PlayerCard* card = context.create_element<PlayerCard>(row, i, true);
        if (scrolling) {
            // The negative margin makes up for the top padding, so the visible box keeps its place
            // while the card itself extends 20 dp above and below it. scroll_into_view works on
            // the card and so leaves some space around the box.
            card->set_margin_top(-20, Unit::Dp);
            card->set_padding_top(20, Unit::Dp);
            card->set_padding_bottom(20, Unit::Dp);
        } else if (i + cards_per_row < n) {
            card->set_padding_bottom(20, Unit::Dp);
        }
        cards_.push_back(card);
    }
    // Fills the last row with blanks as wide as a card, so that SpaceBetween keeps its cards under
    // those above. With 6 players the second row has 2 cards and gets 4 - 2 = 2 blanks. A single
    // short row, such as 3 players, gets none and spreads out.
    if (n > cards_per_row && n % cards_per_row != 0) {
        for (int k = 0; k < cards_per_row - n % cards_per_row; ++k) {
            Element* filler = context.create_element<Element>(row, 0u, "div", false);
            filler->set_width(128, Unit::Dp);
        }
    }
}

void AssignPlayersModal::retry() {
    // Clears the mark of an earlier Keep or Confirm, so that cancelling the new capture is
    // recognised. The focus moves to the sink before the capture starts, taking it off the button
    // just pressed, and the buttons are refreshed last because their layout depends on whether a
    // capture is active.
    ending_ = false;
    focus_sink_->set_enabled(true);
    focus_sink_->set_focusable(true);
    focus_sink_->focus();
    tavrininput::start_player_assignment();
    refresh_buttons();
}

void AssignPlayersModal::process_event(const Event& event) {
    // A closed dialog ignores events, including the Update that would queue the next one, so
    // closing also ends the update loop until show_dialog starts it again.
    if (!open_) return;
    switch (event.type) {
    case EventType::MenuAction: {
        // While the capture waits for players, menu actions are dropped, so Back does not end the
        // round at that point.
        if (tavrininput::is_waiting_for_player_assignment()) break;
        if (std::get<EventMenuAction>(event.variant).action != MenuAction::Back) break;
        // Leaving with Back takes two steps: the first press moves the focus to Keep, and a second
        // press with the focus there ends the round.
        if (get_current_context().get_focused_element() == keep_button_) {
            ending_ = true;
            tavrininput::stop_player_assignment();
        } else {
            keep_button_->focus();
        }
        break;
    }
    case EventType::Update: {
        const uint64_t n = tavrininput::get_num_players();
        // The player count can change while the dialog is open, and the cards are then built anew
        // before they are updated.
        if (cards_.empty() || cards_.size() != n) rebuild_cards();
        for (PlayerCard* card : cards_)
            card->update();
        if (tavrininput::is_player_assignment_active()) {
            // A partly filled table keeps the focus on the sink and both buttons disabled. Once it
            // is full they become available and the sink is released.
            const bool full = tavrininput::is_temporary_assignment_full();
            set_focus_sink_active(!full);
            confirm_button_->set_enabled(full);
            retry_button_->set_enabled(full);
        } else {
            set_focus_sink_active(false);
            // The capture ended without the dialog (Escape): offer the way out.
            if (capture_layout_ && !ending_) refresh_buttons();
        }
        queue_update();
        break;
    }
    default:
        break;
    }
}

// --- Entry points ---

void create_player_assignment_modal() {
    const ContextId context = create_context();
    // The key has to be published before the element is created, because the constructor makes the
    // dialog visible to other threads through instance().
    dialog_context_key.store(context.key, std::memory_order_release);
    context.open();
    context.create_element<AssignPlayersModal>(context.get_root_element());
    context.close();
}

void open_player_assignment() {
    if (AssignPlayersModal::instance() == nullptr) return;
    const ContextId context = AssignPlayersModal::context();
    // The caller may be working in a context of its own. That one is closed before the dialog's
    // context opens and is reopened at the end, so the caller continues where it was.
    const ContextId previous = try_close_current_context();
    if (!is_context_shown(context)) show_context(context);
    context.open();
    if (AssignPlayersModal* dialog = AssignPlayersModal::instance()) dialog->show_dialog();
    context.close();
    if (!previous.is_null()) previous.open();
}

// Runs on the thread that pumps SDL events. The dialog's context is closed again before
// `hide_context` takes the UI state lock (the draw hook holds that lock while it opens
// every shown context).
void hide_player_assignment() {
    if (AssignPlayersModal::instance() == nullptr) return;
    const ContextId context = AssignPlayersModal::context();
    // Remembered before the dialog changes, so that a dialog which was not on screen is only
    // marked closed and its context is not hidden.
    const bool shown = is_context_shown(context);
    const ContextId previous = try_close_current_context();
    context.open();
    if (AssignPlayersModal* dialog = AssignPlayersModal::instance()) {
        if (shown) dialog->set_display(Display::None);
        // Done even when the context was not shown, since it is this flag that stops event
        // handling and the update loop.
        dialog->set_open(false);
    }
    context.close();
    // Asked a second time because the context may have been hidden by someone else after the first
    // check.
    if (shown && is_context_shown(context)) hide_context(context);
    if (!previous.is_null()) previous.open();
}

} // namespace tavrinui
