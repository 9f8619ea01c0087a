// The launcher on a started UI without a device: the page and its options, the game
// image selection through the real check (the file dialog answers through its seam),
// the start of the game, the settings entry points, and the game-mode list built from
// mods in the mods folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrin/game_registry.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/launcher.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/native_ui.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "test_dir.hpp"
#include "test_image.hpp"
#include "ui_state_testing.hpp"

namespace {

namespace fs = std::filesystem;
namespace native_ui = tavrinui::native_ui;
using namespace tavrinui;
using tavrin::mods::testing::manifest;
using tavrin::mods::testing::write_mod_folder;
using tavrinui::testing::UiStateTest;

// Both registered entries carry this mod game id. The manifests written by the fixture use it too,
// so their mods belong to the launcher's game.
constexpr char mod_game[] = "launchertest";
constexpr char other_game[] = "launcher.other";
const uint8_t game_thumbnail[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};

// Built once and returned by reference, so the registered digest, the files offered to the dialog
// and the expected stored copy all come from the same bytes.
const std::vector<uint8_t>& synthetic_image() {
    static const std::vector<uint8_t> bytes = test_image::build().bytes;
    return bytes;
}

// The entries the launcher sees: the synthetic image's game first (the default game),
// then one that expects another digest.
void register_games() {
    // The registry outlives a single test while SetUp runs for each one, so the flag keeps the two
    // entries from being registered again.
    static bool done = false;
    if (done) return;
    done = true;
    tavrin::mods::connect_runtime();
    tavrin::GameEntry entry;
    entry.internal_name = test_image::internal_name;
    entry.display_name = "Synthetic Game";
    entry.game_id = test_image::game_id;
    entry.mod_game_id = mod_game;
    // The digest is computed from the very bytes the tests write to disk, which lets the real
    // check accept them.
    entry.rom_hash = tavrin::rom_digest(synthetic_image());
    // The span points at the static array and copies nothing. A later test compares the menu's
    // data pointer with the array, so the storage has to outlive the entry.
    entry.thumbnail = std::span<const uint8_t>(game_thumbnail, sizeof game_thumbnail);
    tavrin::register_game(entry);
    // The same entry object is reused: internal name, mod game id and thumbnail carry over, and
    // just the id, the display name and the digest change.
    entry.game_id = other_game;
    entry.display_name = "Other Version";
    // Flipping the lowest bit gives a digest that cannot equal the real one. The good image
    // therefore matches this entry by name but not by digest.
    entry.rom_hash = entry.rom_hash ^ 1;
    tavrin::register_game(entry);
}

// An empty vector still creates a file, of zero length. The stream closes on return, so the bytes
// are on disk before anything reads them.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The markup is read under the UI state mutex, and the copy is returned after the element has been
// read.
std::string inner(Element* element) {
    std::lock_guard lock(ui_state_mutex);
    return element->get_base()->GetInnerRML();
}

// Queues a press and a release, and the callers draw a frame afterwards to have them handled. The
// release reuses the same event object, so it carries the same key.
void press_return() {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_RETURN;
    event.key.keysym.sym = SDLK_RETURN;
    queue_event(&event);
    event.type = SDL_KEYUP;
    queue_event(&event);
}

class Launcher : public UiStateTest {
protected:
    // mods.json has to exist before the scan reads it. The dialog provider and the settings tabs
    // are installed before the base SetUp runs.
    void SetUp() override {
        register_games();
        tavrin::set_config_path(app.path());
        tavrin::init_mod_paths();
        write_mods_json({}, "");
        tavrin::mods::scan_mods();
        native_ui::start();
        // The provider reads `answer` at the time of the call, so a test can change the reply
        // between two clicks. It also counts each request, which lets tests prove that no dialog
        // was opened.
        native_ui::set_dialog_provider([this](const native_ui::DialogRequest& request) {
            ++dialogs;
            EXPECT_EQ(request.kind, native_ui::DialogKind::OpenFile);
            EXPECT_TRUE(request.filters.empty());
            if (answer.empty()) return native_ui::DialogAnswer{native_ui::DialogResult::Cancel, {}};
            return native_ui::DialogAnswer{native_ui::DialogResult::Okay, {answer}};
        });
        // Two tabs are added here. The settings test also expects a "general" tab, which does not
        // come from this function.
        register_settings = [] {
            config::add_tab("Controls", "controls", [](ContextId, Element*) {});
            config::add_tab("Mods", "mods", [](ContextId, Element*) {});
        };
        UiStateTest::SetUp();
        tavrin::set_config_path(app.path()); // the application folder of these tests
    }
    // The provider captures this fixture, so it has to be removed before the fixture is destroyed.
    // The validity flags and the game mod id are global state and would otherwise leak into the
    // next test.
    void TearDown() override {
        UiStateTest::TearDown();
        launcher_testing::reset();
        native_ui::set_dialog_provider({});
        native_ui::stop();
        tavrin::set_rom_valid(test_image::game_id, false);
        tavrin::set_rom_valid(other_game, false);
        tavrin::mods::close_mods();
        update_game_mod_id("");
    }

    // The enabled mods, in mod order, and the game mode started last.
    void write_mods_json(const std::vector<std::string>& enabled, const std::string& latest) {
        // Each inner pair starts with a string, so nlohmann builds an object from the list.
        // Enabled {"alpha", "bravo"} with latest "bravo" gives both arrays as ["alpha","bravo"]
        // and latest_game_mode as "bravo".
        const nlohmann::json list = {
            {"enabled_mods", enabled}, {"mod_order", enabled}, {"latest_game_mode", latest}};
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a scan can follow.
        std::ofstream(app.path() / "mods.json") << list.dump();
    }

    // A custom game-mode mod in the mods folder (a thumbnail when `thumb` is not empty).
    void add_mode_mod(const std::string& id, const std::string& name, const std::string& thumb,
                      bool enabled_by_default, const std::vector<std::string>& dependencies = {}) {
        // Starts from the shared test manifest and overrides what makes it a game mode. The
        // dependencies key is touched just when there are some, so the manifest otherwise keeps
        // what the helper gave it.
        nlohmann::json m = manifest(id, mod_game);
        m["display_name"] = name;
        m["custom_gamemode"] = true;
        m["enabled_by_default"] = enabled_by_default;
        if (!dependencies.empty()) m["dependencies"] = dependencies;
        tavrin::mods::testing::ModFiles files;
        if (!thumb.empty()) files["thumb.png"] = thumb;
        write_mod_folder(app.path() / "mods" / id, m, files);
    }

    // Looks the menu up through the current page on every call, so it stays right after a test
    // tears the UI down and starts it again.
    GameOptionsMenu* options() { return launcher_menu()->game_options_menu; }

    // A click on an element, delivered with the launcher's context open (as the draw hook does).
    void click(Element* element) {
        // The event goes straight to the element, bypassing the input queue and hit testing, so
        // the 0, 0 position does not select the target. Effects of the handler can be checked as
        // soon as this returns, without a frame.
        launcher_context().open();
        element->handle_event(Event::click_event(0, 0));
        launcher_context().close();
    }

    TempDir app;
    std::string answer; // empty: the dialog is cancelled
    int dialogs = 0;
};

TEST_F(Launcher, PageHoldsTheProgramNameTheVersionAndTheDefaultOptionsInOrder) {
    draw_frame();
    LauncherMenu* page = launcher_menu();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->get_type_name(), "LauncherMenu");
    EXPECT_EQ(page->get_base()->GetId(), "LauncherMenu-" + std::to_string(page->get_resource_id().key));
    ASSERT_NE(page->title, nullptr);
    EXPECT_EQ(inner(page->title->get_children().at(0)), "Tavrin Test");
    EXPECT_EQ(inner(page->version_label), "v" + tavrin::get_project_version().to_string());
    EXPECT_EQ(get_game_mod_id(), mod_game);

    GameOptionsMenu* menu = options();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->get_type_name(), "GameOptionsMenu");
    EXPECT_EQ(menu->game_id, test_image::game_id);
    EXPECT_EQ(menu->game_title, "Synthetic Game");
    // Comparing addresses, not contents, shows that the menu refers to the registered thumbnail
    // bytes without copying them.
    EXPECT_EQ(menu->thumbnail.data(), game_thumbnail);
    EXPECT_FALSE(menu->rom_valid);
    std::vector<std::string> texts;
    for (GameOption* option : menu->options) {
        EXPECT_EQ(option->get_type_name(), "GameOption");
        texts.push_back(inner(option->label));
    }
    // Other tests pick options by position in this list: 1 is Controls, 2 Settings, 3 Mods and 4
    // Exit. A change of order has to be carried over to them.
    EXPECT_EQ(texts, (std::vector<std::string>{"Load ROM", "Controls", "Settings", "Mods", "Exit"}));
    ASSERT_EQ(menu->start_option, menu->options.front());
    EXPECT_TRUE(menu->start_option->is_primary_focus());
    // Autofocus names the element that is to receive the focus. The actual focus is checked
    // further down, after another frame.
    EXPECT_EQ(launcher_context().get_autofocus_element(), menu->start_option);
    EXPECT_TRUE(is_context_shown(launcher_context()));

    // Shown: the start option has the focus, and the focused option's text pulses.
    draw_frame();
    launcher_context().open();
    EXPECT_EQ(launcher_context().get_focused_element(), menu->start_option);
    launcher_context().close();
    EXPECT_TRUE(menu->start_option->is_style_enabled("focus"));
    EXPECT_EQ(run_launcher_update(), nullptr); // no update callback
}

TEST_F(Launcher, EveryResultOfTheImageCheckIsExplainedAndOnlyAGoodImageIsStored) {
    const fs::path stored = app.path() / (std::string(test_image::game_id) + ".z64");
    const fs::path files = app.path() / "files";
    fs::create_directories(files);
    write_bytes(files / "empty.z64", {});
    // A folder with an image's file name: the path exists, but it cannot be read as a file.
    fs::create_directories(files / "folder.z64");
    write_bytes(files / "three.z64", {0x80, 0x37, 0x12});
    // With every byte equal, the data looks the same in any byte order, so no order can be
    // recognised although the file is long enough.
    write_bytes(files / "unknown.z64", std::vector<uint8_t>(4096, 0x11));
    std::vector<uint8_t> other_name = synthetic_image();
    // Overwrites bytes 32 to 51 with a name padded to exactly 20 characters, leaving size and byte
    // order alone. The digest changes as well, so the message expected for this file also shows
    // that the name is judged before the digest.
    std::copy_n("SOME OTHER GAME     ", 20, other_name.begin() + 32);
    write_bytes(files / "other_name.z64", other_name);
    write_bytes(files / "game.v64",
                test_image::in_order(synthetic_image(), test_image::Order::HalfwordSwapped));

    struct Case {
        const char* what;
        std::string file;          // empty: the dialog is cancelled
        const char* game;          // the menu's game id
        const char* message;       // null: no message
        bool app_folder_is_a_file; // the stored copy cannot be written
    };
    // The same good file appears twice: against the other entry it fails on the digest, and
    // against its own entry it passes the check but fails when the copy is written.
    const Case cases[] = {
        {"cancelled", "", test_image::game_id, nullptr, false},
        {"empty", "empty.z64", test_image::game_id, "Failed to open ROM file.", false},
        {"directory", "folder.z64", test_image::game_id, "Failed to open ROM file.", false},
        {"three bytes", "three.z64", test_image::game_id, "This is not a valid ROM file.", false},
        {"unknown order", "unknown.z64", test_image::game_id, "This is not a valid ROM file.", false},
        {"other name", "other_name.z64", test_image::game_id, "This ROM is not the correct game.", false},
        {"other digest", "game.v64", other_game,
         "This ROM is the correct game, but the wrong version.\n"
         "This project requires the NTSC-U VXA version of the game.",
         false},
        {"unwritable", "game.v64", test_image::game_id, "An unknown error has occurred.", true},
    };
    draw_frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = c.file.empty() ? std::string() : (files / c.file).string();
        launcher_context().open();
        // A new menu for each case starts from an unvalidated state, so one case cannot influence
        // the label or the flag of the next.
        GameOptionsMenu* menu = launcher_menu()->add_game_options_menu(c.game, mod_game, "Game", {},
                                                                       GameOptionsAlignment::Center);
        GameOption* start = menu->add_start_game_or_load_rom_option("Load ROM", "Start Game");
        launcher_context().close();
        // Message boxes and dialogs accumulate over the whole test, so each case compares against
        // the counts taken just before its click.
        const size_t boxes_before = message_boxes().size();
        const int dialogs_before = dialogs;
        const fs::path file_app = app.path() / "not_a_folder";
        if (c.app_folder_is_a_file) {
            // With a regular file as the application folder, no path below it can be created, so
            // storing the copy fails after a successful check.
            std::ofstream(file_app) << "x";
            tavrin::set_config_path(file_app);
        }
        click(start);
        // Restored right after the click, because the path checks below and the next cases work
        // with the real folder.
        tavrin::set_config_path(app.path());
        EXPECT_EQ(dialogs, dialogs_before + 1);
        const std::vector<std::string> boxes = message_boxes();
        if (c.message == nullptr) {
            EXPECT_EQ(boxes.size(), boxes_before);
        } else {
            // Has to be an ASSERT: if no box was added, back() would read a message from an
            // earlier case or from an empty list.
            ASSERT_EQ(boxes.size(), boxes_before + 1);
            EXPECT_EQ(boxes.back(), c.message);
        }
        EXPECT_FALSE(menu->rom_valid);
        EXPECT_EQ(start->text, "Load ROM");
        // Neither game's stored name may appear after a failure, whichever entry the case used.
        EXPECT_FALSE(fs::exists(stored));
        EXPECT_FALSE(fs::exists(app.path() / (std::string(other_game) + ".z64")));
        EXPECT_FALSE(tavrin::is_game_started());
    }

    // The good image in halfword-swapped order: stored in big-endian order, the option
    // now starts the game, and nothing started by itself.
    answer = (files / "game.v64").string();
    GameOption* start = options()->start_option;
    click(start);
    EXPECT_TRUE(options()->rom_valid);
    EXPECT_EQ(start->text, "Start Game");
    draw_frame();
    EXPECT_EQ(inner(start->label), "Start Game");
    ASSERT_TRUE(fs::exists(stored));
    // Compared with the original image and not with the file that was picked, which proves that
    // the bytes were reordered on the way to the stored copy.
    EXPECT_EQ(read_file(stored), std::string(synthetic_image().begin(), synthetic_image().end()));
    EXPECT_FALSE(tavrin::is_game_started());

    // Pressed again (Return on the focused option): the game starts at once, without a dialog.
    launcher_context().open();
    // Return is delivered to the focused element, so the focus is set explicitly and does not
    // depend on what the clicks before left behind.
    start->focus();
    launcher_context().close();
    const int dialogs_before = dialogs;
    press_return();
    draw_frame();
    EXPECT_EQ(dialogs, dialogs_before);
    EXPECT_TRUE(tavrin::is_game_started());
    EXPECT_EQ(tavrin::get_current_game_id(), test_image::game_id);
    EXPECT_EQ(tavrin::get_current_game_mode(), "");
    EXPECT_FALSE(has_shown_contexts());
}

// The program's start: the window opens under a pointer resting over "Controls", and SDL
// reports the window entered and the pointer's position there, with no movement. That is
// no reason to leave keyboard mode or to remember a hover: the first Return starts the game.
TEST_F(Launcher, AWindowOpeningUnderTheRestingPointerLeavesTheFirstReturnToTheStartOption) {
    write_bytes(app.path() / (std::string(test_image::game_id) + ".z64"), synthetic_image());
    tavrin::set_rom_valid(test_image::game_id, true);
    // The page was built while the image was still invalid. Restarting the UI after setting the
    // flag builds it anew, with a start option that already reads "Start Game".
    deinit_hook();
    start_ui();
    draw_frame(); // shown and laid out
    GameOption* start = options()->start_option;
    GameOption* controls = options()->options.at(1);
    ASSERT_EQ(start->text, "Start Game");
    ASSERT_EQ(controls->text, "Controls");

    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_ENTER;
    queue_event(&event);
    event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = width / 2; // the pointer rests at the window's centre
    event.motion.y = height / 2;
    {
        // Proves the test's own premise. If the layout moved Controls away from the centre, the
        // checks below would pass without testing anything. The lock ends with this block, before
        // the next frames are drawn.
        std::lock_guard lock(ui_state_mutex);
        Rml::Element* under = controls->get_base()->GetContext()->GetElementAtPoint(
            Rml::Vector2f(float(event.motion.x), float(event.motion.y)));
        ASSERT_TRUE(under == controls->get_base() || controls->get_base()->IsAncestorOf(under));
    }
    queue_event(&event);
    draw_frame();
    draw_frame(); // a layout pass under the still pointer
    EXPECT_FALSE(is_mouse_active());
    launcher_context().open();
    EXPECT_EQ(launcher_context().get_focused_element(), start);
    // A remembered hover would show that the resting pointer had been taken for real mouse use.
    EXPECT_EQ(launcher_context().get_root_element()->get_last_hovered(), nullptr);
    launcher_context().close();

    press_return();
    draw_frame();
    EXPECT_EQ(dialogs, 0);
    ASSERT_TRUE(tavrin::is_game_started());
    EXPECT_EQ(tavrin::get_current_game_id(), test_image::game_id);
    EXPECT_FALSE(has_shown_contexts());
}

TEST_F(Launcher, ResultsTheCheckNeverGivesFollowTheirRule) {
    // 4 has a message; 7 and -1 have none. None of them stores anything or validates.
    const struct {
        int code;
        const char* message;
    } cases[] = {{4, "This game isn't supported yet."}, {7, nullptr}, {-1, nullptr}};
    answer = (app.path() / "anything.z64").string();
    draw_frame();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<std::string> checked;
        // The lambda refers to this iteration's vector. The next iteration, or the replacement
        // after the loop, installs a new check before another selection can call it.
        launcher_testing::set_rom_check([&](const fs::path& file, const std::string& game) {
            checked.push_back(file.string() + "|" + game);
            return c.code;
        });
        const size_t before = message_boxes().size();
        click(options()->start_option);
        // One call with the path from the dialog and the menu's game id. The file does not exist,
        // which is fine because the replaced check does not open it.
        EXPECT_EQ(checked, std::vector<std::string>{answer + "|" + test_image::game_id});
        EXPECT_EQ(message_boxes().size(), before + (c.message ? 1 : 0));
        if (c.message) {
            EXPECT_EQ(message_boxes().back(), c.message);
        }
        EXPECT_FALSE(options()->rom_valid);
        EXPECT_EQ(options()->start_option->text, "Load ROM");
    }
    // select_rom itself reports the outcome to its caller.
    std::vector<bool> outcomes;
    // Code 0 means success, so the first selection reports true. The second one is cancelled in
    // the dialog and reports false.
    launcher_testing::set_rom_check([](const fs::path&, const std::string&) { return 0; });
    launcher_context().open();
    options()->select_rom([&](bool ok) { outcomes.push_back(ok); });
    answer.clear();
    options()->select_rom([&](bool ok) { outcomes.push_back(ok); });
    launcher_context().close();
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
}

TEST_F(Launcher, SettingsEntryPointsOpenTheModalOnTheirTabAndExitQuits) {
    draw_frame();
    GameOptionsMenu* menu = options();
    const struct {
        size_t index;
        const char* tab;
    } cases[] = {{1, "controls"}, {2, "general"}, {3, "mods"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        // A deliberately wrong id, so the check after the click proves that the option itself puts
        // the menu's mod game id back.
        update_game_mod_id("changed");
        // Opening the settings hides the launcher, so from the second case on it has to be shown
        // again before its options are clicked.
        if (!is_context_shown(launcher_context())) show_context(launcher_context());
        click(menu->options.at(c.index));
        EXPECT_EQ(get_game_mod_id(), mod_game);
        EXPECT_FALSE(is_context_shown(launcher_context()));
        EXPECT_TRUE(is_context_shown(config::config_modal_context()));
        TabbedModal* modal = config::get_config_modal();
        // Checked before the cast, since a negative index would turn into a huge unsigned
        // position.
        ASSERT_GE(modal->get_active_tab(), 0);
        EXPECT_EQ(modal->get_tabs().at(static_cast<size_t>(modal->get_active_tab())).id, c.tab);
        hide_context(config::config_modal_context());
    }

    EXPECT_FALSE(tavrin::is_quit_requested());
    click(menu->options.at(4));
    EXPECT_TRUE(tavrin::is_quit_requested());
}

TEST_F(Launcher, ADisabledOptionNeitherHighlightsNorActs) {
    draw_frame();
    int pressed = 0;
    launcher_context().open();
    GameOption* option = options()->add_option("Extra", [&] { ++pressed; });
    option->set_enabled(false);
    option->handle_event(Event::hover_event(true));
    option->handle_event(Event::click_event(0, 0));
    EXPECT_EQ(pressed, 0);
    EXPECT_FALSE(option->is_style_enabled("hover"));
    EXPECT_TRUE(option->is_style_enabled("disabled"));
    // The same two events are repeated on the enabled option. This shows that they do work, and
    // that the disabled state was what stopped them before.
    option->set_enabled(true);
    option->handle_event(Event::hover_event(true));
    option->handle_event(Event::click_event(0, 0));
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(option->is_style_enabled("hover"));
    launcher_context().close();
}

TEST_F(Launcher, CallbacksArrangeAndUpdateThePage) {
    // An init callback replaces the default arrangement; the update callback runs per frame.
    deinit_hook();
    int updates = 0;
    // Set between deinit_hook and start_ui, because the callback runs while the page is being
    // built.
    set_launcher_init_callback([](LauncherMenu* page) {
        page->remove_title();
        page->set_background_svg("icons/Cart.svg");
        page->set_background_svg("icons/Cart.svg"); // replaces the first
        GameOptionsMenu* menu =
            page->add_game_options_menu("custom", "", "Custom", {}, GameOptionsAlignment::Right);
        menu->add_exit_option("Leave");
    });
    set_launcher_update_callback([&](LauncherMenu*) { ++updates; });
    start_ui();
    LauncherMenu* page = launcher_menu();
    EXPECT_EQ(page->title, nullptr);
    EXPECT_EQ(page->background->get_children().size(), 1u);
    EXPECT_EQ(page->background_svg, page->background->get_children().front());
    EXPECT_EQ(page->game_options_menu->options.size(), 1u);
    EXPECT_EQ(get_game_mod_id(), "");
    draw_frame();
    draw_frame();
    // Two frames give two updates. This has to come before the direct call on the next line, which
    // runs the callback once more.
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(run_launcher_update(), page);
}

class GameModes : public Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        // With the image already valid, the start option offers the game and not the file dialog,
        // which is the way into the mode list.
        tavrin::set_rom_valid(test_image::game_id, true);
        deinit_hook(); // restarted by each test once its mods are in place
    }

    void start_with_mods() {
        // The scan comes first so that the page is built with the mods the test has just written.
        tavrin::mods::scan_mods();
        start_ui();
        draw_frame();
    }

    void press_start() {
        click(options()->start_option);
        draw_frame(); // the rebuild
    }

    GameModeMenu* list() { return launcher_menu()->game_mode_menu; }

    // Gives "id=title" per entry in list order. The base game has an empty mode id, so it reads
    // "=Synthetic Game".
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (GameModeOption* option : list()->mode_options)
            out.push_back(option->mode_id + "=" + inner(option->title_label));
        return out;
    }

    // The cast gives null when the focus is elsewhere or on another kind of element, so a
    // comparison in the test fails cleanly.
    GameModeOption* focused() {
        launcher_context().open();
        Element* element = launcher_context().get_focused_element();
        launcher_context().close();
        return dynamic_cast<GameModeOption*>(element);
    }
};

TEST_F(GameModes, WithoutCustomModesStartGoesStraightToTheGame) {
    // Installed but neither enabled nor required, so it does not count as a choice and the list is
    // not even created.
    add_mode_mod("off", "Disabled Mode", "", false);
    write_mods_json({}, "");
    start_with_mods();
    EXPECT_EQ(options()->start_option->text, "Start Game");
    click(options()->start_option);
    EXPECT_EQ(list(), nullptr);
    EXPECT_TRUE(tavrin::is_game_started());
    EXPECT_EQ(tavrin::get_current_game_mode(), "");
}

TEST_F(GameModes, ListHoldsTheBaseGameAndEveryEnabledOrRequiredModeMod) {
    add_mode_mod("alpha", "Alpha Mode", "alpha-thumb", false);
    add_mode_mod("bravo", "Bravo Mode", "", false); // no thumbnail
    add_mode_mod("off", "Disabled Mode", "", false);
    add_mode_mod("needed", "Needed Mode", "", false);
    nlohmann::json needs = manifest("needs", mod_game);
    // This mod is enabled but is no game mode itself. It pulls in "needed", which is in no enabled
    // list, while staying out of the entries.
    needs["dependencies"] = {"needed:1.0.0"};
    needs["enabled_by_default"] = false;
    write_mod_folder(app.path() / "mods" / "needs", needs);
    write_mods_json({"alpha", "bravo", "needs"}, "off"); // the latest mode is disabled now
    start_with_mods();
    ASSERT_TRUE(tavrin::mods::is_mod_auto_enabled("needed"));

    press_start();
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->get_type_name(), "GameModeMenu");
    {
        std::lock_guard lock(ui_state_mutex);
        EXPECT_FALSE(options()->get_base()->IsVisible());
        EXPECT_TRUE(list()->get_base()->IsVisible());
    }
    std::vector<std::string> got = entries();
    // Sorting starts after the first element: the base game must come first, while the order of
    // the mods is left open here.
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"=Synthetic Game", "alpha=Alpha Mode", "bravo=Bravo Mode",
                                             "needed=Needed Mode"}));
    // Thumbnails: the game's and alpha's bytes are queued; bravo's Image exists with its source.
    EXPECT_EQ(list()->queued_thumbnails,
              (std::unordered_set<std::string>{"?/game/" + std::string(test_image::game_id) + "/thumb",
                                               "?/mods/alpha/thumb"}));
    for (GameModeOption* option : list()->mode_options) {
        ASSERT_NE(option->thumbnail_image, nullptr);
        std::lock_guard lock(ui_state_mutex);
        EXPECT_EQ(option->thumbnail_image->get_base()->GetAttribute<Rml::String>("src", ""),
                  option->mode_id.empty() ? game_thumbnail_source(test_image::game_id)
                                          : mod_thumbnail_source(option->mode_id));
    }
    // The latest mode's mod is disabled: the base entry has the focus, nothing is preselected.
    EXPECT_EQ(focused(), list()->mode_options.front());
    EXPECT_EQ(list()->selected_mode, "");
    EXPECT_EQ(list()->scroll_countdown, 2);

    // Opened again: rebuilt, each entry once.
    launcher_context().open();
    launcher_menu()->close_game_mode_menu();
    launcher_context().close();
    // Closing the list drops its queued thumbnails, so the next opening can queue them afresh.
    EXPECT_TRUE(list()->queued_thumbnails.empty());
    press_start();
    EXPECT_EQ(list()->mode_options.size(), 4u);
    // Counting the child elements as well as the options catches entries left in the list from the
    // first build.
    EXPECT_EQ(list()->option_list->get_children().size(), 4u);
}

TEST_F(GameModes, TheLatestModeIsPreselectedAndChoosingAnEntryStartsIt) {
    add_mode_mod("alpha", "Alpha Mode", "", false);
    add_mode_mod("bravo", "Bravo Mode", "", false);
    write_mods_json({"alpha", "bravo"}, "bravo");
    start_with_mods();
    press_start();
    ASSERT_EQ(list()->mode_options.size(), 3u);
    // The base game comes first and the mods follow in mod order, alpha then bravo, so the last
    // entry is the latest mode.
    GameModeOption* bravo = list()->mode_options.back();
    EXPECT_EQ(bravo->mode_id, "bravo");
    EXPECT_EQ(list()->selected_mode, "bravo");
    EXPECT_EQ(focused(), bravo);
    EXPECT_TRUE(bravo->is_style_enabled("focus"));
    // The countdown starts at 2 when the list is built and drops by one per frame, so two frames
    // bring it to 0.
    draw_frame();
    draw_frame();
    EXPECT_EQ(list()->scroll_countdown, 0);

    // Back and toggle return to the options with the start option focused; Accept does not.
    for (MenuAction action : {MenuAction::Accept, MenuAction::Back, MenuAction::Toggle}) {
        SCOPED_TRACE(static_cast<int>(action));
        // Accept runs first and leaves the list open, so the Back round presses start over an open
        // list. Back closes it, and the Toggle round opens it again.
        if (action != MenuAction::Accept) press_start();
        launcher_context().open();
        list()->handle_event(Event::menu_action_event(action));
        launcher_context().close();
        draw_frame();
        std::lock_guard lock(ui_state_mutex);
        EXPECT_EQ(list()->get_base()->IsVisible(), action == MenuAction::Accept);
    }
    draw_frame();
    launcher_context().open();
    EXPECT_EQ(launcher_context().get_focused_element(), options()->start_option);
    launcher_context().close();

    // Choosing the first mod starts the game with its id and hides everything.
    press_start();
    click(list()->mode_options.at(1));
    EXPECT_TRUE(tavrin::is_game_started());
    EXPECT_EQ(tavrin::get_current_game_id(), test_image::game_id);
    EXPECT_EQ(tavrin::get_current_game_mode(), "alpha");
    // The choice is also recorded as the latest mode, replacing the "bravo" that mods.json held at
    // the start.
    EXPECT_EQ(tavrin::mods::get_latest_game_mode(), "alpha");
    EXPECT_FALSE(has_shown_contexts());
    EXPECT_TRUE(list()->queued_thumbnails.empty());
}

TEST_F(GameModes, ChoosingTheBaseGameStartsItWithTheEmptyMode) {
    add_mode_mod("alpha", "Alpha Mode", "", false);
    // Alpha is the latest mode here, so clicking the base entry has to override it, both for the
    // running game and for the recorded latest mode.
    write_mods_json({"alpha"}, "alpha");
    start_with_mods();
    press_start();
    click(list()->mode_options.front());
    EXPECT_EQ(tavrin::get_current_game_mode(), "");
    EXPECT_EQ(tavrin::mods::get_latest_game_mode(), "");
}

} // namespace
