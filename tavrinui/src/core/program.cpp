// Program identity, the application folder, assets, the message box, the
// handheld check and the pulse colour.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <SDL.h>
#include <pwd.h>
#include <unistd.h>

#include "tavrinui/native_ui.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/theme.hpp"
#include "vireomodern/timers.hpp"

namespace tavrinui {
namespace {

struct Identity {
    std::string program_name;
    std::string program_id;
};

// No lock guards this object, and the getters return references into it. Set the name and id
// before other threads read them.
Identity& identity() {
    static Identity value;
    return value;
}

// Asks the user database for the home folder. The result is copied into a string because
// `getpwuid` returns storage that a later call may overwrite.
std::optional<std::string> passwd_home() {
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return std::nullopt;
    return std::string(entry->pw_dir);
}

// Lookups that the `platform` setters can replace. Readers copy a value under the mutex and use it
// after the release, so a callback can call a setter without deadlock.
struct Seams {
    std::mutex mutex;
    std::function<std::optional<std::string>()> home_lookup;
    std::filesystem::path board_vendor_path = "/sys/devices/virtual/dmi/id/board_vendor";
    std::function<void(const std::string&, const std::string&)> message_box_recorder;
};

Seams& seams() {
    static Seams value;
    return value;
}

// Null selects the normal clock.
std::atomic<uint64_t (*)()> time_source{nullptr};

} // namespace

namespace programconfig {

void set_program_name(const std::string& name) {
    identity().program_name = name;
}

void set_program_id(const std::string& id) {
    identity().program_id = id;
}

// An empty name counts as not set and throws; `message_box` catches that and goes on with an empty
// title.
const std::string& get_program_name() {
    if (identity().program_name.empty()) {
        throw std::runtime_error(
            "Program name has not been set. Run tavrinui::programconfig::set_program_name(...) first.");
    }
    return identity().program_name;
}

const std::string& get_program_id() {
    if (identity().program_id.empty()) {
        throw std::runtime_error(
            "Program ID has not been set. Run tavrinui::programconfig::set_program_id(...) first.");
    }
    return identity().program_id;
}

} // namespace programconfig

// Tries, in order: the working directory if it holds portable.txt, APP_FOLDER_PATH, HOME, and the
// home lookup. The link itself is checked, not its target, so a dangling portable.txt link counts
// too. Returns an empty path if no home is found.
std::filesystem::path get_app_folder_path() {
    std::error_code error;
    // Anything of that name counts, a directory too.
    if (std::filesystem::symlink_status("portable.txt", error).type() !=
            std::filesystem::file_type::not_found &&
        !error) {
        std::filesystem::path here = std::filesystem::current_path(error);
        if (!error) return here;
    }
    // Used exactly as given, without the program id that is added to a home folder below.
    if (const char* folder = std::getenv("APP_FOLDER_PATH")) return std::filesystem::path(folder);
    std::optional<std::string> home;
    if (const char* value = std::getenv("HOME")) {
        home = value;
    } else {
        std::function<std::optional<std::string>()> lookup;
        {
            std::lock_guard lock(seams().mutex);
            lookup = seams().home_lookup;
        }
        home = lookup ? lookup() : passwd_home();
    }
    if (!home) return {};
    // With home /home/me and id "game" this gives /home/me/.config/game. A missing id throws here,
    // but does not matter to the earlier choices.
    return std::filesystem::path(*home) / (".config/" + programconfig::get_program_id());
}

// The link names the binary whatever the working directory is. On failure the empty path makes
// `program_folders` offer just the working directory.
std::filesystem::path running_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return path;
}

// The order is the search order, and the empty path stands for the working directory. For
// /usr/bin/game the list is "", /usr/bin and /usr/share/game.
std::vector<std::filesystem::path> program_folders(const std::filesystem::path& executable) {
    std::vector<std::filesystem::path> folders{std::filesystem::path()};
    if (executable.has_parent_path()) {
        const std::filesystem::path folder = executable.parent_path();
        folders.push_back(folder);
        folders.push_back((folder.parent_path() / "share" / executable.filename()).lexically_normal());
    }
    return folders;
}

// Returns the folder that holds `name`, not the full path, and the first match wins. An empty path
// is a real hit in the working directory, while nullopt means not found. The error code makes a
// folder that cannot be checked count as a miss instead of throwing.
std::optional<std::filesystem::path> find_program_folder(const std::filesystem::path& name,
                                                         const std::vector<std::filesystem::path>& folders) {
    for (const std::filesystem::path& folder : folders) {
        std::error_code error;
        if (std::filesystem::exists(folder / name, error)) return folder;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program_folder(const std::filesystem::path& name) {
    return find_program_folder(name, program_folders(running_executable()));
}

// With a primary font set, the search looks for that file, so a folder that merely has some
// "assets" directory is not taken for the program's.
std::filesystem::path assets_marker() {
    const std::string& font = get_primary_font_file();
    return font.empty() ? std::filesystem::path("assets") : std::filesystem::path("assets") / font;
}

// Searches anew on each call. If nothing matches, the empty path makes asset paths relative to the
// working directory.
std::filesystem::path get_program_path() {
    return find_program_folder(assets_marker()).value_or(std::filesystem::path());
}

std::filesystem::path get_asset_path(const std::filesystem::path& name) {
    return get_program_path() / "assets" / name;
}

void message_box(const char* text) {
    // The error path must not fail itself: no program name gives an empty title.
    std::string title;
    try {
        title = programconfig::get_program_name();
    } catch (const std::runtime_error&) {
    }
    std::function<void(const std::string&, const std::string&)> recorder;
    {
        std::lock_guard lock(seams().mutex);
        recorder = seams().message_box_recorder;
    }
    const std::string body = text;
    // The lambda refers to local variables, so this relies on `run` not returning before the
    // lambda has finished.
    native_ui::run([&] {
        if (recorder) {
            recorder(title, body);
        } else {
            // Without a display the box fails at once; the text still reaches standard
            // output below.
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), body.c_str(), nullptr);
        }
    });
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

// The answer is worked out once and kept, so changes to the vendor path or the environment after
// the first call have no effect.
bool is_steam_deck() {
    static std::once_flag once;
    static bool handheld = false;
    std::call_once(once, [] {
        std::filesystem::path path;
        {
            std::lock_guard lock(seams().mutex);
            path = seams().board_vendor_path;
        }
        std::ifstream vendor_file(path);
        std::string vendor;
        // The first line must match exactly. A missing file or another vendor leaves the decision
        // to the SteamDeck variable, which must be "1".
        if (vendor_file && std::getline(vendor_file, vendor) && vendor == "Valve") {
            handheld = true;
            return;
        }
        const char* value = std::getenv("SteamDeck");
        handheld = value != nullptr && std::string(value) == "1";
    });
    return handheld;
}

uint64_t get_ui_time() {
    uint64_t (*source)() = time_source.load();
    return source != nullptr ? source() : vireomodern::time_since_start();
}

// Blends between Secondary and SecondaryL and packs the result with red in the lowest byte and
// alpha in the highest: r 0x12, g 0x34, b 0x56, a 0xFF gives 0xFF563412.
uint32_t get_pulse_color(uint32_t period) {
    const Color& secondary = theme::get_theme_color(theme::Color::Secondary);
    const Color& secondary_l = theme::get_theme_color(theme::Color::SecondaryL);
    const uint8_t a[4] = {secondary.r, secondary.g, secondary.b, secondary.a};
    const uint8_t b[4] = {secondary_l.r, secondary_l.g, secondary_l.b, secondary_l.a};
    uint32_t color = 0;
    // A zero period would divide by zero in the modulo below, so it gives the plain Secondary
    // colour.
    if (period == 0) {
        for (int i = 0; i < 4; ++i)
            color |= uint32_t(a[i]) << (8 * i);
        return color;
    }
    const uint64_t now = get_ui_time();
    const uint32_t phase = static_cast<uint32_t>((now / 1000000) % period);
    // A triangle wave that starts at SecondaryL. With period 1000, phase 0 gives t = 1, 250 gives
    // 0.5, 500 gives 0 (Secondary), and 750 gives 0.5 again.
    const float t = std::fabs(static_cast<float>(phase) * 2.0f / static_cast<float>(period) - 1.0f);
    for (int i = 0; i < 4; ++i) {
        const float from = a[i];
        const float to = b[i];
        float value;
        if (from == 0.0f || to == 0.0f) {
            value = t * to + (1.0f - t) * from;
        } else if (t == 1.0f) {
            value = to;
        } else {
            // From 100 to 200 with t = 0.25 gives 125. The clamp after it keeps rounding from
            // carrying the value past `to`.
            value = from + t * (to - from);
            value = to >= from ? std::min(value, to) : std::max(value, to);
        }
        // The cast drops the fraction, so 127.5 is stored as 127.
        color |= uint32_t(static_cast<int>(value) & 0xFF) << (8 * i);
    }
    return color;
}

Color get_pulse_color_value(uint32_t period) {
    return Color::from_rgba32(get_pulse_color(period));
}

namespace platform {

// An empty function brings back the user database lookup.
void set_passwd_home_lookup(std::function<std::optional<std::string>()> lookup) {
    std::lock_guard lock(seams().mutex);
    seams().home_lookup = std::move(lookup);
}

// Must be called before the first `is_steam_deck()`, which reads the path once.
void set_board_vendor_path(const std::filesystem::path& path) {
    std::lock_guard lock(seams().mutex);
    seams().board_vendor_path = path;
}

void set_time_source(uint64_t (*source)()) {
    time_source.store(source);
}

// While a recorder is set it takes the place of the SDL box; the text is still printed. An empty
// function brings the box back.
void set_message_box_recorder(
    std::function<void(const std::string& title, const std::string& text)> recorder) {
    std::lock_guard lock(seams().mutex);
    seams().message_box_recorder = std::move(recorder);
}

} // namespace platform

} // namespace tavrinui
