#pragma once
// The UI's platform services as the rest of the program uses them: program identity,
// the application and program folders, assets, the error message box, native file
// dialogs, the handheld check and the pulse colour of focused widgets.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "tavrinui/color.hpp"

namespace tavrinui {

namespace programconfig {
// Set once by `main` before anything reads them (read without a lock afterwards): the
// name is the window and message-box title, the id names the per-user application folder.
void set_program_name(const std::string& name);
void set_program_id(const std::string& id);
// Throw std::runtime_error saying what to call first when unset.
const std::string& get_program_name();
const std::string& get_program_id();
} // namespace programconfig

// Stores the UI's primary font (file name in the assets folder, family name); the UI
// loads it when it starts (see ui_state.hpp).
void register_primary_font(const std::string& file_name, const std::string& family_name);
const std::string& get_primary_font_file();
const std::string& get_primary_font_family();

// The application folder: the absolute working directory when anything named
// "portable.txt" is there; else $APP_FOLDER_PATH when set (its value unchecked, also
// empty); else $HOME, or the passwd home when HOME is unset, joined with
// ".config/<program id>"; the empty path when there is no home either. Never creates
// the folder. Throws when it needs the program id and none was set.
std::filesystem::path get_app_folder_path();
// The running program's file (/proc/self/exe); empty when it cannot be read.
std::filesystem::path running_executable();
// The folders the program's own files (the assets folder, the controller database) are looked
// up in, in order: the working directory (the empty relative path), the executable's folder,
// and the installed layout's "<executable's folder>/../share/<executable's name>". Only the
// first with an empty executable path.
std::vector<std::filesystem::path> program_folders(const std::filesystem::path& executable);
// The first of `folders` holding a file or folder `name`; nullopt when none does. Without
// folders, the running program's.
std::optional<std::filesystem::path> find_program_folder(const std::filesystem::path& name,
                                                         const std::vector<std::filesystem::path>& folders);
std::optional<std::filesystem::path> find_program_folder(const std::filesystem::path& name);
// What marks a complete assets folder: "assets/<primary font>" once the primary font is
// registered (the source tree's own assets folder has the style sheet and icons but not the
// fonts, which the build puts beside them), else "assets".
std::filesystem::path assets_marker();
// The program's folder: the first program folder holding the assets marker; the empty
// relative path (the working directory) when none does.
std::filesystem::path get_program_path();
// A file of the assets folder: the program's folder / "assets" / name (relative when the
// assets are found in the working directory).
std::filesystem::path get_asset_path(const std::filesystem::path& name);

// Shows an SDL error message box titled with the program name (empty when none is set)
// on the native-UI thread, then prints "[ERROR] <text>" on standard output. Any thread;
// blocks until the box is closed (and, while a file dialog is up, until that closes).
void message_box(const char* text);

// The native file-dialog toolkit's start and end (the native-UI thread's start and
// stop). The start needs no display: without one, dialogs are unavailable and start-up
// goes on.
bool init_file_dialogs();
// The same start without waiting for the toolkit to come up (the program's start-up): it
// comes up once the renderer's first frame is on screen, or as soon as a dialog or
// file_dialogs_available needs it.
void init_file_dialogs_in_background();
void quit_file_dialogs();
bool file_dialogs_available();

// Native open dialogs without filters or default path. They block the calling thread
// until the user closes the dialog (it runs on the native-UI thread); the callback then
// runs on the calling thread before the function returns. Cancelled, failed or without
// a display: false and an empty path or list.
void open_file_dialog(const std::function<void(bool success, const std::filesystem::path& path)>& callback);
void open_file_dialog_multiple(
    const std::function<void(bool success, const std::list<std::filesystem::path>& paths)>& callback);

// Whether the program runs on a handheld: the board vendor's first line is exactly
// "Valve", else the environment variable SteamDeck is exactly "1". Computed once.
bool is_steam_deck();

// The clock of the UI's animations and pulses, in nanoseconds: the runtime's time since
// its start, or the source set through `platform::set_time_source` (tests step it, the
// snapshot tool fixes it).
uint64_t get_ui_time();

// The pulse of focused and recording widgets: a triangle wave over `period`
// milliseconds between the theme's SecondaryL (at the period's start and end) and
// Secondary (at its middle). RGBA with red in the low byte. A period of 0 gives Secondary.
uint32_t get_pulse_color(uint32_t period);
// The same colour as a `Color` record (the same four bytes).
Color get_pulse_color_value(uint32_t period);

// Seams for tests and tools.
namespace platform {
// The passwd home lookup used when HOME is unset (null restores getpwuid(getuid())).
void set_passwd_home_lookup(std::function<std::optional<std::string>()> lookup);
// The board-vendor file of the handheld check; takes effect before its first use.
void set_board_vendor_path(const std::filesystem::path& path);
// The clock of the pulse colour and the animations (`get_ui_time`) in nanoseconds (null
// restores the runtime's clock).
void set_time_source(uint64_t (*source)());
// Records message boxes (title, text) instead of showing them (null: show them).
void set_message_box_recorder(
    std::function<void(const std::string& title, const std::string& text)> recorder);
} // namespace platform

} // namespace tavrinui
