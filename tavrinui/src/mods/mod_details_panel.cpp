// The right-hand side of the mods page: one mod's thumbnail, name, version, authors and
// description, with its enable switch, the note that says why the switch cannot be used,
// and the "Configure" button.
#include "tavrin/mod_access.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/mod_menu.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

// The fallback note: set_mod_details shows it when show_note is set and the deprecation reason is
// 0.
constexpr const char* required_note = "A currently enabled mod requires this mod";

// The first name follows a space and the later ones a comma, so {"A", "B"} gives "Authors: A, B".
// An empty list gives just "Authors:", with no trailing space.
std::string authors_text(const std::vector<std::string>& authors) {
    std::string text = "Authors:";
    for (size_t i = 0; i < authors.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += authors[i];
    }
    return text;
}

} // namespace

// The element tree is built once, here, and set_mod_details only refills it. Both button and
// switch callbacks capture this panel, so they must not run after it is destroyed.
ModDetailsPanel::ModDetailsPanel(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
    const float bw = theme::border::width;
    const ContextId context = get_current_context();
    // Until the first set_mod_details call the stored version is -1.-1.-1, which cannot be
    // mistaken for a real 0.0.0.
    details_.version = tavrin::Version{-1, -1, -1, {}};

    set_flex(1, 1, 200, Unit::Percent);
    set_height(100, Unit::Percent);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(TC::BGOverlay);

    header_ = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    // Grow and shrink of 0 with an automatic basis hold the header at the height of its content.
    // The footer does the same, so a long description does not squeeze either of them.
    header_->set_flex(0, 0);
    header_->set_flex_basis_auto();
    header_->set_padding(16, Unit::Dp);
    header_->set_gap(16, Unit::Dp);
    header_->set_background_color(TC::BGShadow);
    header_->set_border_bottom_width(bw, Unit::Dp);
    header_->set_border_bottom_color(TC::BorderSoft);

    thumbnail_container_ =
        context.create_element<Container>(header_, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
    thumbnail_container_->set_flex(0, 0);
    thumbnail_container_->set_flex_basis_auto();
    thumbnail_ = context.create_element<Image>(thumbnail_container_, "");
    thumbnail_->set_width(100, Unit::Dp);
    thumbnail_->set_height(100, Unit::Dp);
    thumbnail_->set_background_color(TC::BGOverlay);

    title_container_ =
        context.create_element<Container>(header_, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
    title_container_->set_flex(1, 1);
    title_container_->set_flex_basis_auto();
    // The later basis call counts: the title column starts from the full row width and shrinks to
    // what the thumbnail leaves, because the thumbnail column has a shrink of 0.
    title_container_->set_flex_basis(100, Unit::Percent);
    title_container_->set_text_align(TextAlign::Left);
    title_label_ = context.create_element<Label>(title_container_, LabelStyle::Header);
    version_label_ = context.create_element<Label>(title_container_, LabelStyle::Large);

    body_ = context.create_element<ScrollContainer>(this, ScrollDirection::Vertical);
    body_->set_text_align(TextAlign::Left);
    body_->set_padding(16, Unit::Dp);
    authors_label_ = context.create_element<Label>(body_, LabelStyle::Large);
    authors_label_->set_margin_bottom(16, Unit::Dp);
    description_label_ = context.create_element<Label>(body_, LabelStyle::Large);

    footer_ = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::SpaceAround, 0u);
    footer_->set_as_navigation_container(NavigationType::Horizontal);
    footer_->set_flex(0, 0);
    footer_->set_flex_basis_auto();
    footer_->set_padding(16, Unit::Dp);
    // Replaces the SpaceAround given at creation: the switch and its note sit at the left edge,
    // the "Configure" button at the right.
    footer_->set_justify_content(JustifyContent::SpaceBetween);
    footer_->set_border_top_width(bw, Unit::Dp);
    footer_->set_border_top_color(TC::BorderSoft);
    footer_->set_background_color(TC::BGShadow);

    toggle_container_ =
        context.create_element<Container>(footer_, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    toggle_container_->set_align_items(AlignItems::Center);
    toggle_container_->set_gap(16, Unit::Dp);
    // The bool is the toggle's size: the panel's switch is the large one. It starts on,
    // before any mod is shown (set without animation or callbacks).
    enable_toggle_ = context.create_element<Toggle>(toggle_container_, true);
    enable_toggle_->set_checked(true);
    // Goes through the member function, which looks up toggled_callback_ at the moment of the
    // change. The owner can therefore set or replace its callback after the panel is built.
    enable_toggle_->add_checked_callback([this](bool checked) { enable_toggle_changed(checked); });
    note_label_ = context.create_element<Label>(toggle_container_, std::string(), LabelStyle::Small);
    note_label_->set_color(TC::Primary);

    configure_button_ =
        context.create_element<Button>(footer_, std::string("Configure"), ButtonStyle::Secondary, 72);
    configure_button_->add_pressed_callback([this] { configure_button_pressed(); });
}

ModDetailsPanel::~ModDetailsPanel() = default;

// Refills every part of the panel for another mod. The position of the switch and whether it can
// be used are separate: toggle_on true with toggle_enabled false shows a mod that is on and cannot
// be turned off here.
void ModDetailsPanel::set_mod_details(const tavrin::mods::ModDetails& details,
                                      const std::string& thumbnail_source, bool toggle_on,
                                      bool toggle_enabled, bool show_note, bool configure_enabled,
                                      tavrin::mods::ModDeprecationReason reason) {
    // The panel keeps its own copy of the details rather than a reference to the caller's object.
    details_ = details;
    thumbnail_->set_src(thumbnail_source);
    title_label_->set_text(details.display_name);
    version_label_->set_text(details.version.to_string());
    authors_label_->set_text(authors_text(details.authors));
    description_label_->set_text(details.description);
    // Showing a mod never enables or disables it.
    enable_toggle_->set_checked(toggle_on);
    enable_toggle_->set_enabled(toggle_enabled);
    configure_button_->set_enabled(configure_enabled);
    // The note is hidden rather than emptied. Text left over from an earlier mod stays in the
    // label but is not displayed, and it is rewritten before the note is shown again.
    note_label_->set_display(show_note ? Display::Block : Display::None);
    // A nonzero reason selects the deprecation text, and 0 selects required_note. With show_note
    // false the reason has no effect.
    if (show_note)
        note_label_->set_text(reason != 0 ? tavrin::mods::get_mod_deprecation_reason_text(reason)
                                          : required_note);
}

// Locks the switch without moving it or reporting a change. The next set_mod_details call decides
// again through toggle_enabled. The check skips the call when the switch is already disabled.
void ModDetailsPanel::disable_toggle() {
    if (enable_toggle_->own_enabled()) enable_toggle_->set_enabled(false);
}

// Holds a single callback: a new one replaces the old, and an empty one stops the reports.
void ModDetailsPanel::set_mod_toggled_callback(std::function<void(bool)> callback) {
    toggled_callback_ = std::move(callback);
}

void ModDetailsPanel::set_mod_configure_callback(std::function<void()> callback) {
    configure_callback_ = std::move(callback);
}

// The test is needed because calling an empty std::function throws std::bad_function_call, and the
// switch exists before the owner has set a callback.
void ModDetailsPanel::enable_toggle_changed(bool enabled) {
    if (toggled_callback_) toggled_callback_(enabled);
}

// Does nothing until the owner has set a callback, for the same reason as the switch.
void ModDetailsPanel::configure_button_pressed() {
    if (configure_callback_) configure_callback_();
}

} // namespace tavrinui
