// The game-mode list's rebuild (`make_options`) with 100 enabled custom game-mode mods,
// each with a 4 KiB thumbnail, opened by the mod system from a mods folder, against
// building the same 101 entries from a prepared list with no mod queries
// ("vs_prepared_list"). Both drop the previous entries first and draw headless.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "gallery.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/launcher.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrinui;

constexpr int mod_count = 100;
// The manifests written below spell this id out as a literal, so the two have to change together.
constexpr char mod_game[] = "bench";

// One list entry with everything the reference loop needs looked up ahead. An empty thumbnail
// means that no image bytes are queued for it.
struct Prepared {
    std::string mode_id, title, source;
    std::vector<char> thumbnail;
};

// The mods folder, the page and the prepared list that both benchmarks share. The constructor's
// order matters: the paths are set before the files are written, and the files are complete before
// the scan reads them.
struct Setup {
    fs::path folder;
    std::unique_ptr<gallery::Gallery> page;
    GameModeMenu* menu = nullptr;
    std::vector<Prepared> prepared;

    Setup() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "launcher-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        tavrin::set_config_path(folder);
        tavrin::init_mod_paths();
        tavrin::mods::add_mod_game_id(mod_game);
        std::string enabled;
        const std::string thumb(4096, 'T');
        for (int i = 0; i < mod_count; ++i) {
            const std::string id = "mode_" + std::to_string(i);
            fs::create_directories(folder / "mods" / id);
            // The stream is a temporary and closes at the end of the statement, so the manifest is
            // on disk before the scan.
            std::ofstream(folder / "mods" / id / "mod.json")
                << "{\"game_id\": \"bench\", \"id\": \"" << id << "\", \"display_name\": \"Mode " << i
                << "\", \"version\": \"1.0.0\", \"authors\": [\"Bench\"], \"minimum_tavrin_version\": "
                   "\"0.0.0\", "
                   "\"custom_gamemode\": true}";
            std::ofstream(folder / "mods" / id / "thumb.png", std::ios::binary) << thumb;
            // Builds the inside of a JSON array: the first round adds "mode_0" in quotes, and
            // later ones put a comma and a space before theirs.
            enabled += (i ? ", \"" : "\"") + id + "\"";
        }
        std::ofstream(folder / "mods.json") << "{\"enabled_mods\": [" << enabled << "], \"mod_order\": ["
                                            << enabled << "], \"latest_game_mode\": \"\"}";
        tavrin::mods::scan_mods();
        update_game_mod_id(mod_game);

        page = std::make_unique<gallery::Gallery>(1920, 1080);
        menu = page->context().create_element<GameModeMenu>(page->root());
        menu->game_id = "bench.game";
        menu->game_title = "Base game";

        // The base game has an empty mode id and no thumbnail bytes, and it stands first, ahead of
        // the mods.
        prepared.push_back({"", "Base game", game_thumbnail_source("bench.game"), {}});
        for (const tavrin::mods::ModDetails& details : tavrin::mods::get_all_mod_details(mod_game))
            prepared.push_back({details.mod_id, details.display_name, mod_thumbnail_source(details.mod_id),
                                tavrin::mods::get_mod_thumbnail(details.mod_id)});
    }
    ~Setup() {
        // The page goes before the folder its mods were read from. The error code overload keeps a
        // failed removal from throwing out of the destructor.
        page.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Empties the elements and the vector that refers to them together; clearing just one would
    // leave stale pointers or let entries pile up over the iterations.
    void clear_list() {
        menu->option_list->clear_children();
        menu->mode_options.clear();
    }
};

// Built by the first benchmark that calls it, ahead of its timed loop, and then reused, since the
// library may run a benchmark function several times.
Setup& setup() {
    static Setup value;
    return value;
}

void BM_ReferenceOptionsFromList(benchmark::State& state) {
    Setup& s = setup();
    auto chosen = [](const std::string&) {};
    const ContextId context = get_current_context();
    for (auto _ : state) {
        s.clear_list();
        for (const Prepared& entry : s.prepared) {
            if (!entry.thumbnail.empty()) queue_image_from_bytes_file(entry.source, entry.thumbnail);
            s.menu->mode_options.push_back(context.create_element<GameModeOption>(
                s.menu->option_list, chosen, entry.mode_id, entry.title, entry.source));
        }
        // The base game's entry is in the prepared list even without mods, so front() has an
        // element.
        s.menu->mode_options.front()->focus();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.prepared.size()));
}
BENCHMARK(BM_ReferenceOptionsFromList)->Unit(benchmark::kMicrosecond);

void BM_MakeOptions(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        s.clear_list();
        s.menu->make_options();
    }
    // Compares the entry counts after the last round, not the entries themselves.
    if (s.menu->mode_options.size() != s.prepared.size()) state.SkipWithError("the list differs");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.menu->mode_options.size()));
}
BENCHMARK(BM_MakeOptions)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // A rule names the reference, the counter and the measured benchmark; the names must match the
    // registered functions.
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_ReferenceOptionsFromList", "vs_prepared_list", "BM_MakeOptions"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
