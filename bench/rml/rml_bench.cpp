// Document library benchmarks. Each library figure has a reference measured in the same run:
//   Dispatch50/*     vs DirectCalls50: the same 50 listener calls made straight from a loop.
//   BuildDocument1000 vs PlainTree1000: a tree of 1000 minimal nodes (tag string, child vector).
// Read the result as the ratio of the two times.

#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Does nothing but count, so the timings show the cost of reaching a listener rather than of its
// work.
class Counter : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event&) override { ++count; }
    long count = 0;
};

// Starts the library with one context and a shown document. The raw pointers belong to the library
// and end with Shutdown, so elements taken from the document must not be used after this object is
// gone.
struct Library {
    Library() {
        Rml::Initialise();
        context = Rml::CreateContext("bench", {1920, 1080});
        document = context->CreateDocument();
        document->Show();
    }
    ~Library() { Rml::Shutdown(); }
    Rml::Context* context;
    Rml::ElementDocument* document;
};

void DirectCalls50(benchmark::State& state) {
    Counter counter;
    // All fifty entries point to the same counter, so one pass adds 50, as one dispatch does in
    // Dispatch50.
    std::vector<Rml::EventListener*> listeners(50, &counter);
    Rml::Event event(nullptr, Rml::EventId::Click, "click", {}, true);
    for (auto _ : state) {
        for (Rml::EventListener* l : listeners)
            l->ProcessEvent(event);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(counter.count);
}
BENCHMARK(DirectCalls50);

void Dispatch50(benchmark::State& state) {
    Library lib;
    Counter counter;
    Rml::Element* e = lib.document;
    for (int i = 0; i < 49; ++i) {
        // AppendChild returns the child, so e moves one level down each turn. The result is 49
        // nested divs, not siblings; the document's own listener makes the fiftieth.
        e = e->AppendChild(lib.document->CreateElement("div"));
        e->AddEventListener(Rml::EventId::Click, &counter);
    }
    lib.document->AddEventListener(Rml::EventId::Click, &counter);
    Rml::Dictionary parameters{
        {"mouse_x", Rml::Variant(10)}, {"mouse_y", Rml::Variant(20)}, {"button", Rml::Variant(0)}};
    for (auto _ : state)
        e->DispatchEvent(Rml::EventId::Click, parameters);
    // Checks that each event sent to the innermost div bubbled through the whole chain: 1,000
    // iterations must leave 50,000. Otherwise the comparison with DirectCalls50 would not cover
    // equal work.
    if (counter.count != static_cast<long>(state.iterations()) * 50)
        state.SkipWithError("listener count mismatch");
}
BENCHMARK(Dispatch50);

void DispatchClickFromMouse(benchmark::State& state) {
    // A full press and release over a 50-deep element: hover, focus, mousedown, mouseup, click.
    Library lib;
    Counter counter;
    Rml::Element* e = lib.document;
    for (int i = 0; i < 49; ++i) {
        Rml::ElementPtr child = lib.document->CreateElement("div");
        // The box is set by hand so that the point (50, 50) used below lies within each div's 100
        // by 100 area, without a style sheet to size it.
        child->SetBox(Rml::Box({100, 100}));
        e = e->AppendChild(std::move(child));
        e->AddEventListener(Rml::EventId::Click, &counter);
    }
    // The button calls take no position, so the pointer is placed first, once and outside the
    // timed loop.
    lib.context->ProcessMouseMove(50, 50, 0);
    for (auto _ : state) {
        lib.context->ProcessMouseButtonDown(0, 0);
        lib.context->ProcessMouseButtonUp(0, 0);
    }
}
BENCHMARK(DispatchClickFromMouse);

struct PlainNode {
    std::string tag;
    std::vector<std::unique_ptr<PlainNode>> children;
};

// Builds 100 rows of 9 leaves, 100 * (1 + 9) = 1,000 nodes below the root. The root dies at the
// end of each iteration, so freeing the tree is timed too, as unloading is in BuildDocument1000.
void PlainTree1000(benchmark::State& state) {
    for (auto _ : state) {
        auto root = std::make_unique<PlainNode>();
        for (int i = 0; i < 100; ++i) {
            auto row = std::make_unique<PlainNode>();
            row->tag = "div";
            for (int k = 0; k < 9; ++k) {
                auto leaf = std::make_unique<PlainNode>();
                leaf->tag = "span";
                row->children.push_back(std::move(leaf));
            }
            root->children.push_back(std::move(row));
        }
        benchmark::DoNotOptimize(root.get());
    }
}
BENCHMARK(PlainTree1000);

void BuildDocument1000(benchmark::State& state) {
    Library lib;
    for (auto _ : state) {
        Rml::ElementDocument* doc = lib.context->CreateDocument();
        for (int i = 0; i < 100; ++i) {
            Rml::ElementPtr row = doc->CreateElement("div");
            row->SetId("row-" + std::to_string(i));
            for (int k = 0; k < 9; ++k)
                row->AppendChild(doc->CreateElement("span"));
            doc->AppendChild(std::move(row));
        }
        lib.context->UnloadDocument(doc);
        // RmlUi puts off destroying an unloaded document until the next context update. Without
        // this call documents would pile up and their destruction would go unmeasured.
        lib.context->Update();
    }
}
BENCHMARK(BuildDocument1000);

} // namespace
