// The mod UI exports' hot paths, each against a reference in the same run:
// - BM_PixelsMemcpy / BM_PixelsFromGuest: an 8 MB RGBA texture (a 1080p frame) made
//   through tavrinui_create_texture_rgba32 (range check, byte rule into the thread's
//   scratch; the queue itself is left out) against memcpy of the same bytes
//   (counter "of_memcpy": our bandwidth over memcpy's).
// - BM_StringMemcpy / BM_StringFromGuest: a 1 MB guest string read with the range check
//   and the byte rule (length, then copy) against memcpy of the same bytes ("of_memcpy").
// - BM_SetWidthDirect / BM_SetWidthExport: tavrinui_set_width on one element through the
//   function bound from the base export table, context open, against Style::set_width on
//   the same element ("vs_direct": time per call over the direct call's).
#include <cstring>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/ui_api.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;

constexpr uint32_t frame_bytes = 1920 * 1080 * 4;
constexpr uint32_t string_bytes = 1 << 20;
constexpr uint32_t data_vram = 0x80100000u;

tavrin::GuestMemory& guest() {
    static tavrin::GuestMemory memory;
    return memory;
}

void BM_PixelsMemcpy(benchmark::State& state) {
    std::vector<char> source(frame_bytes, 7);
    std::vector<char> target(frame_bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), frame_bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame_bytes);
}
BENCHMARK(BM_PixelsMemcpy)->Unit(benchmark::kMicrosecond);

void BM_PixelsFromGuest(benchmark::State& state) {
    register_ui_exports();
    ui_api_testing::set_image_forwards({[](const std::string&, const std::vector<char>& bytes, int, int) {
                                            benchmark::DoNotOptimize(bytes.data());
                                        },
                                        {},
                                        {}});
    tavrin::fill_guest(guest().get(), data_vram, 7, frame_bytes);
    tavrin_func_t* create = tavrin::get_base_export("tavrinui_create_texture_rgba32");
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    for (auto _ : state) {
        ctx.r4 = tavrin::guest_vram_register(tavrin::guest_offset(data_vram));
        ctx.r5 = 1920;
        ctx.r6 = 1080;
        create(guest().get(), &ctx);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame_bytes);
    ui_api_testing::set_image_forwards({});
}
BENCHMARK(BM_PixelsFromGuest)->Unit(benchmark::kMicrosecond);

void BM_StringMemcpy(benchmark::State& state) {
    std::vector<char> source(string_bytes, 'a');
    std::vector<char> target(string_bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), string_bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * string_bytes);
}
BENCHMARK(BM_StringMemcpy)->Unit(benchmark::kMicrosecond);

void BM_StringFromGuest(benchmark::State& state) {
    tavrin::fill_guest(guest().get(), data_vram, 'a', string_bytes);
    tavrin::write_u8(guest().get(), data_vram + string_bytes, 0);
    for (auto _ : state) {
        std::optional<std::string> text = ui_api_testing::read_guest_string(guest().get(), data_vram);
        benchmark::DoNotOptimize(text->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * string_bytes);
}
BENCHMARK(BM_StringFromGuest)->Unit(benchmark::kMicrosecond);

struct OpenElement {
    OpenElement() {
        if (!Rml::IsInitialised()) Rml::Initialise();
        static Rml::Context* rml = Rml::CreateContext("main", {1280, 720});
        set_ui_document_context(rml);
        context = create_context();
        context.open();
        element = context.create_element<Element>(context.get_root_element(), 0u, "div", false);
    }
    ~OpenElement() {
        context.close();
        context.destroy();
    }
    ContextId context;
    Element* element;
};

void BM_SetWidthDirect(benchmark::State& state) {
    OpenElement open;
    float width = 1;
    for (auto _ : state) {
        open.element->set_width(width, Unit::Dp);
        width = width > 500 ? 1 : width + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SetWidthDirect);

void BM_SetWidthExport(benchmark::State& state) {
    register_ui_exports();
    OpenElement open;
    // Bound once, as the mod system binds an import.
    tavrin_func_t* set_width = tavrin::get_base_export("tavrinui_set_width");
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    float width = 1;
    for (auto _ : state) {
        uint32_t bits;
        std::memcpy(&bits, &width, sizeof bits);
        ctx.r4 = open.element->get_resource_id().key;
        ctx.r5 = bits;
        ctx.r6 = static_cast<uint32_t>(Unit::Dp);
        set_width(guest().get(), &ctx);
        width = width > 500 ? 1 : width + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SetWidthExport);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_PixelsMemcpy", "of_memcpy", "BM_PixelsFromGuest", true},
        {"BM_StringMemcpy", "of_memcpy", "BM_StringFromGuest", true},
        {"BM_SetWidthDirect", "vs_direct", "BM_SetWidthExport"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
