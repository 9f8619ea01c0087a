// mod_menu_snapshot --app <folder> --game <mod game id> --out <png> [--select <n>]
// Registers the mod game id, opens the mods of <folder>/mods as the program does, builds the
// mods page headless, runs a few UI frames on the recording render interface (PNG thumbnails
// decoded and handed to it under their in-memory names) and writes the picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gallery.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/mod_menu.hpp"

bool decode_png_rgba(const std::vector<char>& bytes, int& width, int& height, std::vector<uint8_t>& rgba);

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: mod_menu_snapshot --app <folder> --game <mod game id> --out <file.png> [--select <n>]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string app;
    std::string game;
    std::string out;
    int select = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--app") == 0 && i + 1 < argc) {
            app = argv[++i];
        } else if (std::strcmp(argv[i], "--game") == 0 && i + 1 < argc) {
            game = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || value < 0) return usage();
            select = int(value);
        } else {
            return usage();
        }
    }
    if (app.empty() || game.empty() || out.empty()) return usage();
    if (!std::filesystem::is_directory(app)) {
        std::fprintf(stderr, "mod_menu_snapshot: %s is not a folder\n", app.c_str());
        return 1;
    }

    tavrin::set_config_path(std::filesystem::absolute(app));
    tavrin::mods::add_mod_game_id(game);
    tavrin::init_mod_paths();
    tavrin::mods::scan_mods();
    tavrinui::update_game_mod_id(game);

    bool ok = false;
    size_t shown = 0;
    {
        tavrinui::gallery::Gallery gallery(1280, 720);
        // The program's UI renderer decodes queued thumbnails itself; here they are handed
        // to the recording interface under the same names.
        for (const tavrin::mods::ModDetails& mod : tavrin::mods::get_all_mod_details(game)) {
            int width = 0;
            int height = 0;
            std::vector<uint8_t> rgba;
            const std::vector<char> bytes = tavrin::mods::get_mod_thumbnail(mod.mod_id);
            if (!bytes.empty() && decode_png_rgba(bytes, width, height, rgba))
                gallery.render().AddImage(tavrinui::thumbnail_source_name(mod.mod_id), {width, height},
                                          std::vector<Rml::byte>(rgba.begin(), rgba.end()));
        }
        tavrinui::Element* root = gallery.root();
        root->set_height(100, tavrinui::Unit::Percent);
        tavrinui::ModMenu* menu = gallery.context().create_element<tavrinui::ModMenu>(root);
        shown = menu->get_entries().size();
        if (select >= 0 && size_t(select) < shown) menu->mod_selected(select);
        gallery.run_frames(4);
        ok = gallery.write_png(out);
    }
    tavrin::mods::close_mods();
    if (!ok) {
        std::fprintf(stderr, "mod_menu_snapshot: could not write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "mod_menu_snapshot: %zu mods -> %s\n", shown, out.c_str());
    return 0;
}
