// Program identity, primary font, application folder and the error message box.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <SDL.h>

#include "tavrinui/tavrinui.hpp"

namespace tavrinui {
namespace {

struct Identity {
    std::mutex mutex;
    std::string program_name;
    std::string program_id;
    std::string font_file;
    std::string font_family;
};

Identity& identity() {
    static Identity value;
    return value;
}

} // namespace

namespace programconfig {

void set_program_name(std::string name) {
    std::lock_guard lock(identity().mutex);
    identity().program_name = std::move(name);
}

void set_program_id(std::string id) {
    std::lock_guard lock(identity().mutex);
    identity().program_id = std::move(id);
}

std::string get_program_name() {
    std::lock_guard lock(identity().mutex);
    return identity().program_name;
}

std::string get_program_id() {
    std::lock_guard lock(identity().mutex);
    return identity().program_id;
}

} // namespace programconfig

void register_primary_font(const std::string& file_name, const std::string& family_name) {
    std::lock_guard lock(identity().mutex);
    identity().font_file = file_name;
    identity().font_family = family_name;
}

std::string get_primary_font_file() {
    std::lock_guard lock(identity().mutex);
    return identity().font_file;
}

std::string get_primary_font_family() {
    std::lock_guard lock(identity().mutex);
    return identity().font_family;
}

std::filesystem::path get_app_folder_path() {
    std::error_code error;
    if (std::filesystem::exists("portable.txt", error)) {
        std::filesystem::path here = std::filesystem::current_path(error);
        if (!error) return here;
    }
    if (const char* folder = std::getenv("APP_FOLDER_PATH"); folder && *folder) {
        return std::filesystem::path(folder);
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".config" / programconfig::get_program_id();
    }
    return {};
}

std::filesystem::path get_program_path() {
    return {};
}

std::filesystem::path get_asset_path(const std::filesystem::path& name) {
    return get_program_path() / "assets" / name;
}

void message_box(const char* text) {
    const std::string title = programconfig::get_program_name();
    // Without a display (or a window system SDL can use) the box fails; the text still
    // reaches standard output below.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text, nullptr);
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

} // namespace tavrinui
