// The settings demos, through the real settings registry and modal:
// - "options": the options page of a configuration whose changes wait for confirmation,
//   with every option kind (an enumeration with a greyed value and its reason line, a
//   percentage, a number, a text, a switch), the first option's description shown and the
//   Apply footer enabled by a pending edit;
// - "prompt": the same modal closed with that edit pending, so that the unapplied-changes
//   prompt stands over it.
// - "graphics": the real Graphics tab with Resolution Auto (Downsampling greyed, its note
//   under its buttons) and MS Anti-Aliasing disabled by a device without sample positions.
// - "controls": the real Controls tab in single-player mode with a new user's bindings.
// The configurations' files go to a scratch folder that is removed again.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <RmlUi/Core.h>

#include "gallery.hpp"
#include "tavrin/paths.hpp"
#include "tavrininput/players.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/prompts.hpp"

namespace tavrinui::gallery {

namespace {

using tavrin::config::Config;
using tavrin::config::ConfigValue;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ui-gallery-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        tavrin::set_config_path(path_);
    }
    ~ScratchFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }

private:
    std::filesystem::path path_;
};

void show_on_top(Gallery& gallery, ContextId context) {
    gallery.add_frame_context(context);
    context.get_document()->PullToFront();
    context.get_document()->Show();
}

TabbedModal* build_modal(Gallery& gallery) {
    static ScratchFolder scratch; // for the program's lifetime
    config::reset_for_tests();
    Config& general = config::create_config_tab("General", "general", false);
    general.add_bool_option("debug_mode", "Debug Mode", "", false, true);
    Config& display = config::create_config_tab("Display", "display", true);
    display.add_enum_option("quality", "Quality",
                            "Sets the rendering quality. <tavrin-color primary>High</tavrin-color> needs a "
                            "recent graphics card.<br /><br />Lower settings render faster.",
                            {{0, "Low", "Low"}, {1, "Medium", "Medium"}, {2, "High", "High"}}, 1);
    display.add_percent_option("brightness", "Brightness", "How bright the picture is.", false, 60);
    display.add_number_option("frame_limit", "Frame Limit", "Frames per second at most.", 20, 240, 1, 0,
                              false, 60);
    display.add_string_option("profile_name", "Profile Name", "A name for these settings.", "Living room");
    display.add_bool_option("vsync", "Vertical Sync", "Waits for the display between frames.", true);
    config::create_config_tab("Sound", "sound", false);
    config::finalize();
    {
        std::lock_guard lock(config::settings_mutex());
        display.set_enum_option_value_disabled("quality", 2, true);
        display.set_option_disabled_reason("quality", "High is not available on this device");
    }

    const ContextId page_context = try_close_current_context();
    config::init_modal();
    TabbedModal* modal = config::get_config_modal();
    const ContextId context = modal->get_context();
    context.open();
    Element* root = context.get_root_element();
    root->set_font_family("Inter Variable");
    root->set_typography(theme::Typography::Body);
    root->set_color(theme::Color::Text);
    context.close();
    config::select_tab("display");
    // No UI state runs here, so no shown-context list: the modal's document goes on top
    // by hand, and the gallery runs its context's frames.
    show_on_top(gallery, context);
    config::open_modal();
    gallery.run_frames(2); // the page is built and takes its first update
    {
        std::lock_guard lock(config::settings_mutex());
        display.update_option_value("quality", uint32_t{0}); // pending: Apply lights up
    }
    context.open();
    auto* page = dynamic_cast<ConfigPageOptionsMenu*>(modal->get_body()->get_children().at(0));
    page->find_option_element("quality")->handle_event(Event::hover_event(true));
    context.close();
    if (!page_context.is_null()) page_context.open();
    return modal;
}

// The modal's context with the page's text defaults, shown on top, opened on a tab.
void show_modal_on(Gallery& gallery, const std::string& tab) {
    const ContextId page_context = try_close_current_context();
    config::init_modal();
    TabbedModal* modal = config::get_config_modal();
    const ContextId context = modal->get_context();
    context.open();
    Element* root = context.get_root_element();
    root->set_font_family("Inter Variable");
    root->set_typography(theme::Typography::Body);
    root->set_color(theme::Color::Text);
    context.close();
    config::select_tab(tab);
    show_on_top(gallery, context);
    config::open_modal();
    gallery.run_frames(2);
    if (!page_context.is_null()) page_context.open();
}

// The program's five tabs, as a new user has them.
void create_program_tabs() {
    static ScratchFolder scratch;
    config::reset_for_tests();
    config::create_general_tab({true, false, false}, "General");
    config::create_graphics_tab("Graphics");
    config::create_controls_tab("Controls");
    config::create_sound_tab("Sound");
    config::create_mods_tab("Mods");
    config::finalize();
}

} // namespace

void build_graphics_demo(Gallery& gallery) {
    create_program_tabs();
    config::update_msaa_availability(false);
    show_modal_on(gallery, "graphics");
    const ContextId page_context = try_close_current_context();
    const ContextId context = config::config_modal_context();
    context.open();
    auto* page =
        dynamic_cast<ConfigPageOptionsMenu*>(config::get_config_modal()->get_body()->get_children().at(0));
    page->find_option_element("ds_option")->handle_event(Event::hover_event(true));
    context.close();
    if (!page_context.is_null()) page_context.open();
}

void build_controls_demo(Gallery& gallery) {
    tavrininput::set_single_player_mode(true); // as the program starts
    create_program_tabs();
    show_modal_on(gallery, "controls");
}

void build_options_demo(Gallery& gallery) {
    build_modal(gallery);
}

void build_prompt_demo(Gallery& gallery) {
    build_modal(gallery);
    const ContextId page_context = try_close_current_context();
    init_prompt_context();
    show_on_top(gallery, prompt_testing::context());
    config::close_modal(); // asks first: the edit is pending
    if (!page_context.is_null()) page_context.open();
}

} // namespace tavrinui::gallery
