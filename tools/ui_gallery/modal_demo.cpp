// The "modal" demos: a tabbed modal with five tabs (the third hidden, the second active
// and focused, its pulse at the gallery's fixed moment), a small page in its body, and the
// prompt bar built from a keyboard profile that binds Back, Toggle, TabLeft and TabRight;
// "modal-controller" shows the same modal with a controller profile's glyphs.
#include <string>

#include "gallery.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/radio.hpp"
#include "tavrinui/toggles.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui::gallery {

namespace {

using tavrininput::GameInput;
using tavrininput::InputField;
using tavrininput::InputType;

// The single-player profiles with the menu bindings the pictures show.
void bind_demo_profiles() {
    if (tavrininput::get_sp_keyboard_profile_index() < 0) tavrininput::create_sp_profiles();
    const int keyboard = tavrininput::get_sp_keyboard_profile_index();
    const int controller = tavrininput::get_sp_controller_profile_index();
    struct Binding {
        GameInput input;
        InputField keyboard, controller;
    };
    const Binding bindings[] = {
        {GameInput::BACK_MENU, {InputType::Keyboard, 42}, {InputType::ControllerDigital, 1}}, // Backspace, B
        {GameInput::TOGGLE_MENU,
         {InputType::Keyboard, 41},
         {InputType::ControllerDigital, 6}}, // Escape, Start
        {GameInput::TAB_LEFT_MENU, {InputType::Keyboard, 20}, {InputType::ControllerDigital, 9}},  // Q, LB
        {GameInput::TAB_RIGHT_MENU, {InputType::Keyboard, 8}, {InputType::ControllerDigital, 10}}, // E, RB
    };
    for (const Binding& b : bindings) {
        tavrininput::set_input_binding(keyboard, b.input, 0, b.keyboard);
        tavrininput::set_input_binding(controller, b.input, 0, b.controller);
    }
    tavrininput::set_single_player_mode(true);
}

void build_page(ContextId context, Element* parent) {
    Element* page = context.create_element<Element>(parent, 0u, "div", false);
    page->set_padding(32, Unit::Dp);
    page->set_flex(1, 1);
    Label* title = context.create_element<Label>(page, std::string("Display"), LabelStyle::Large);
    title->set_margin_bottom(20, Unit::Dp);
    Container* row =
        context.create_element<Container>(page, FlexDirection::Row, JustifyContent::SpaceBetween, 0u);
    row->set_align_items(AlignItems::Center);
    row->set_max_width(700, Unit::Dp);
    row->set_margin_bottom(20, Unit::Dp);
    context.create_element<Label>(row, std::string("Window mode"), LabelStyle::Normal);
    Radio* radio = context.create_element<Radio>(row);
    for (const char* text : {"Windowed", "Fullscreen"})
        radio->add_option(text);
    Container* second =
        context.create_element<Container>(page, FlexDirection::Row, JustifyContent::SpaceBetween, 0u);
    second->set_align_items(AlignItems::Center);
    second->set_max_width(700, Unit::Dp);
    context.create_element<Label>(second, std::string("Frame interpolation"), LabelStyle::Normal);
    context.create_element<Toggle>(second, false)->set_checked(true);
}

void build(Gallery& gallery, bool controller) {
    bind_demo_profiles();
    set_controller_input_active(controller);
    // The page behind the modal.
    const ContextId page_context = gallery.context();
    for (int i = 0; i < 12; ++i)
        page_context.create_element<Label>(gallery.root(), std::string("Launcher line ") + std::to_string(i),
                                           LabelStyle::Large);
    try_close_current_context();

    TabbedModal* modal = TabbedModal::create_modal(ModalType::Default);
    const ContextId context = modal->get_context();
    gallery.add_frame_context(context);
    context.open();
    Element* root = context.get_root_element();
    root->set_font_family("Inter Variable");
    root->set_typography(theme::Typography::Body);
    root->set_color(theme::Color::Text);
    for (const char* name : {"General", "Graphics", "Controls", "Sound", "Mods"}) {
        const std::string tab = name;
        modal->add_tab(tab, tab, [](ContextId c, Element* parent) { build_page(c, parent); });
    }
    modal->set_tab_visible("Controls", false);
    modal->set_active_tab("Graphics");
    modal->open(); // focuses the active tab
    context.close();
    page_context.open();
}

} // namespace

void build_modal_demo(Gallery& gallery) {
    build(gallery, false);
}

void build_modal_controller_demo(Gallery& gallery) {
    build(gallery, true);
}

} // namespace tavrinui::gallery
