// The UI state's per-frame paths against references measured in the same run:
//   - the capture query of the main thread's event loop while a draw-hook stand-in holds the
//     UI state lock 5 ms of every 16 ms, against the locked walk over the shown list (p99 of
//     single calls, in nanoseconds; "p99_vs_locked_walk" is the ratio);
//   - the draw hook with one shown context of 250 elements and no input, against the
//     library's Update + Render alone on the same document ("vs_update_render");
//   - the event intake of 1,000 queued events in one frame, against the library's Process*
//     calls for the same events alone ("vs_process_alone").
// Both run headless through the library's recording render interface.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <RmlTesting/RecordingRenderInterface.h>
#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/system_interface.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_input.hpp"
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
    tavrinui::config::create_general_tab({}, "General");
    std::string scratch = (std::filesystem::temp_directory_path() / "ui-state-bench-XXXXXX").string();
    if (mkdtemp(scratch.data()) != nullptr) tavrin::set_config_path(scratch);
    tavrinui::config::finalize();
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

// 1,000 events of one frame (motion, key, button down, button up, repeated), in the pump's form.
std::vector<SDL_Event> thousand_events() {
    std::vector<SDL_Event> events;
    for (int i = 0; i < 250; ++i) {
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = 200 + (i % 2) * 150;
        motion.motion.y = 100 + (i % 3) * 40;
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.keysym.scancode = SDL_SCANCODE_A;
        key.key.keysym.sym = SDLK_a;
        SDL_Event down{};
        down.type = SDL_MOUSEBUTTONDOWN;
        down.button.button = SDL_BUTTON_LEFT;
        down.button.x = motion.motion.x;
        down.button.y = motion.motion.y;
        SDL_Event up = down;
        up.type = SDL_MOUSEBUTTONUP;
        events.insert(events.end(), {motion, key, down, up});
    }
    return events;
}

// The intake's share of a draw hook with 1,000 queued events (the hook with the events minus
// the hook without), against the library's Process* calls for the same events alone.
void IntakeOfAThousandEvents(benchmark::State& state) {
    start_ui();
    shown_context();
    const std::vector<SDL_Event> events = thousand_events();
    double with_events = 0, without = 0, alone = 0;
    int rounds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const SDL_Event& event : events)
            tavrinui::queue_event(&event);
        recorder().Clear();
        tavrinui::draw_hook(nullptr, nullptr);
        with_events += std::chrono::duration<double, std::nano>(Clock::now() - start).count();

        start = Clock::now();
        recorder().Clear();
        tavrinui::draw_hook(nullptr, nullptr);
        without += std::chrono::duration<double, std::nano>(Clock::now() - start).count();

        start = Clock::now();
        {
            std::lock_guard lock(tavrinui::ui_state_mutex);
            for (const SDL_Event& event : events)
                tavrinui::forward_sdl_event_to_rml(tavrinui::ui_state->context, event);
        }
        alone += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        ++rounds;
    }
    state.counters["intake_us"] = (with_events - without) / rounds / 1000.0;
    state.counters["process_alone_us"] = alone / rounds / 1000.0;
    state.counters["vs_process_alone"] = (with_events - without) / alone;
}
BENCHMARK(IntakeOfAThousandEvents)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_UpdateRenderAlone", "vs_update_render", "DrawHookOneContext250Elements"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
