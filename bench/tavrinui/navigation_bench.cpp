// Arrow-key navigation and event translation against references measured in the same run.
// - NavigationKey: per key, the document's rebuild of every container's members,
//   find_next and enter, on 500 elements in 50 containers (lists, rows, a grid of rows,
//   free areas). Reference TreePassVisibilityAndFocus: one walk over the same tree that
//   reads each element's visibility and computed focus once.
// - ClickThroughElement: 10,000 "click" events dispatched by the library to an element
//   listening through the UI (context swap, translation, delivery). Reference
//   ClickThroughBareListener: the same dispatch to a listener that does nothing.
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"

#include "tavrinui/context.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;

// Both navigation benchmarks build a fresh page and walk it, one through the document's navigation
// calls and the other through a plain tree walk, while both click benchmarks send the same event
// to a single element. They all run against one library context that lives as long as the process,
// so each benchmark takes down what it built before returning; anything left behind would add work
// to the updates of later ones.
struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1920, 4000)) {}
    Rml::Context* context;
};
// The context is made on the first call, so whichever benchmark runs first pays for it during its
// setup, outside its timed loop.
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

struct NavPage {
    ContextId id;
    std::vector<Element*> items;
};

// 50 containers of 10 focusable items each: 20 vertical lists, 20 rows, a grid of 5 rows,
// 5 free areas.
NavPage build_page() {
    headless_ui();
    NavPage page{create_context(), {}};
    page.id.open();
    page.id.get_document()->Show();
    Document* document = page.id.get_root_element();
    auto container = [&](Element* parent, NavigationType type, bool row) {
        Element* e = page.id.create_element<Element>(parent, 0u, "div", false);
        if (row) {
            e->set_display(Display::Flex);
            e->set_flex_direction(FlexDirection::Row);
        }
        e->set_as_navigation_container(type);
        return e;
    };
    auto fill = [&](Element* parent) {
        for (int i = 0; i < 10; ++i) {
            Element* e = page.id.create_element<Element>(parent, 0u, "div", false);
            // The items have no content to give them an extent, so their size is set explicitly.
            e->set_width(30, Unit::Px);
            e->set_height(10, Unit::Px);
            e->enable_focus();
            page.items.push_back(e);
        }
    };
    for (int i = 0; i < 20; ++i)
        fill(container(document, NavigationType::Vertical, false));
    for (int i = 0; i < 20; ++i)
        fill(container(document, NavigationType::Horizontal, true));
    Element* grid = container(document, NavigationType::VerticalGrid, false);
    for (int i = 0; i < 4; ++i)
        fill(container(grid, NavigationType::HorizontalGrid, true));
    for (int i = 0; i < 5; ++i) {
        Element* area = container(document, NavigationType::Auto, true);
        area->set_flex_wrap(FlexWrap::Wrap);
        fill(area);
    }
    // Styles and layout are resolved here once, so that the timed loops read finished computed
    // values.
    headless_ui().context->Update();
    return page;
}

void NavigationKey(benchmark::State& state) {
    NavPage page = build_page();
    Document* document = page.id.get_root_element();
    const NavigationType axes[] = {NavigationType::Vertical, NavigationType::Horizontal};
    const NavDirection directions[] = {NavDirection::Down, NavDirection::Right};
    size_t key = 0;
    for (auto _ : state) {
        NavigationRequest request;
        // Stepping by 37 puts successive keys in different containers: keys 0, 1 and 2 start from
        // items 0, 37 and 74. The step is odd and the item count is a multiple of 10, so
        // even-numbered items are always asked to go down and odd-numbered ones right.
        request.origin = page.items[(key * 37) % page.items.size()];
        request.step = +1;
        // The same low bit picks axis and direction, which keeps the pairs consistent: vertical
        // with down, horizontal with right.
        request.axis = axes[key & 1];
        request.direction = directions[key & 1];
        ++key;
        document->rebuild_nav_children(request.origin);
        Element* target = document->find_next(request, request.origin, -1);
        // A search that ends with no target, or with the document itself, has nothing to enter.
        // Such a key still counts as an iteration, without the cost of enter.
        Element* leaf = target != nullptr && target != document ? document->enter(request, target) : nullptr;
        benchmark::DoNotOptimize(leaf);
    }
    page.id.get_document()->Hide();
    page.id.close();
    page.id.destroy();
}
BENCHMARK(NavigationKey)->Unit(benchmark::kMicrosecond);

void TreePassVisibilityAndFocus(benchmark::State& state) {
    NavPage page = build_page();
    Document* document = page.id.get_root_element();
    for (auto _ : state) {
        int focusable = 0;
        // The explicit stack starts with the document, which is therefore tested too. Children
        // come off in reverse order, which doesn't matter for a count. Allocating the stack is
        // part of the measured time.
        std::vector<Element*> stack{document};
        while (!stack.empty()) {
            Element* e = stack.back();
            stack.pop_back();
            const Rml::Element* base = e->get_base();
            // Passing false checks the element's own visibility without climbing its ancestors, so
            // the cost per element doesn't grow with depth.
            if (base->IsVisible(false) && base->GetComputedValues().focus == Rml::Style::Focus::Auto)
                ++focusable;
            for (Element* child : e->get_children())
                stack.push_back(child);
        }
        benchmark::DoNotOptimize(focusable);
    }
    page.id.get_document()->Hide();
    page.id.close();
    page.id.destroy();
}
BENCHMARK(TreePassVisibilityAndFocus)->Unit(benchmark::kMicrosecond);

// Shared by both click benchmarks, so their times per iteration compare directly.
constexpr int click_count = 10000;

void ClickThroughElement(benchmark::State& state) {
    headless_ui();
    const ContextId id = create_context();
    id.open();
    Element* button =
        id.create_element<Element>(id.get_root_element(), events(EventType::Click), "div", false);
    Rml::Element* base = button->get_base();
    id.close(); // the library dispatches on the UI thread with no context open
    // Built once outside the loop, so that filling the dictionary isn't timed as part of the
    // dispatch.
    const Rml::Dictionary parameters{{"mouse_x", 10.0f}, {"mouse_y", 20.0f}};
    for (auto _ : state) {
        for (int i = 0; i < click_count; ++i)
            base->DispatchEvent("click", parameters);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * click_count);
    id.destroy();
}
BENCHMARK(ClickThroughElement)->Unit(benchmark::kMicrosecond);

class NothingListener : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override { benchmark::DoNotOptimize(&event); }
};

void ClickThroughBareListener(benchmark::State& state) {
    headless_ui();
    Rml::ElementDocument* document = headless_ui().context->CreateDocument("body");
    Rml::Element* base = document->AppendChild(document->CreateElement("div"));
    // The library keeps only a pointer to this stack object, so it has to be removed from the
    // element before the function returns.
    NothingListener listener;
    base->AddEventListener(Rml::EventId::Click, &listener);
    const Rml::Dictionary parameters{{"mouse_x", 10.0f}, {"mouse_y", 20.0f}};
    for (auto _ : state) {
        for (int i = 0; i < click_count; ++i)
            base->DispatchEvent("click", parameters);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * click_count);
    base->RemoveEventListener(Rml::EventId::Click, &listener);
    document->Close();
    // Close only queues the document for removal; this update releases it, so it doesn't linger in
    // the shared context.
    headless_ui().context->Update();
}
BENCHMARK(ClickThroughBareListener)->Unit(benchmark::kMicrosecond);

} // namespace
