// The UI state's per-frame paths against references measured in the same run:
//   - the capture query of the main thread's event loop while a draw-hook stand-in holds the
//     UI state lock 5 ms of every 16 ms, against the locked walk over the shown list (p99 of
//     single calls, in nanoseconds; "p99_vs_locked_walk" is the ratio);
//   - the draw hook with one shown context of 250 elements and no input, against the
//     library's Update + Render alone on the same document ("vs_update_render").
// Both run headless through the library's recording render interface.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <RmlTesting/RecordingRenderInterface.h>
#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

RmlTesting::RecordingRenderInterface& recorder() {
    static RmlTesting::RecordingRenderInterface value;
    return value;
}

// The UI started once, headless, with a game "running" (no launcher fallback).
void start_ui() {
    static bool started = false;
    if (started) return;
    started = true;
    tavrinui::programconfig::set_program_name("Bench");
    tavrinui::register_primary_font("InterVariable.ttf", "Inter Variable");
    tavrinui::ui_testing::set_font_loader([](const std::string&, bool) { return false; });
    tavrinui::ui_testing::set_headless_renderer(recorder().GetAdaptedInterface(), 1280, 720);
    tavrinui::init_hook(nullptr, nullptr);
    tavrin::start_game("bench", "");
}

// One context of 250 elements (25 rows of 9 boxes and a text), shown.
tavrinui::ContextId shown_context() {
    static tavrinui::ContextId id = [] {
        const tavrinui::ContextId made = tavrinui::create_context();
        std::string rml;
        for (int row = 0; row < 25; ++row) {
            rml += "<div style=\"display: flex; height: 20px;\">";
            for (int i = 0; i < 8; ++i)
                rml += "<div style=\"width: 30px; margin: 2px; background-color: #336699;\"/>";
            rml += "<span>row</span></div>";
        }
        {
            std::lock_guard lock(tavrinui::ui_state_mutex);
            made.get_document()->SetInnerRML(rml);
        }
        tavrinui::show_context(made);
        return made;
    }();
    return id;
}

double p99(std::vector<int64_t>& samples) {
    std::sort(samples.begin(), samples.end());
    return double(samples[samples.size() * 99 / 100]);
}

template <class Query> double measure_p99(Query query, int calls) {
    std::vector<int64_t> samples;
    samples.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(query());
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return p99(samples);
}

// Calls spaced evenly in time (100 us apart) over a draw-hook stand-in that holds the lock 5 ms of every 16
// ms.
void CaptureQueryWhileFramesHoldTheLock(benchmark::State& state) {
    start_ui();
    shown_context();
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        while (!stop.load()) {
            {
                std::lock_guard lock(tavrinui::ui_state_mutex);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(11));
        }
    });
    double wait_free = 0;
    double locked = 0;
    for (auto _ : state) {
        wait_free = measure_p99([] { return tavrinui::is_context_capturing_input(); }, 5000);
        locked = measure_p99(
            [] {
                std::lock_guard lock(tavrinui::ui_state_mutex);
                bool capturing = false;
                for (const tavrinui::ShownContext& entry : tavrinui::ui_state->shown)
                    capturing = capturing || entry.id.captures_input();
                return capturing;
            },
            5000);
    }
    stop = true;
    frames.join();
    state.counters["p99_ns"] = wait_free;
    state.counters["locked_walk_p99_ns"] = locked;
    state.counters["p99_vs_locked_walk"] = wait_free / locked;
}
BENCHMARK(CaptureQueryWhileFramesHoldTheLock)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UpdateRenderAlone(benchmark::State& state) {
    start_ui();
    shown_context();
    Rml::Context* context = tavrinui::ui_state->context;
    for (auto _ : state) {
        std::lock_guard lock(tavrinui::ui_state_mutex);
        recorder().Clear();
        context->Update();
        context->Render();
    }
}
BENCHMARK(BM_UpdateRenderAlone)->Unit(benchmark::kMicrosecond);

void DrawHookOneContext250Elements(benchmark::State& state) {
    start_ui();
    shown_context();
    for (auto _ : state) {
        recorder().Clear();
        tavrinui::draw_hook(nullptr, nullptr);
    }
}
BENCHMARK(DrawHookOneContext250Elements)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_UpdateRenderAlone", "vs_update_render", "DrawHook"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
