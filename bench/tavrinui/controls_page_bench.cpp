// The controls page on its per-frame paths, each against work of the same run, on the
// single-player controller view (24 rows of a label, two binding buttons and a clear or
// reset button, the menu inputs in their own group):
// - PageFrame: one frame of the shown page with its first binding button focused and
//   pulsing: the context's queued updates, then the library's update; against
//   PageLayoutFromScratch: one library update that lays the same page out again (the
//   context's width changes each time).
// - DeviceToggle: flipping the footer's device toggle (keyboard, controller, ...), which
//   refreshes the rows in place; against RenderControlMappings: building the mappings view
//   from scratch. The counters "elements_created" and "rows_rebuilt" (per call) show that
//   the toggle creates nothing and keeps its rows.
#include <cstdlib>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/controls_page.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1920, 1080)) {
        tavrininput::set_single_player_mode(true);
        tavrininput::create_sp_profiles();
        tavrininput::reset_profile_bindings(tavrininput::get_sp_keyboard_profile_index(),
                                            tavrininput::InputDevice::Keyboard);
        tavrininput::reset_profile_bindings(tavrininput::get_sp_controller_profile_index(),
                                            tavrininput::InputDevice::Controller);
    }
    Rml::Context* context;
};
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

// The page in a shown context of its own, laid out, its first binding button focused.
struct ShownPage {
    ShownPage() {
        headless_ui();
        context = create_context();
        context.get_document()->Show();
        context.open();
        page = context.create_element<ConfigPageControls>(context.get_root_element());
        page->get_input_rows().front()->get_binding_buttons().front()->focus();
        context.close();
        for (int i = 0; i < 3; ++i)
            frame();
    }
    ~ShownPage() { context.destroy(); }
    void frame() const {
        context.open();
        context.apply_queued_updates();
        context.close();
        headless_ui().context->Update();
    }
    // The open context's live resources (every element of the page is one).
    static size_t live_elements() { return opened_context_data->resources.live_keys().size(); }
    ContextId context;
    ConfigPageControls* page = nullptr;
};

bool rows_ok(const ShownPage& shown, benchmark::State& state) {
    if (shown.page->get_input_rows().size() != 24 || shown.page->get_row_wrappers().size() != 2) {
        state.SkipWithError("not the 24-row controller view");
        return false;
    }
    return true;
}

void PageLayoutFromScratch(benchmark::State& state) {
    ShownPage shown;
    if (!rows_ok(shown, state)) return;
    tavrinui_bench::relayout_each_iteration(state, headless_ui().context);
}
BENCHMARK(PageLayoutFromScratch)->Unit(benchmark::kMicrosecond);

void PageFrame(benchmark::State& state) {
    ShownPage shown;
    if (!rows_ok(shown, state)) return;
    shown.context.open();
    const bool focused = shown.context.get_focused_element() ==
                         shown.page->get_input_rows().front()->get_binding_buttons().front();
    shown.context.close();
    if (!focused) {
        state.SkipWithError("the first binding button is not focused");
        return;
    }
    for (auto _ : state)
        shown.frame(); // the page and the pulsing button queue their next Update each time
}
BENCHMARK(PageFrame)->Unit(benchmark::kMicrosecond);

void RenderControlMappings(benchmark::State& state) {
    ShownPage shown;
    if (!rows_ok(shown, state)) return;
    shown.context.open();
    for (auto _ : state)
        shown.page->render_control_mappings();
    shown.context.close();
}
BENCHMARK(RenderControlMappings)->Unit(benchmark::kMicrosecond);

void DeviceToggle(benchmark::State& state) {
    ShownPage shown;
    if (!rows_ok(shown, state)) return;
    const std::vector<GameInputRow*> rows = shown.page->get_input_rows();
    uint64_t calls = 0;
    uint64_t rebuilt = 0;
    shown.context.open();
    const size_t elements_before = ShownPage::live_elements();
    IconToggle* toggle = shown.page->get_device_toggle();
    for (auto _ : state) {
        toggle->set_checked(!toggle->is_checked(), false, false, true);
        if (shown.page->get_input_rows() != rows) ++rebuilt;
        ++calls;
    }
    const size_t elements_after = ShownPage::live_elements();
    shown.context.close();
    state.counters["elements_created"] =
        (static_cast<double>(elements_after) - static_cast<double>(elements_before)) /
        static_cast<double>(calls);
    state.counters["rows_rebuilt"] = static_cast<double>(rebuilt) / static_cast<double>(calls);
}
BENCHMARK(DeviceToggle)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"PageLayoutFromScratch", "vs_layout", "PageFrame"},
        {"RenderControlMappings", "vs_render_mappings", "DeviceToggle"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
