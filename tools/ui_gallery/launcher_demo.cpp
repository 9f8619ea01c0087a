// The launcher's page and its game-mode list, with two custom game-mode mods written to
// a temporary mods folder and opened by the mod system (one with a thumbnail).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gallery.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/launcher.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui::gallery {

namespace {

namespace fs = std::filesystem;

constexpr char demo_game_id[] = "demo.game";
constexpr char demo_mod_game_id[] = "demo";
const uint8_t demo_thumbnail_bytes[] = {0x89, 'P', 'N', 'G'}; // drawn below under its source

fs::path& demo_folder() {
    static fs::path folder;
    return folder;
}

void remove_demo_folder() {
    std::error_code ec;
    if (!demo_folder().empty()) fs::remove_all(demo_folder(), ec);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string mode_manifest(const std::string& id, const std::string& name) {
    return "{\"game_id\": \"" + std::string(demo_mod_game_id) + "\", \"id\": \"" + id +
           "\", \"display_name\": \"" + name +
           "\", \"version\": \"1.0.0\", \"authors\": [\"Gallery\"], \"minimum_tavrin_version\": \"0.0.0\", "
           "\"custom_gamemode\": true}";
}

// A square picture: a diagonal blend between two colours with a light frame.
std::vector<Rml::byte> thumbnail_pixels(int size, Rml::Colourb a, Rml::Colourb b) {
    std::vector<Rml::byte> rgba(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float t = static_cast<float>(x + y) / static_cast<float>(2 * size - 2);
            const bool frame = x < 4 || y < 4 || x >= size - 4 || y >= size - 4;
            Rml::byte* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            p[0] = frame ? 230 : static_cast<Rml::byte>(a.red + (b.red - a.red) * t);
            p[1] = frame ? 230 : static_cast<Rml::byte>(a.green + (b.green - a.green) * t);
            p[2] = frame ? 230 : static_cast<Rml::byte>(a.blue + (b.blue - a.blue) * t);
            p[3] = 255;
        }
    }
    return rgba;
}

// The demo game, registered once; its stored image counts as checked when `valid`.
void register_demo_game(bool valid) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        tavrin::mods::connect_runtime();
        tavrin::GameEntry entry;
        entry.display_name = "Pellvane (base game)";
        entry.game_id = demo_game_id;
        entry.mod_game_id = demo_mod_game_id;
        entry.thumbnail = std::span<const uint8_t>(demo_thumbnail_bytes, sizeof demo_thumbnail_bytes);
        tavrin::register_game(entry);
    }
    tavrin::set_rom_valid(demo_game_id, valid);
}

// The program's name and version, as the program sets them, and the page.
LauncherMenu* build_page(Gallery& gallery) {
    tavrin::Version version;
    if (tavrin::Version::from_string("0.1.0-beta.1", version)) tavrin::set_project_version(version);
    programconfig::set_program_name("Tam Dorrick Jr.'s Pellvane: Tavriniled");
    Element* root = gallery.root();
    root->set_height(100, Unit::Percent);
    LauncherMenu* page = gallery.context().create_element<LauncherMenu>(root);
    page->add_default_game();
    return page;
}

} // namespace

void build_launcher_demo(Gallery& gallery) {
    register_demo_game(false);
    build_page(gallery);
}

void build_modes_demo(Gallery& gallery) {
    std::string pattern = (fs::temp_directory_path() / "ui-gallery-modes-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    demo_folder() = pattern;
    std::atexit(remove_demo_folder);
    tavrin::set_config_path(demo_folder());
    tavrin::init_mod_paths();
    const fs::path mods = demo_folder() / "mods";
    write_text(mods / "night_game" / "mod.json", mode_manifest("night_game", "Night Game Classic"));
    write_text(mods / "night_game" / "thumb.png", "thumbnail bytes (drawn by the gallery)");
    write_text(mods / "home_run_derby" / "mod.json", mode_manifest("home_run_derby", "Home Run Derby"));
    write_text(demo_folder() / "mods.json",
               "{\"enabled_mods\": [\"night_game\", \"home_run_derby\"], \"mod_order\": [\"night_game\", "
               "\"home_run_derby\"], \"latest_game_mode\": \"\"}");
    register_demo_game(true);
    tavrin::mods::scan_mods();

    // The gallery draws without the UI's image queue: the two queued pictures are handed
    // to its render interface under their sources.
    gallery.render().AddImage(game_thumbnail_source(demo_game_id), {120, 120},
                              thumbnail_pixels(120, {40, 90, 200, 255}, {20, 160, 120, 255}));
    gallery.render().AddImage(mod_thumbnail_source("night_game"), {120, 120},
                              thumbnail_pixels(120, {20, 20, 70, 255}, {150, 60, 170, 255}));

    LauncherMenu* page = build_page(gallery);
    page->open_game_mode_menu(demo_game_id, page->game_options_menu->game_title,
                              page->game_options_menu->thumbnail);
}

} // namespace tavrinui::gallery
