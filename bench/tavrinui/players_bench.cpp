// The player-assignment dialog and the mapping rows on their per-frame paths, each
// against work of the same run:
// - DialogFrame: one Update of the dialog with 16 players during a capture (6 joined, the
//   7th being assigned): 16 card updates and the footer checks; against
//   DialogLayoutFromScratch: one library update that lays the same dialog out again (the
//   context's width changes each time).
// - OneBindingChanged: `update_bindings` on 24 rows where one binding differs from what the
//   rows show; against AllBindingsChanged: the same call when all 48 differ. The counter
//   "text_sets" is the number of glyph texts set per call.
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
#include "tavrinui/game_input_row.hpp"
#include "tavrinui/player_assignment.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;
using tavrininput::GameInput;
using tavrininput::InputField;
using tavrininput::InputType;

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1920, 1080)) {
        tavrininput::create_sp_profiles();
        create_player_assignment_modal();
    }
    Rml::Context* context;
};
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

// The dialog shown for 16 players mid-capture.
struct ShownDialog {
    ShownDialog() {
        headless_ui();
        tavrininput::set_single_player_mode(false);
        tavrininput::set_player_counts(16, 16);
        tavrininput::start_player_assignment();
        for (int i = 0; i < 6; ++i)
            tavrininput::assign_keyboard_player();
        context = AssignPlayersModal::context();
        open_player_assignment();
        context.get_document()->Show();
        for (int i = 0; i < 3; ++i)
            frame();
    }
    ~ShownDialog() {
        hide_player_assignment();
        tavrininput::end_player_assignment();
    }
    void frame() const {
        context.open();
        context.apply_queued_updates();
        context.close();
        headless_ui().context->Update();
    }
    ContextId context;
};

void DialogLayoutFromScratch(benchmark::State& state) {
    ShownDialog shown;
    tavrinui_bench::relayout_each_iteration(state, headless_ui().context);
}
BENCHMARK(DialogLayoutFromScratch)->Unit(benchmark::kMicrosecond);

void DialogFrame(benchmark::State& state) {
    ShownDialog shown;
    if (AssignPlayersModal::instance()->get_cards().size() != 16) state.SkipWithError("not 16 cards");
    shown.context.open();
    for (auto _ : state)
        shown.context.apply_queued_updates(); // the dialog queues its next Update each time
    shown.context.close();
}
BENCHMARK(DialogFrame)->Unit(benchmark::kMicrosecond);

// 24 rows in a context of their own.
struct Rows {
    Rows() {
        headless_ui();
        context = create_context();
        context.open();
        for (size_t i = 0; i < tavrininput::game_input_count; ++i) {
            const auto input = static_cast<GameInput>(i);
            rows.push_back(context.create_element<GameInputRow>(
                context.get_root_element(),
                GameInputContext{tavrininput::get_input_name(input), "", input,
                                 tavrininput::is_input_clearable(input)},
                nullptr, nullptr, nullptr));
        }
    }
    ~Rows() {
        context.close();
        context.destroy();
    }
    // Set a, and set b, which differs from a in the first `changed` of the 48 bindings.
    void prepare(int changed) {
        for (int set = 0; set < 2; ++set) {
            for (size_t i = 0; i < rows.size(); ++i) {
                std::vector<InputField> fields(2);
                for (int k = 0; k < 2; ++k) {
                    const int index = static_cast<int>(i) * 2 + k;
                    const bool differs = set == 1 && index < changed;
                    fields[size_t(k)] = InputField{InputType::Keyboard, 4 + index + (differs ? 48 : 0)};
                }
                sets[set].push_back(std::move(fields));
            }
        }
    }
    void show(int set) {
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i]->update_bindings(sets[set][i]);
    }
    std::vector<std::vector<InputField>> sets[2];
    ContextId context;
    std::vector<GameInputRow*> rows;
};

void bindings_refresh(benchmark::State& state, int changed) {
    Rows rows;
    rows.prepare(changed);
    rows.show(0);
    opened_context_data->queued_texts.clear();
    size_t texts = 0;
    uint64_t calls = 0;
    int set = 0;
    for (auto _ : state) {
        set ^= 1;
        rows.show(set);
        texts += opened_context_data->queued_texts.size();
        opened_context_data->queued_texts.clear();
        ++calls;
    }
    state.counters["text_sets"] = static_cast<double>(texts) / static_cast<double>(calls);
}

void AllBindingsChanged(benchmark::State& state) {
    bindings_refresh(state, 48);
}
BENCHMARK(AllBindingsChanged)->Unit(benchmark::kMicrosecond);

void OneBindingChanged(benchmark::State& state) {
    bindings_refresh(state, 1);
}
BENCHMARK(OneBindingChanged)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"DialogLayoutFromScratch", "vs_layout", "DialogFrame"},
        {"AllBindingsChanged", "vs_all_changed", "OneBindingChanged"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
