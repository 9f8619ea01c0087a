#pragma once
// Shared by the UI benchmarks: the headless document context and the relayout loop.
#include <benchmark/benchmark.h>

#include "tavrinui/ui_state.hpp"
#include <RmlUi/Core.h>

namespace tavrinui_bench {

// Initialises the document library and makes the UI's document context of this size (once per
// benchmark program, from its own headless_ui()).
inline Rml::Context* make_headless_context(int width, int height) {
    Rml::Initialise();
    Rml::Context* context = Rml::CreateContext("main", {width, height});
    tavrinui::set_ui_document_context(context);
    return context;
}

// One whole layout of the shown documents per iteration: the width alternates between 1920 and
// 1919 so that nothing laid out before can be reused; 1920 x 1080 again afterwards.
inline void relayout_each_iteration(benchmark::State& state, Rml::Context* rml) {
    int width = 1920;
    for (auto _ : state) {
        width = width == 1920 ? 1919 : 1920;
        rml->SetDimensions({width, 1080});
        rml->Update();
    }
    rml->SetDimensions({1920, 1080});
}

} // namespace tavrinui_bench
