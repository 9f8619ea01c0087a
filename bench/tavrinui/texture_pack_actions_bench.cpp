// The texture-pack fold on the Gfx thread's path: once per display list, nearly always with
// nothing queued.
// - ApplyEmptyQueue: `apply_texture_pack_actions` of a renderer context (over an application
//   stand-in) with an empty queue; against TryDequeueEmpty: a bare `try_dequeue` on the same
//   queue. "allocs" counts heap allocations per call (expected 0). As in a running program,
//   one action was queued and drained before, so the queue has a producer to look at.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavrin/bench/allocation_counter.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/renderer.hpp"

namespace {

namespace tr = tavrinui::renderer;

// What the context needs of an application, doing nothing.
struct IdleApplication final : tr::Application {
    Lumo::UserConfiguration user;
    Lumo::EnhancementConfiguration enhancement;
    Lumo::UserConfiguration& user_config() override { return user; }
    Lumo::EnhancementConfiguration& enhancement_config() override { return enhancement; }
    uint32_t setup() override { return 0; }
    uint32_t resolved_graphics_api() const override { return 1; }
    void set_full_screen(bool) override {}
    void update_user_config(bool) override {}
    void update_multisampling() override {}
    void update_enhancement_config() override {}
    void reset_rsp() override {}
    void load_ucode(uint32_t, uint32_t) override {}
    void process_display_lists(uint32_t) override {}
    void run_dummy_workload(uint32_t) override {}
    void update_screen() override {}
    void end() override {}
    uint32_t display_refresh_rate() const override { return 0; }
    uint32_t swap_chain_height() const override { return 0; }
    bool sample_locations_supported() const override { return false; }
    uint32_t sample_counts(uint32_t) const override { return 1; }
    bool high_color() const override { return false; }
    Lumo::TextureCache* texture_cache() override { return nullptr; }
};

tr::LumoContext& context() {
    static tr::LumoContext* instance = [] {
        tavrinui::config::create_graphics_tab("Graphics");
        return new tr::LumoContext(nullptr, nullptr, 2, false,
                                   [](const Lumo::Application::Core&, const Lumo::ApplicationConfiguration&) {
                                       return std::make_unique<IdleApplication>();
                                   });
    }();
    return *instance;
}

void TryDequeueEmpty(benchmark::State& state) {
    tr::TexturePackAction action;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tr::texture_pack_action_queue.try_dequeue(action));
    }
}
BENCHMARK(TryDequeueEmpty);

void ApplyEmptyQueue(benchmark::State& state) {
    tr::LumoContext& c = context();
    const uint64_t before = tavrin::bench::allocations();
    for (auto _ : state) {
        c.apply_texture_pack_actions();
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = double(tavrin::bench::allocations() - before) / double(state.iterations());
}
BENCHMARK(ApplyEmptyQueue);

} // namespace

int main(int argc, char** argv) {
    context(); // outside the timed runs: the settings page and the context
    // As in the program, where the mod system queued packs at start-up: the queue has a
    // producer to look at, drained again.
    tr::trigger_texture_pack_update();
    context().apply_texture_pack_actions();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"TryDequeueEmpty", "vs_try_dequeue", "ApplyEmptyQueue"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
