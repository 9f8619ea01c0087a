// Input widgets on their hot paths, each against plain element work of the same run:
// - AnimationFrame: one frame of Update events for 24 toggles whose knobs are sliding (and
//   their focus rings), one focused slider and one focused radio option, against
//   PlainKnobAndPulseWrites: the same 24 set_left and 2 colour writes on plain elements.
// - SliderDragEvents: 1,000 drag events dispatched by the library to a slider's handle
//   (bubbling through handle, track and bar, the slider's callbacks), against
//   SliderSetValue: the same 1,000 value changes made with set_value, each followed by the
//   value-changed callback as a change made by the user runs it (through a copy).
//   SliderPointerMoves adds the library's whole mouse path (hover hit testing, mousemove,
//   restyling) per move.
#include <functional>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/radio.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/toggles.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;

constexpr int toggle_count = 24;
constexpr int drag_moves = 1000;

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1280, 720)) {}
    Rml::Context* context;
};
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

// A clock that moves 1 microsecond per frame: knobs move 0.00074 dp each frame, so they
// keep sliding for the whole run.
uint64_t now_ns = 1'000'000'000ull;
uint64_t bench_clock() {
    return now_ns;
}

void PlainKnobAndPulseWrites(benchmark::State& state) {
    headless_ui();
    const ContextId id = create_context();
    id.open();
    Element* root = id.get_root_element();
    std::vector<Element*> knobs;
    for (int i = 0; i < toggle_count; ++i)
        knobs.push_back(id.create_element<Element>(root, 0u, "div", false));
    Element* handle = id.create_element<Element>(root, 0u, "div", false);
    Element* option = id.create_element<Element>(root, 0u, "div", false);
    float left = 8;
    Color pulse = get_pulse_color_value(750);
    for (auto _ : state) {
        left += 0.00074f;
        for (Element* knob : knobs)
            knob->set_left(left, Unit::Dp);
        pulse.a = uint8_t(pulse.a + 1);
        handle->set_background_color(pulse);
        option->set_color(pulse);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (toggle_count + 2));
    id.close();
    id.destroy();
}
BENCHMARK(PlainKnobAndPulseWrites)->Unit(benchmark::kMicrosecond);

void AnimationFrame(benchmark::State& state) {
    headless_ui();
    platform::set_time_source(bench_clock);
    const ContextId id = create_context();
    id.open();
    id.get_document()->Show();
    Element* root = id.get_root_element();
    std::vector<Toggle*> toggles;
    for (int i = 0; i < toggle_count; ++i)
        toggles.push_back(id.create_element<Toggle>(root, i % 2 == 0));
    Slider* slider = id.create_element<Slider>(root, SliderType::Integer);
    Radio* radio = id.create_element<Radio>(root);
    for (const char* text : {"Off", "Low", "High"})
        radio->add_option(text);
    id.apply_queued_updates(); // every new element's first Update
    headless_ui().context->Update();
    slider->focus();
    id.apply_queued_updates();
    radio->get_options()[1]->focus();
    for (Toggle* t : toggles)
        t->set_checked(true, true, false, false);
    for (auto _ : state) {
        now_ns += 1000;
        id.apply_queued_updates();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (toggle_count + 2));
    id.close();
    id.destroy();
    platform::set_time_source(nullptr);
}
BENCHMARK(AnimationFrame)->Unit(benchmark::kMicrosecond);

// A slider across the context, laid out; the pointer positions of the drag.
struct DragSetup {
    DragSetup() {
        headless_ui();
        id = create_context();
        id.open();
        id.get_document()->Show();
        slider = id.create_element<Slider>(id.get_root_element(), SliderType::Integer);
        slider->set_max_value(1000);
        slider->set_step_value(1);
        slider->set_value(0);
        slider->add_value_changed_callback(on_change);
        headless_ui().context->Update();
        Clickable* bar = slider->get_bar();
        left = bar->get_absolute_left();
        width = bar->get_client_width();
        y = bar->get_absolute_top() + 3;
    }
    // The frame's text work (the value label's queued texts), outside the measured time.
    void next_frame(benchmark::State& state) {
        state.PauseTiming();
        id.apply_queued_updates();
        state.ResumeTiming();
    }
    ~DragSetup() {
        id.close();
        id.destroy();
    }
    ContextId id;
    Slider* slider = nullptr;
    float left = 0, width = 0, y = 0;
    double sum = 0;
    std::function<void(double)> on_change = [this](double v) { sum += v; };
};

// Every move goes somewhere else along the bar, so every one changes the value.
int drag_x(const DragSetup& s, int i) {
    return int(s.left + (float(i % 2 == 0 ? i : drag_moves - i) / drag_moves) * s.width);
}

void SliderSetValue(benchmark::State& state) {
    DragSetup s;
    // The values the slider takes from the drag's pointer positions (a range of 0 to 1000).
    std::vector<double> values;
    for (int i = 0; i < drag_moves; ++i)
        values.push_back(1000.0 * ((double(drag_x(s, i)) - double(s.left)) / double(s.width)));
    for (auto _ : state) {
        for (double v : values) {
            const double before = s.slider->get_value();
            s.slider->set_value(v);
            if (s.slider->get_value() != before) {
                auto callback = s.on_change;
                callback(s.slider->get_value());
            }
        }
        s.next_frame(state);
    }
    benchmark::DoNotOptimize(s.sum);
    if (s.sum == 0) state.SkipWithError("the value-changed callback never ran");
    state.SetItemsProcessed(int64_t(state.iterations()) * drag_moves);
}
BENCHMARK(SliderSetValue)->Unit(benchmark::kMicrosecond);

void SliderDragEvents(benchmark::State& state) {
    DragSetup s;
    Rml::Element* handle = s.slider->get_handle()->get_base();
    std::vector<Rml::Dictionary> moves(drag_moves);
    for (int i = 0; i < drag_moves; ++i) {
        moves[size_t(i)]["mouse_x"] = Rml::Variant(drag_x(s, i));
        moves[size_t(i)]["mouse_y"] = Rml::Variant(int(s.y));
        moves[size_t(i)]["button"] = Rml::Variant(0);
    }
    for (auto _ : state) {
        for (const Rml::Dictionary& move : moves)
            handle->DispatchEvent(Rml::EventId::Drag, move);
        s.next_frame(state);
    }
    if (s.sum == 0) state.SkipWithError("the drag never reached the slider");
    state.SetItemsProcessed(int64_t(state.iterations()) * drag_moves);
}
BENCHMARK(SliderDragEvents)->Unit(benchmark::kMicrosecond);

void SliderPointerMoves(benchmark::State& state) {
    DragSetup s;
    Rml::Context* context = headless_ui().context;
    // Press on the bar and start the drag.
    context->ProcessMouseMove(drag_x(s, 0), int(s.y), 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseMove(drag_x(s, 1), int(s.y), 0);
    for (auto _ : state) {
        for (int i = 0; i < drag_moves; ++i)
            context->ProcessMouseMove(drag_x(s, i), int(s.y), 0);
        s.next_frame(state);
    }
    context->ProcessMouseButtonUp(0, 0);
    if (s.sum == 0) state.SkipWithError("the drag never reached the slider");
    state.SetItemsProcessed(int64_t(state.iterations()) * drag_moves);
}
BENCHMARK(SliderPointerMoves)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"PlainKnobAndPulseWrites", "vs_plain_writes", "AnimationFrame"},
        {"SliderSetValue", "vs_set_value", "SliderDragEvents"},
        {"SliderSetValue", "vs_set_value", "SliderPointerMoves"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
