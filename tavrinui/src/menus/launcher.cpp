// The launcher: its globals, the page, the game options menu and its options.
#include "tavrinui/launcher.hpp"

#include <utility>

#include "tavrin/mod_access.hpp"
#include "tavrin/runtime.hpp"
#include "tavrin/version.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

// Update is not in this mask, although process_event handles it: the focus pulse asks for one
// Update at a time through queue_update.
constexpr uint32_t option_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable);

ContextId launcher = ContextId::null();
// A borrowed pointer. The page belongs to the launcher's element tree, and ~LauncherMenu clears
// the pointer when it still names that page, so launcher_menu() can return null before creation
// and after destruction.
LauncherMenu* menu = nullptr;
std::function<void(LauncherMenu*)> init_callback;
std::function<void(LauncherMenu*)> update_callback;
// Replaces the ROM check when set. It returns the numeric value of a tavrin::RomValidationError,
// which is why check_rom casts the real result to int.
std::function<int(const std::filesystem::path&, const std::string&)> rom_check;

int check_rom(const std::filesystem::path& file, const std::string& game_id) {
    if (rom_check) return rom_check(file, game_id);
    return static_cast<int>(tavrin::select_rom(file, game_id));
}

} // namespace

// --- Globals ---

void create_launcher() {
    // The context has to be open while the page is built, because the LauncherMenu constructor
    // takes its children's context from get_current_context(). The init callback runs in the same
    // open context, so it can add elements directly.
    launcher = create_context();
    launcher.open();
    menu = launcher.create_element<LauncherMenu>(launcher.get_root_element());
    // An init callback takes the place of the default game: when one is set, add_default_game is
    // not called and the callback has to add its own options menu. It must be registered before
    // create_launcher, since this is where it is consulted.
    if (init_callback) {
        init_callback(menu);
    } else {
        menu->add_default_game();
    }
    launcher.close();
}

ContextId launcher_context() {
    return launcher;
}

LauncherMenu* launcher_menu() {
    return menu;
}

void set_launcher_init_callback(std::function<void(LauncherMenu*)> callback) {
    init_callback = std::move(callback);
}

void set_launcher_update_callback(std::function<void(LauncherMenu*)> callback) {
    update_callback = std::move(callback);
}

// Runs the update callback with the launcher's context open, so that the callback may change
// elements. The result is the page when a callback ran, and null when none is set.
LauncherMenu* run_launcher_update() {
    launcher.open();
    LauncherMenu* updated = nullptr;
    if (update_callback) {
        update_callback(menu);
        updated = menu;
    }
    launcher.close();
    return updated;
}

// Takes a plain int because check_rom returns one. Good is not among the cases, so it falls to the
// default and yields null, as does an unknown code; select_rom then shows no message box. The
// strings are literals and must not be freed.
const char* rom_selection_message(int code) {
    switch (static_cast<tavrin::RomValidationError>(code)) {
    case tavrin::RomValidationError::FailedToOpen:
        return "Failed to open ROM file.";
    case tavrin::RomValidationError::NotARom:
        return "This is not a valid ROM file.";
    case tavrin::RomValidationError::IncorrectRom:
        return "This ROM is not the correct game.";
    case tavrin::RomValidationError::NotYet:
        return "This game isn't supported yet.";
    case tavrin::RomValidationError::IncorrectVersion:
        return "This ROM is the correct game, but the wrong version.\n"
               "This project requires the NTSC-U VXA version of the game.";
    case tavrin::RomValidationError::OtherError:
        return "An unknown error has occurred.";
    default:
        return nullptr;
    }
}

// --- LauncherMenu ---

LauncherMenu::LauncherMenu(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    const ContextId context = get_current_context();
    set_position(Position::Relative);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    set_background_color(TC::Background1);

    // Created before its siblings so that the title, the options and the version label come later
    // in the tree and are drawn over it. set_background_svg puts its image in here.
    background = context.create_element<Element>(this, 0u, "div", false);
    background->set_position(Position::Absolute);
    background->set_top(0, Unit::Dp);
    background->set_left(0, Unit::Dp);
    background->set_width(100, Unit::Percent);
    background->set_height(100, Unit::Percent);

    title = context.create_element<Element>(this, 0u, "div", false);
    title->set_position(Position::Absolute);
    title->set_top(25, Unit::Percent);
    title->set_left(50, Unit::Percent);
    // The offsets place the title's top left corner, and the shift by half its own size then
    // centres it on that point. In a page 1280 wide, a title 400 wide starts at 640 and moves back
    // by 200, so it spans 440 to 840.
    title->set_translate_2D(-50, -50, Unit::Percent);
    title->set_width_auto();
    title->set_height_auto();
    std::string name;
    try {
        name = programconfig::get_program_name();
    } catch (const std::runtime_error&) {
        // No name set (tools): an empty title.
    }
    Label* title_label = context.create_element<Label>(title, name, theme::Typography::Header1);
    title_label->set_color(TC::Primary);

    options_area = context.create_element<Element>(this, 0u, "div", false);
    options_area->set_position(Position::Absolute);
    options_area->set_top(24, Unit::Dp);
    options_area->set_right(24, Unit::Dp);
    options_area->set_bottom(24, Unit::Dp);
    options_area->set_left(24, Unit::Dp);

    version_label = context.create_element<Label>(this, "v" + tavrin::get_project_version().to_string(),
                                                  LabelStyle::Normal);
    version_label->set_position(Position::Absolute);
    version_label->set_bottom(4, Unit::Dp);
    version_label->set_left(4, Unit::Dp);
}

LauncherMenu::~LauncherMenu() {
    // The comparison matters when another page has been created since, or after a reset:
    // destroying the old page must not clear the pointer to the newer one.
    if (menu == this) menu = nullptr;
}

void LauncherMenu::add_default_game() {
    const std::vector<tavrin::GameEntry> games = tavrin::registered_games();
    // With no registered game the page stays without an options menu. With several, the first one
    // registered is used and the others are ignored here.
    if (games.empty()) return;
    const tavrin::GameEntry& game = games.front();
    // The entry's thumbnail is static data of the program: it outlives the launcher.
    GameOptionsMenu* options = add_game_options_menu(game.game_id, game.mod_game_id, game.display_name,
                                                     game.thumbnail, GameOptionsAlignment::Center);
    update_game_mod_id(game.mod_game_id);
    options->add_start_game_or_load_rom_option("Load ROM", "Start Game");
    options->add_setup_controls_option("Controls");
    options->add_settings_option("Settings");
    options->add_mods_option("Mods");
    options->add_exit_option("Exit");
}

GameOptionsMenu* LauncherMenu::add_game_options_menu(const std::string& game_id,
                                                     const std::string& mod_game_id,
                                                     const std::string& game_title,
                                                     std::span<const uint8_t> thumbnail,
                                                     GameOptionsAlignment alignment) {
    // The page holds one options menu at a time, so the earlier one leaves the options area first.
    // Pointers that a caller kept from the previous call, to the menu or its options, must not be
    // used after this.
    if (game_options_menu != nullptr) options_area->remove_child(game_options_menu->get_resource_id(), false);
    game_options_menu = get_current_context().create_element<GameOptionsMenu>(
        options_area, game_id, mod_game_id, game_title, thumbnail, alignment);
    update_game_mod_id(mod_game_id);
    return game_options_menu;
}

Svg* LauncherMenu::set_background_svg(const std::string& source) {
    if (background_svg != nullptr) {
        // This empties the whole background element, so other children placed there go as well,
        // and an Svg pointer returned by an earlier call is stale. The new image fills the width,
        // takes its height from the drawing and is centred vertically.
        background->clear_children();
        background_svg = nullptr;
    }
    Svg* svg = get_current_context().create_element<Svg>(background, source);
    svg->set_position(Position::Absolute);
    svg->set_top(50, Unit::Percent);
    svg->set_left(0, Unit::Dp);
    svg->set_height_auto();
    svg->set_width(100, Unit::Percent);
    svg->set_translate_2D(0, -50, Unit::Percent);
    background_svg = svg;
    return svg;
}

void LauncherMenu::remove_title() {
    // Clearing the pointer below makes a second call harmless. The label is a child of the title
    // element and goes with it.
    if (title == nullptr) return;
    remove_child(title->get_resource_id(), true);
    title = nullptr;
}

// --- GameOptionsMenu ---

GameOptionsMenu::GameOptionsMenu(ResourceId id, Element* parent, const std::string& game_id_in,
                                 const std::string& mod_game_id_in, const std::string& game_title_in,
                                 std::span<const uint8_t> thumbnail_in, GameOptionsAlignment alignment_in)
    : Element(id, parent, 0, "div", false), game_id(game_id_in), mod_game_id(mod_game_id_in),
      game_title(game_title_in), thumbnail(thumbnail_in), rom_valid(tavrin::is_rom_valid(game_id_in)),
      alignment(alignment_in) {
    set_position(Position::Absolute);
    set_display(Display::Flex);
    set_height_auto();
    set_width(50, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_gap(8, Unit::Dp);
    set_align_items(AlignItems::Center);
    set_as_navigation_container(NavigationType::Vertical);
    // With wrapping, moving down from the last option returns to the first, and moving up from the
    // first goes to the last.
    set_nav_wrapping(true);
    switch (alignment) {
    case GameOptionsAlignment::Left:
        set_left(24, Unit::Dp);
        set_bottom(24, Unit::Dp);
        break;
    case GameOptionsAlignment::Center:
        // The menu is half as wide as its area, so starting at 50% and shifting back by half its
        // own width makes it span 25% to 75%. There is no vertical shift: the bottom edge is
        // anchored, and the menu grows upwards as options are added.
        set_left(50, Unit::Percent);
        set_bottom(25, Unit::Percent);
        set_translate_2D(-50, 0, Unit::Percent);
        break;
    case GameOptionsAlignment::Right:
        set_right(24, Unit::Dp);
        set_bottom(24, Unit::Dp);
        break;
    }
}

GameOptionsMenu::~GameOptionsMenu() = default;

GameOption* GameOptionsMenu::add_option(const std::string& text, std::function<void()> callback) {
    // Each option gets the menu's alignment, which places its label. The vector keeps borrowed
    // pointers in the order of adding, while the elements themselves are children of this menu.
    GameOption* option =
        get_current_context().create_element<GameOption>(this, text, std::move(callback), alignment);
    options.push_back(option);
    return option;
}

GameOption* GameOptionsMenu::add_start_game_or_load_rom_option(const std::string& load_text,
                                                               const std::string& start_text) {
    // The text is chosen from rom_valid, which was read when the menu was built. The callback is
    // attached afterwards and keeps its own copy of start_text, because start_or_load needs it
    // later to relabel the option.
    GameOption* option = add_option(rom_valid ? start_text : load_text, nullptr);
    option->set_as_primary_focus(true);
    get_current_context().set_autofocus_element(option);
    option->set_pressed_callback([this, start_text] { start_or_load(start_text); });
    start_option = option;
    return option;
}

void GameOptionsMenu::start_or_load(const std::string& start_text) {
    // Loading a ROM does not start the game. Without a valid ROM the first click opens the file
    // dialog, and success sets rom_valid and changes the text, for example from "Load ROM" to
    // "Start Game". The next click takes this branch and starts.
    if (rom_valid) {
        update_game_mod_id(mod_game_id);
        // Custom game modes lead to the mode menu, which needs the launcher to stay visible, so
        // this path returns before hide_all_contexts. Without them the game starts at once.
        if (tavrin::mods::num_custom_gamemodes(mod_game_id, false) != 0) {
            if (LauncherMenu* page = launcher_menu())
                page->open_game_mode_menu(game_id, game_title, thumbnail);
            return;
        }
        tavrin::start_game(game_id, "");
        hide_all_contexts();
        return;
    }
    select_rom([this, start_text](bool success) {
        if (!success) return;
        rom_valid = true;
        // The launcher's context may or may not be open when the answer arrives. Changing the
        // label needs it open, and it is closed again only if it was opened here, so a caller that
        // had it open finds it unchanged.
        const bool opened = launcher.open_if_not_already();
        if (start_option != nullptr) start_option->set_option_text(start_text);
        if (opened) launcher.close();
    });
}

GameOption* GameOptionsMenu::add_modal_option(const std::string& text, const char* tab_id) {
    // The tab id is copied into the callback, so it does not depend on the caller's pointer. When
    // pressed, the tab is selected before the modal opens, and the other contexts are hidden first
    // because hiding them afterwards would hide the modal too.
    return add_option(text, [this, tab = std::string(tab_id)] {
        update_game_mod_id(mod_game_id);
        config::select_tab(tab);
        hide_all_contexts();
        config::open_modal();
    });
}

GameOption* GameOptionsMenu::add_setup_controls_option(const std::string& text) {
    return add_modal_option(text, "controls");
}

GameOption* GameOptionsMenu::add_settings_option(const std::string& text) {
    return add_modal_option(text, "general");
}

GameOption* GameOptionsMenu::add_mods_option(const std::string& text) {
    return add_modal_option(text, "mods");
}

GameOption* GameOptionsMenu::add_exit_option(const std::string& text) {
    return add_option(text, [] { tavrin::quit(); });
}

void GameOptionsMenu::select_rom(std::function<void(bool)> done) {
    open_file_dialog([this, &done](bool chosen, const std::filesystem::path& path) {
        // Each outcome reports to done once: false for a cancelled dialog, true for Good, and
        // false for a failed check. For IncorrectRom, the user sees "This ROM is not the correct
        // game." and then done(false) leaves the option's text as it was.
        if (!chosen) {
            done(false);
            return;
        }
        const int result = check_rom(path, game_id);
        if (result == static_cast<int>(tavrin::RomValidationError::Good)) {
            done(true);
            return;
        }
        if (const char* message = rom_selection_message(result)) message_box(message);
        done(false);
    });
}

// --- GameOption ---

GameOption::GameOption(ResourceId id, Element* parent, const std::string& text_in,
                       std::function<void()> callback, GameOptionsAlignment alignment)
    : Element(id, parent, option_events, "button", false), text(text_in),
      pressed_callback(std::move(callback)) {
    set_opacity(1);
    set_cursor(Cursor::Pointer);
    set_tab_index_auto();
    set_focusable(true);
    for (NavDirection direction :
         {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left})
        set_nav_auto(direction);
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    // The button spans the full width of the menu, so the alignment has to be applied to its
    // content; otherwise a right-hand menu would still show its labels on the left.
    switch (alignment) {
    case GameOptionsAlignment::Left:
        set_justify_content(JustifyContent::FlexStart);
        break;
    case GameOptionsAlignment::Center:
        set_justify_content(JustifyContent::Center);
        break;
    case GameOptionsAlignment::Right:
        set_justify_content(JustifyContent::FlexEnd);
        break;
    }
    set_height_auto();
    disabled_style.set_tab_index_none();
    disabled_style.set_cursor(Cursor::None);
    label = get_current_context().create_element<Label>(this, text, theme::Typography::LabelLG);
    init_styles();
}

GameOption::~GameOption() = default;

void GameOption::init_styles() {
    set_width(100, Unit::Percent);
    set_padding(16, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_background_color(TC::Transparent);
    set_color(TC::TextDim);
    hover_style.set_background_color(TC::Elevated);
    hover_style.set_color(TC::TextActive);
    add_style(&hover_style, "hover");
    focus_style.set_background_color(TC::Elevated);
    focus_style.set_color(TC::TextActive);
    add_style(&focus_style, "focus");
    disabled_style.set_opacity(0.5f);
    disabled_style.set_background_color(TC::Transparent);
    add_style(&disabled_style, "disabled");
    // Covers a button that is disabled while the pointer is over it: the Enable event turns on
    // "disabled" without turning off "hover", and this combined style keeps the raised hover
    // background from showing.
    disabled_hover_style.set_opacity(0.5f);
    disabled_hover_style.set_background_color(TC::Transparent);
    add_style(&disabled_hover_style, {"hover", "disabled"});
}

void GameOption::set_option_text(const std::string& text_in) {
    text = text_in;
    label->set_text(text);
}

void GameOption::set_pressed_callback(std::function<void()> callback) {
    pressed_callback = std::move(callback);
}

void GameOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // A click on a disabled option, or on one without a callback, does nothing.
        if (is_enabled() && pressed_callback) {
            // The callback may replace itself (or the launcher may be rearranged): run a copy.
            const std::function<void()> callback = pressed_callback;
            callback();
        }
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        // Starts the pulse. The Update case below keeps it going by queueing itself again for as
        // long as the focus style is on.
        if (active) queue_update();
        break;
    }
    case EventType::Hover:
        // A disabled option does not take the hover style, but leaving it still clears one that
        // was set earlier.
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.variant).active;
        set_style_enabled("disabled", !active);
        set_cursor(active ? Cursor::Pointer : Cursor::None);
        set_focusable(active);
        break;
    }
    case EventType::Update:
        // Once focus is lost this test fails and nothing is queued, which ends the pulse. Changing
        // focus_style alone does not alter the drawn element, hence the apply_styles call.
        if (is_style_enabled("focus")) {
            focus_style.set_color(get_pulse_color_value(750));
            apply_styles();
            queue_update();
        }
        break;
    default:
        break;
    }
}

// --- Seams ---

namespace launcher_testing {

void set_rom_check(std::function<int(const std::filesystem::path& file, const std::string& game_id)> check) {
    rom_check = std::move(check);
}

void reset() {
    // Forgets the handles and callbacks without destroying anything. A page that still exists
    // finds in its destructor that menu no longer names it and leaves the pointer alone.
    launcher = ContextId::null();
    menu = nullptr;
    init_callback = nullptr;
    update_callback = nullptr;
    rom_check = nullptr;
}

} // namespace launcher_testing

} // namespace tavrinui
