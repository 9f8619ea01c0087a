// Layout, shaping and drawing benchmarks for a 250-element settings page at 1920 x 1080. The
// reference measured in the same run is a walk over the same tree reading every element's
// computed values and box (the least any layout pass does); results are read as ratios to it.
//   LayoutFromScratch: the whole page formatted again (the context width alternates).
//   LayoutAfterHover: a hover change that alters colours only.
//   RenderList: geometry generation for the page into a render interface that drops it;
//     reports heap allocations per frame once warm.
//   ShapeWarm: shaping words with a warm glyph cache, per glyph.

#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "FontEngine.h"
#include "tavrin/bench/allocation_counter.hpp"

namespace {

class NullRender : public Rml::RenderInterfaceCompatibility {
public:
    void RenderGeometry(Rml::Vertex*, int n, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {
        vertices += n;
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool GenerateTexture(Rml::TextureHandle& h, const Rml::byte*, const Rml::Vector2i& d) override {
        h = d.x > 0 && d.y > 0 ? next++ : 0;
        return true;
    }
    uint64_t vertices = 0;
    Rml::TextureHandle next = 2;
};

struct Page {
    Page() {
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        Rml::Initialise();
        const std::string assets = RML_ASSETS_DIR;
        Rml::LoadFontFace(assets + "/NotoEmoji-Regular.ttf", true);
        Rml::LoadFontFace(assets + "/InterVariable.ttf");
        context = Rml::CreateContext("bench", {1920, 1080});
        std::string rows;
        // 60 rows of 4 elements (row, label, hint text holder, toggle) + header and list: ~250.
        for (int i = 0; i < 60; ++i)
            rows += "<div class='row'><div class='label'>Setting number " + std::to_string(i) +
                    " with a longer label</div><div class='hint'>Applies at once</div><div "
                    "class='toggle'/></div>";
        std::string rml =
            "<rml><head><style>body { display: block; width: 100%; height: 100%; font-family: Inter "
            "Variable; "
            "font-size: 20px; line-height: 24px; color: white; } div { display: block; } "
            "#list { height: 900px; overflow-y: auto; margin: 0 40px; } scrollbarvertical { width: 12px; } "
            ".row { display: flex; align-items: center; height: 56px; padding: 0 20px; border-bottom: 1px "
            "#333; } "
            ".row:hover { background-color: #223; } .label { flex: 1; } .hint { color: #888; margin-right: "
            "20px; } "
            ".toggle { width: 44px; height: 24px; border-radius: 12px; background-color: #46f; }"
            "</style></head><body><div id='header'>Settings</div><div id='list'>" +
            rows + "</div></body></rml>";
        document = context->LoadDocumentFromMemory(rml);
        document->Show();
        context->Update();
    }
    ~Page() { Rml::Shutdown(); }
    NullRender render;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
};

Page& GetPage() {
    static Page page;
    return page;
}

int CountElements(Rml::Element* e) {
    int n = 1;
    for (int i = 0; i < e->GetNumChildren(true); ++i)
        n += CountElements(e->GetChild(i));
    return n;
}

void Reference_WalkTree(benchmark::State& state) {
    Page& p = GetPage();
    for (auto _ : state) {
        float sum = 0;
        std::vector<Rml::Element*> stack{p.document};
        while (!stack.empty()) {
            Rml::Element* e = stack.back();
            stack.pop_back();
            sum += e->GetComputedValues().font_size + e->GetBox().GetSize().x;
            for (int i = 0; i < e->GetNumChildren(true); ++i)
                stack.push_back(e->GetChild(i));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["elements"] = CountElements(p.document);
}
BENCHMARK(Reference_WalkTree);

void LayoutFromScratch(benchmark::State& state) {
    Page& p = GetPage();
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        p.context->SetDimensions({wide ? 1921 : 1920, 1080});
        p.context->Update();
    }
}
BENCHMARK(LayoutFromScratch);

void LayoutAfterHover(benchmark::State& state) {
    Page& p = GetPage();
    p.context->SetDimensions({1920, 1080});
    p.context->Update();
    bool up = false;
    for (auto _ : state) {
        up = !up;
        p.context->ProcessMouseMove(400, up ? 100 : 300, 0);
        p.context->Update();
    }
}
BENCHMARK(LayoutAfterHover);

void RenderList(benchmark::State& state) {
    Page& p = GetPage();
    p.context->Update();
    p.context->Render();
    p.context->Render();
    uint64_t before = tavrin::bench::allocations();
    uint64_t frames = 0;
    for (auto _ : state) {
        p.context->Render();
        ++frames;
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(tavrin::bench::allocations() - before) / static_cast<double>(frames ? frames : 1);
}
BENCHMARK(RenderList);

void ShapeWarm(benchmark::State& state) {
    GetPage();
    Rml::detail::FontFaceHandle* face = Rml::detail::GetFontFaceHandle(
        "Inter Variable", Rml::Style::FontStyle::Normal, Rml::Style::FontWeight::Normal, 20);
    const char* words[] = {"Setting", "number",  "with", "a",    "longer",
                           "label",   "Applies", "at",   "once", "Graphics"};
    size_t glyphs = 0;
    for (const char* w : words)
        glyphs += face->Shape(w, 0.f).glyphs.size();
    for (auto _ : state)
        for (const char* w : words)
            benchmark::DoNotOptimize(face->Shape(w, 0.f).width);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * glyphs));
}
BENCHMARK(ShapeWarm);

} // namespace
