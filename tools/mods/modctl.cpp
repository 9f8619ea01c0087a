// modctl: runs the program's mod start-up on an application folder and applies one
// change to its mods, the way the mod menu would.
//
//   modctl --app <folder> [--game <mod game id>]... scan|list|enable <id>|disable <id>|move <id> <index>
//
// Prints the scan's lines, then one line per mod in load order: position, id, and whether
// it is enabled, enabled by a dependency and deprecated. Changes reach "mods.json" before
// the tool exits.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: modctl --app <folder> [--game <mod game id>]... "
                         "scan|list|enable <id>|disable <id>|move <id> <index>\n");
    return 2;
}

bool parse_index(const std::string& text, size_t& index) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    index = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

} // namespace

int main(int argc, char** argv) {
    std::string app;
    std::vector<std::string> games;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--app" && i + 1 < argc) {
            app = argv[++i];
        } else if (arg == "--game" && i + 1 < argc) {
            games.push_back(argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            command.push_back(arg);
        }
    }
    if (app.empty() || command.empty()) return usage();
    const std::string& verb = command[0];
    size_t index = 0;
    const bool valid = ((verb == "scan" || verb == "list") && command.size() == 1) ||
                       ((verb == "enable" || verb == "disable") && command.size() == 2) ||
                       (verb == "move" && command.size() == 3 && parse_index(command[2], index));
    if (!valid) return usage();

    namespace mods = tavrin::mods;
    tavrin::set_config_path(app);
    for (const std::string& game : games)
        mods::add_mod_game_id(game);
    tavrin::init_mod_paths();
    mods::scan_mods();

    if (verb == "enable" || verb == "disable") {
        if (!mods::get_details_for_mod(command[1])) std::fprintf(stderr, "No mod %s\n", command[1].c_str());
        mods::enable_mod(command[1], verb == "enable");
    } else if (verb == "move") {
        if (!mods::get_details_for_mod(command[1])) std::fprintf(stderr, "No mod %s\n", command[1].c_str());
        mods::set_mod_index(games.empty() ? std::string() : games[0], command[1], index);
    }

    if (verb != "scan") {
        const std::vector<mods::ModDetails> details = mods::get_all_mod_details("");
        for (size_t position = 0; position < details.size(); ++position) {
            const mods::ModDetails& mod = details[position];
            std::printf("%zu %s enabled=%s auto=%s deprecated=%s\n", position, mod.mod_id.c_str(),
                        yes_no(mods::is_mod_enabled(mod.mod_id)),
                        yes_no(mods::is_mod_auto_enabled(mod.mod_id)),
                        yes_no(mods::is_mod_deprecated(mod.mod_id, mod.version)));
        }
    }
    std::fflush(stdout);
    // The changes above are still in the save thread's batch: write them now.
    mods::finish_mod_saves();
    return 0;
}
