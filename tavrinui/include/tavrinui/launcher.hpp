#pragma once
// The launcher: the first screen. A full-window page with the program's name and
// version and a column of large text options for the registered game (load the game
// image or start the game, controls, settings, mods, exit), and the game-mode list that
// comes before the start when mods with custom game modes are enabled.
//
// Everything here runs on the thread of the UI draw hook with the launcher's context
// open (the free functions open it themselves).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavrin/game_registry.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui {

class LauncherMenu;
class GameOptionsMenu;
class GameModeMenu;

// Where a game options menu sits in the page: bottom left, the middle, bottom right.
enum class GameOptionsAlignment : int { Left = 0, Center = 1, Right = 2 };

// --- Launcher globals ---
// The launcher's page, in the launcher's context (null before `create_launcher`).
LauncherMenu* launcher_menu();
// Replaces the arrangement that `create_launcher` makes (set before the UI starts).
void set_launcher_init_callback(std::function<void(LauncherMenu*)> callback);
// Runs every UI frame while the launcher is shown.
void set_launcher_update_callback(std::function<void(LauncherMenu*)> callback);

// The messages of the game image check, by result code; null for Good and for codes
// without a message.
const char* rom_selection_message(int code);

// One large text option of a game options menu.
class GameOption : public Element {
public:
    GameOption(ResourceId id, Element* parent, const std::string& text, std::function<void()> callback,
               GameOptionsAlignment alignment);
    ~GameOption() override;
    std::string_view get_type_name() override { return "GameOption"; }
    void set_option_text(const std::string& text);
    void set_pressed_callback(std::function<void()> callback);

    std::string text;
    std::function<void()> pressed_callback;
    Label* label = nullptr;
    Style hover_style{ResourceId::null()};
    Style focus_style{ResourceId::null()};
    Style disabled_style{ResourceId::null()};
    Style disabled_hover_style{ResourceId::null()};

protected:
    void process_event(const Event& event) override;

private:
    void init_styles();
};

// The options of one game: start or load, and the settings entry points.
class GameOptionsMenu : public Element {
public:
    GameOptionsMenu(ResourceId id, Element* parent, const std::string& game_id,
                    const std::string& mod_game_id, const std::string& game_title,
                    std::span<const uint8_t> thumbnail, GameOptionsAlignment alignment);
    ~GameOptionsMenu() override;
    std::string_view get_type_name() override { return "GameOptionsMenu"; }

    GameOption* add_option(const std::string& text, std::function<void()> callback);
    // The option reads the start text once a valid image is stored, else the load text.
    // It is the menu's primary focus and the context's autofocus element.
    GameOption* add_start_game_or_load_rom_option(const std::string& load_text,
                                                  const std::string& start_text);
    GameOption* add_setup_controls_option(const std::string& text);
    GameOption* add_settings_option(const std::string& text);
    GameOption* add_mods_option(const std::string& text);
    GameOption* add_exit_option(const std::string& text);
    // The file dialog, then the game image check; each refusal is explained in a message
    // box. `done` hears whether a usable image is now stored.
    void select_rom(std::function<void(bool)> done);

    std::vector<GameOption*> options;
    GameOption* start_option = nullptr;
    std::string game_id;
    std::string mod_game_id;
    std::string game_title;
    std::span<const uint8_t> thumbnail; // not owned: the registered game entry's bytes
    bool rom_valid = false;
    GameOptionsAlignment alignment;

private:
    GameOption* add_modal_option(const std::string& text, const char* tab_id);
    void start_or_load(const std::string& start_text);
};

// The launcher's page.
class LauncherMenu : public Element {
public:
    LauncherMenu(ResourceId id, Element* parent);
    ~LauncherMenu() override;
    std::string_view get_type_name() override { return "LauncherMenu"; }

    // The game registered first with the runtime, with the default options.
    void add_default_game();
    // A new game options menu under `options_area`; an earlier one is taken out of the
    // area's children (not destroyed).
    GameOptionsMenu* add_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                           const std::string& game_title, std::span<const uint8_t> thumbnail,
                                           GameOptionsAlignment alignment);
    Svg* set_background_svg(const std::string& source);
    void remove_title();
    // Hides the options and shows the game-mode list, rebuilt on the next frame.
    void open_game_mode_menu(const std::string& game_id, const std::string& game_title,
                             std::span<const uint8_t> thumbnail);
    // Back to the options, with the start option focused.
    void close_game_mode_menu();

    Element* background = nullptr;
    Element* background_svg = nullptr;
    Element* options_area = nullptr;
    Label* version_label = nullptr;
    Element* title = nullptr;
    GameOptionsMenu* game_options_menu = nullptr;
    GameModeMenu* game_mode_menu = nullptr;
};

// One entry of the game-mode list: thumbnail and title.
class GameModeOption : public Element {
public:
    GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> chosen_callback,
                   const std::string& mode_id, const std::string& title, const std::string& thumbnail_source);
    ~GameModeOption() override;
    std::string_view get_type_name() override { return "GameModeOption"; }

    std::string mode_id;
    std::function<void(const std::string&)> chosen_callback;
    Image* thumbnail_image = nullptr;
    Element* text_column = nullptr;
    Label* title_label = nullptr;
    Style hover_style{ResourceId::null()};
    Style focus_style{ResourceId::null()};
    bool scroll_instantly = false;

protected:
    void process_event(const Event& event) override;
};

// "Select Game Mode": the base game, then every enabled custom game-mode mod.
class GameModeMenu : public Element {
public:
    GameModeMenu(ResourceId id, Element* parent);
    ~GameModeMenu() override;
    std::string_view get_type_name() override { return "GameModeMenu"; }
    // Rebuilds the list from the current mod state.
    void make_options();
    // Releases every thumbnail source this menu queued and forgets them.
    void release_thumbnails();

    Element* content = nullptr;
    Element* option_list = nullptr;
    std::vector<GameModeOption*> mode_options;
    bool rebuild_pending = false;
    int scroll_countdown = 0;
    std::string game_id;
    std::string game_title;
    std::span<const uint8_t> thumbnail;
    std::string selected_mode;
    std::unordered_set<std::string> queued_thumbnails;

protected:
    void process_event(const Event& event) override;
};

// The in-memory image sources of the thumbnails.
std::string game_thumbnail_source(const std::string& game_id);
std::string mod_thumbnail_source(const std::string& mod_id);

// Seams for tests.
namespace launcher_testing {
// Answers the game image check in place of tavrin::select_rom (null restores it).
void set_rom_check(std::function<int(const std::filesystem::path& file, const std::string& game_id)> check);
// Forgets the launcher globals and callbacks (after the UI's deinit).
void reset();
} // namespace launcher_testing

} // namespace tavrinui
