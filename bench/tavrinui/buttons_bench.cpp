// Focus rings: one frame of queued Update events for 100 Buttons (one of them with its
// "focus" name on), every ring re-queuing itself, against the same number of
// set_border_color calls on plain elements, same run.
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"

#include "tavrinui/buttons.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;

constexpr int button_count = 100;

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1280, 720)) {}
    Rml::Context* context;
};
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

void FocusRingFrame(benchmark::State& state) {
    headless_ui();
    const ContextId id = create_context();
    id.open();
    std::vector<Button*> buttons;
    for (int i = 0; i < button_count; ++i)
        buttons.push_back(id.create_element<Button>(id.get_root_element(), "Play", ButtonStyle::Primary, 48));
    buttons[7]->set_style_enabled("focus", true);
    id.apply_queued_updates(); // every new element's first Update
    for (auto _ : state)
        id.apply_queued_updates();
    state.SetItemsProcessed(int64_t(state.iterations()) * button_count);
    id.close();
    id.destroy();
}
BENCHMARK(FocusRingFrame)->Unit(benchmark::kMicrosecond);

void PlainBorderColourCalls(benchmark::State& state) {
    headless_ui();
    const ContextId id = create_context();
    id.open();
    std::vector<Element*> elements;
    for (int i = 0; i < button_count; ++i)
        elements.push_back(id.create_element<Element>(id.get_root_element(), 0u, "div", false));
    Color pulse = get_pulse_color_value(750);
    int frame = 0;
    for (auto _ : state) {
        // One element gets the pulse colour, the others the transparent ring colour.
        for (int i = 0; i < button_count; ++i) {
            if (i == 7) {
                pulse.a = uint8_t(frame++);
                elements[size_t(i)]->set_border_color(pulse);
            } else {
                elements[size_t(i)]->set_border_color(theme::Color::PrimaryL, 0);
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * button_count);
    id.close();
    id.destroy();
}
BENCHMARK(PlainBorderColourCalls)->Unit(benchmark::kMicrosecond);

} // namespace
