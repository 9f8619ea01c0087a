#pragma once
// Program identity, the application folder, the error message box and the UI's primary
// font, as the UI core offers them to the rest of the program.
#include <filesystem>
#include <string>

namespace tavrinui {

namespace programconfig {
// Set once by `main` before anything reads them: the name is the window and
// message-box title, the id names the per-user application folder.
void set_program_name(std::string name);
void set_program_id(std::string id);
std::string get_program_name();
std::string get_program_id();
} // namespace programconfig

// Stores the UI's primary font (file name in the fonts folder, family name); the UI
// loads it when it starts.
void register_primary_font(const std::string& file_name, const std::string& family_name);
std::string get_primary_font_file();
std::string get_primary_font_family();

// The application folder: the working directory when it holds "portable.txt", else
// $APP_FOLDER_PATH when set and not empty, else $HOME/.config/<program id>; the empty
// path when none of these can be formed. Never creates the folder.
std::filesystem::path get_app_folder_path();
// The program's folder: the empty relative path (the working directory).
std::filesystem::path get_program_path();
// A file of the assets folder: the program's folder / "assets" / name, a relative path.
std::filesystem::path get_asset_path(const std::filesystem::path& name);

// Shows an SDL error message box titled with the program name, then prints
// "[ERROR] <text>" on standard output. Any thread; blocks until the box is closed.
void message_box(const char* text);

// The native file-dialog library's start and end. The start needs no display: without
// one, dialogs are unavailable and start-up goes on.
bool init_file_dialogs();
void quit_file_dialogs();
bool file_dialogs_available();

} // namespace tavrinui
