// Named styles: toggling "hover" on and off on 250 elements (a base style and four named
// styles of six properties each), against writing only the properties that change with
// the library's SetProperty, same run. Both include the library's restyle (Update).
// Counter "computed_per_toggle": elements the library recomputed per toggle.
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"

#include "tavrinui/context.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;

constexpr int element_count = 250;

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1280, 720)) {}
    Rml::Context* context;
};
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

// Six properties (background, four border colours, text colour) in one of five looks.
void six_properties(Style& style, int look) {
    // Looks 0 to 4 give tints 0, 40, 80, 120 and 160, so switching looks changes all six
    // properties. Look 6 (240) is the highest that fits in a byte; 7 would be 280 and wrap to 24.
    const auto tint = static_cast<uint8_t>(40 * look);
    style.set_background_color(Color{tint, 10, 10, 255});
    style.set_border_color(Color{10, tint, 10, 255});
    style.set_color(Color{tint, tint, 10, 255});
}

// All the setup and a first Update happen before the loop, so only the toggles and the restyles
// they cause are measured. Only "hover" is ever switched; "focus" and "disabled" stay off, but
// their styles are attached to every element.
void NamedStylesToggleHover(benchmark::State& state) {
    Rml::Context* rml = headless_ui().context;
    const ContextId id = create_context();
    id.open();
    id.get_document()->Show();
    Element* shim = ResourceId{0x00100000u}.get_element();
    Style* named[4];
    for (int i = 0; i < 4; ++i) {
        named[i] = id.create_style();
        six_properties(*named[i], i + 1);
    }
    std::vector<Element*> elements;
    for (int i = 0; i < element_count; ++i) {
        Element* e = id.create_element<Element>(shim, 0u, "div", false);
        // The element is itself passed as a Style, so look 0 becomes its own base, under the named
        // looks 1 to 4.
        six_properties(*e, 0);
        e->set_height(4, Unit::Px);
        e->add_style(named[0], "hover");
        e->add_style(named[1], "focus");
        e->add_style(named[2], "disabled");
        e->add_style(named[3], {"hover", "disabled"});
        elements.push_back(e);
    }
    // The first Update computes the new elements' styles. Resetting the statistics after it keeps
    // that work out of the counter.
    rml->Update();
    Rml::ResetStyleStatistics();
    for (auto _ : state) {
        for (Element* e : elements)
            e->set_style_enabled("hover", true);
        // Each half needs its own Update; with a single one at the end, switching on and off would
        // cancel out before any restyle.
        rml->Update();
        for (Element* e : elements)
            e->set_style_enabled("hover", false);
        rml->Update();
    }
    // One iteration makes 2 * 250 = 500 toggles, so a counter of 1.0 means one recomputed element
    // per toggle.
    const double toggles = double(state.iterations()) * 2 * element_count;
    state.counters["computed_per_toggle"] = double(Rml::GetStyleStatistics().elements_computed) / toggles;
    state.SetItemsProcessed(int64_t(toggles));
    id.get_document()->Hide();
    id.close();
    id.destroy();
}
BENCHMARK(NamedStylesToggleHover)->Unit(benchmark::kMicrosecond);

// The same visible change written directly: the six properties that change, each way.
void DirectSetPropertyOfChangedProperties(benchmark::State& state) {
    Rml::Context* rml = headless_ui().context;
    Rml::ElementDocument* document = rml->CreateDocument("body");
    document->Show();
    // These two styles serve only as property lists to copy from. They are built directly with ids
    // of their own, and this benchmark opens no UI context.
    Style base(ResourceId{1}), hover(ResourceId{2});
    six_properties(base, 0);
    six_properties(hover, 1);
    std::vector<Rml::Element*> elements;
    for (int i = 0; i < element_count; ++i) {
        Rml::Element* e = document->AppendChild(document->CreateElement("div"));
        for (const auto& [property, value] : base.get_properties())
            e->SetProperty(property, value);
        e->SetProperty("height", "4px");
        elements.push_back(e);
    }
    rml->Update();
    Rml::ResetStyleStatistics();
    for (auto _ : state) {
        for (Rml::Element* e : elements) {
            for (const auto& [property, value] : hover.get_properties())
                e->SetProperty(property, value);
        }
        rml->Update();
        // Both looks set the same six properties, so writing the base values overwrites everything
        // the hover pass wrote. The height is never touched in the loop.
        for (Rml::Element* e : elements) {
            for (const auto& [property, value] : base.get_properties())
                e->SetProperty(property, value);
        }
        rml->Update();
    }
    const double toggles = double(state.iterations()) * 2 * element_count;
    state.counters["computed_per_toggle"] = double(Rml::GetStyleStatistics().elements_computed) / toggles;
    state.SetItemsProcessed(int64_t(toggles));
    document->Close();
    // Close only marks the document for unloading; the context releases it during this Update.
    rml->Update();
}
BENCHMARK(DirectSetPropertyOfChangedProperties)->Unit(benchmark::kMicrosecond);

} // namespace
