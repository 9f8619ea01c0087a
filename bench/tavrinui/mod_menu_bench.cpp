// The mods page with 200 mods opened by the mod system from a mods folder, drawn headless.
// List build: `reload_mod_list` without a rescan plus one library update (layout), against
// building the same 200 rows' elements directly with the toolkit and laying them out once
// ("vs_direct_rows"). Drag: one pointer move over the 200 entries (the gap moves to another
// position) plus the following update, against a from-scratch layout of the same page
// ("vs_full_layout").
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "gallery.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/mod_menu.hpp"
#include "tavrinui/tavrinui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrinui;

constexpr int mod_count = 200;
constexpr char mod_game[] = "bench";

struct Setup {
    fs::path folder;
    std::unique_ptr<gallery::Gallery> page;
    ModMenu* menu = nullptr;
    Element* direct_list = nullptr;

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "mod-menu-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        tavrin::set_config_path(folder);
        tavrin::init_mod_paths();
        tavrin::mods::add_mod_game_id(mod_game);
        std::string order;
        const std::string thumb(4096, 'T');
        for (int i = 0; i < mod_count; ++i) {
            const std::string id = "mod_" + std::to_string(i);
            fs::create_directories(folder / "mods" / id);
            std::ofstream(folder / "mods" / id / "mod.json")
                << "{\"game_id\": \"bench\", \"id\": \"" << id << "\", \"display_name\": \"Mod " << i
                << "\", \"short_description\": \"Short description of mod " << i
                << "\", \"version\": \"1.0.0\", \"authors\": [\"Bench\"], \"minimum_tavrin_version\": "
                   "\"0.0.0\", "
                   "\"enabled_by_default\": false}";
            std::ofstream(folder / "mods" / id / "thumb.png", std::ios::binary) << thumb;
            order += (i ? ", \"" : "\"") + id + "\"";
        }
        std::ofstream(folder / "mods.json") << "{\"enabled_mods\": [\"mod_0\"], \"mod_order\": [" << order
                                            << "], \"latest_game_mode\": \"\"}";
        tavrin::mods::scan_mods();
        update_game_mod_id(mod_game);

        page = std::make_unique<gallery::Gallery>(1920, 1080);
        page->root()->set_height(100, Unit::Percent);
        menu = page->context().create_element<ModMenu>(page->root());
        page->run_frames(1);
    }
    ~Setup() {
        page.reset();
        tavrin::mods::close_mods();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The page's queued updates, then the library's update (layout).
    void update() {
        page->context().apply_queued_updates();
        page->rml_context()->Update();
    }
};

Setup& setup() {
    static Setup value;
    return value;
}

// The same rows as the page's list, made directly from the toolkit's elements with their
// texts and styles, in a list of their own (the page's list is emptied first).
void BM_ReferenceDirectRows(benchmark::State& state) {
    Setup& s = setup();
    const ContextId context = get_current_context();
    const std::vector<tavrin::mods::ModDetails> mods = tavrin::mods::get_all_mod_details(mod_game);
    s.menu->get_list()->clear_children();
    s.update();
    for (auto _ : state) {
        Element* list = s.menu->get_list();
        list->clear_children();
        for (const tavrin::mods::ModDetails& mod : mods) {
            Element* spacer = context.create_element<Element>(list, 0u, "div", false);
            spacer->set_border_width(theme::border::width, Unit::Dp);
            Element* row = context.create_element<Element>(list, 0u, "div", false);
            row->set_drag(Drag::Drag);
            Element* view = context.create_element<Element>(row, 0u, "div", false);
            view->set_display(Display::Flex);
            view->set_flex_direction(FlexDirection::Row);
            view->set_width(100, Unit::Percent);
            view->set_padding(4, Unit::Dp);
            view->set_border_left_width(2, Unit::Dp);
            view->set_background_color(theme::Color::WhiteA5);
            view->set_opacity(0.5f);
            Image* image = context.create_element<Image>(view, thumbnail_source_name(mod.mod_id));
            image->set_width(120, Unit::Dp);
            image->set_height(120, Unit::Dp);
            Element* body = context.create_element<Element>(view, 0u, "div", false);
            body->set_margin_left(16, Unit::Dp);
            body->set_max_height(120, Unit::Dp);
            context.create_element<Label>(body, mod.display_name, LabelStyle::Large);
            context.create_element<Label>(body, mod.short_description, LabelStyle::Normal);
        }
        s.update();
    }
    s.menu->get_list()->clear_children();
    s.menu->reload_mod_list(false);
    s.update();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mods.size()));
}
BENCHMARK(BM_ReferenceDirectRows)->Unit(benchmark::kMicrosecond);

void BM_ReloadModList(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        s.menu->reload_mod_list(false);
        s.update();
    }
    if (s.menu->get_entries().size() != size_t(mod_count)) state.SkipWithError("the list differs");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mod_count));
}
BENCHMARK(BM_ReloadModList)->Unit(benchmark::kMicrosecond);

// A from-scratch layout of the page with a drag under way.
void BM_ReferenceFullLayout(benchmark::State& state) {
    Setup& s = setup();
    s.menu->mod_dragged(100, DragPhase::Start, 0, 0);
    s.update();
    bool narrow = false;
    for (auto _ : state) {
        // A new window width lays every box out again.
        narrow = !narrow;
        s.page->rml_context()->SetDimensions({narrow ? 1919 : 1920, 1080});
        s.update();
    }
    s.page->rml_context()->SetDimensions({1920, 1080});
    s.menu->mod_dragged(100, DragPhase::End, 0, 0);
    s.menu->reload_mod_list(false);
    s.update();
}
BENCHMARK(BM_ReferenceFullLayout)->Unit(benchmark::kMicrosecond);

// Moves between two pointer positions, so that every move opens the gap elsewhere.
void BM_DragMove(benchmark::State& state) {
    Setup& s = setup();
    platform::set_time_source(nullptr); // the gap animates on the real clock
    s.menu->mod_dragged(100, DragPhase::Start, 0, 0);
    s.update();
    const float step =
        s.menu->get_entries()[1]->get_offset_top() - s.menu->get_entries()[0]->get_offset_top();
    bool down = false;
    int64_t moves = 0;
    for (auto _ : state) {
        down = !down;
        const int before = s.menu->get_pending_drop_index();
        s.menu->mod_dragged(100, DragPhase::Move, 0, down ? 2 * step : 0);
        s.update();
        moves += s.menu->get_pending_drop_index() != before;
    }
    if (moves == 0) state.SkipWithError("the gap never moved");
    s.menu->mod_dragged(100, DragPhase::End, 0, 0);
    s.menu->reload_mod_list(false);
    s.update();
}
BENCHMARK(BM_DragMove)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_ReferenceDirectRows", "vs_direct_rows", "BM_ReloadModList"},
        {"BM_ReferenceFullLayout", "vs_full_layout", "BM_DragMove"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
