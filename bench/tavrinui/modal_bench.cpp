// Modals on their per-frame paths, each against work of the same run:
// - ModalFrame: one frame of queued updates (the modal, its tabs, its page's focus rings)
//   of a tabbed modal at 1920 x 1080 whose page holds 24 rows (a Label, two Buttons and an
//   IconButton each), one element focused; against ContextUpdateOfThePage: one library
//   update that lays the same page out again (the context's width changes each time).
// - PromptBarSwitch: the single-player input switching between keyboard and controller on
//   every frame, so that every frame rebuilds the prompt bar; against PromptBarFromScratch:
//   building the same groups and labels once on a fresh parent (and dropping them).
#include <cstdlib>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;
using tavrininput::GameInput;
using tavrininput::InputField;
using tavrininput::InputType;

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1920, 1080)) {
        tavrininput::create_sp_profiles();
        const int keyboard = tavrininput::get_sp_keyboard_profile_index();
        const int controller = tavrininput::get_sp_controller_profile_index();
        const GameInput inputs[] = {GameInput::BACK_MENU, GameInput::TOGGLE_MENU, GameInput::TAB_LEFT_MENU,
                                    GameInput::TAB_RIGHT_MENU};
        for (int i = 0; i < 4; ++i) {
            tavrininput::set_input_binding(keyboard, inputs[i], 0, InputField{InputType::Keyboard, 20 + i});
            tavrininput::set_input_binding(controller, inputs[i], 0,
                                           InputField{InputType::ControllerDigital, 1 + i});
        }
        tavrininput::set_single_player_mode(true);
    }
    Rml::Context* context;
};
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

void build_rows(ContextId context, Element* parent) {
    for (int i = 0; i < 24; ++i) {
        Container* row =
            context.create_element<Container>(parent, FlexDirection::Row, JustifyContent::FlexStart, 0u);
        context.create_element<Label>(row, "Setting " + std::to_string(i), LabelStyle::Normal);
        context.create_element<Button>(row, "Reset", ButtonStyle::Secondary, 48);
        context.create_element<Button>(row, "Apply", ButtonStyle::Primary, 48);
        context.create_element<IconButton>(row, "icons/X.svg", ButtonStyle::Tertiary, 48);
    }
}

// A shown tabbed modal with the page built and a button focused.
struct ShownModal {
    ShownModal() {
        headless_ui();
        modal = TabbedModal::create_modal(ModalType::Default);
        context = modal->get_context();
        context.open();
        modal->add_tab("Controls", "controls", [](ContextId c, Element* parent) { build_rows(c, parent); });
        modal->add_tab("Sound", "sound", [](ContextId, Element*) {});
        // No UI state here, so no shown-context list: the document is shown directly.
        context.get_document()->Show();
        modal->open();
        context.close();
        for (int i = 0; i < 3; ++i)
            frame();
        context.open();
        Element* row = modal->get_body()->get_children().at(3);
        if (!row->get_children().at(1)->focus()) std::abort();
        context.close();
        frame();
    }
    ~ShownModal() {
        context.open();
        modal->close();
        context.close();
        context.destroy();
    }
    void frame() const {
        context.open();
        context.apply_queued_updates();
        context.close();
        headless_ui().context->Update();
    }
    TabbedModal* modal = nullptr;
    ContextId context;
};

int count_elements(Rml::Element* e) {
    int n = 1;
    for (int i = 0; i < e->GetNumChildren(); ++i)
        n += count_elements(e->GetChild(i));
    return n;
}

void ContextUpdateOfThePage(benchmark::State& state) {
    ShownModal shown;
    tavrinui_bench::relayout_each_iteration(state, headless_ui().context);
}
BENCHMARK(ContextUpdateOfThePage)->Unit(benchmark::kMicrosecond);

void ModalFrame(benchmark::State& state) {
    ShownModal shown;
    shown.context.open();
    for (auto _ : state)
        shown.context.apply_queued_updates();
    shown.context.close();
}
BENCHMARK(ModalFrame)->Unit(benchmark::kMicrosecond);

void PromptBarFromScratch(benchmark::State& state) {
    ShownModal shown;
    shown.context.open();
    Element* parent = shown.context.create_element<Element>(shown.modal->get_overlay(), 0u, "div", false);
    const char* labels[] = {"Back:", "Close:", "Previous Tab:", "Next Tab:"};
    for (auto _ : state) {
        for (const char* label : labels) {
            Element* group = shown.context.create_element<Element>(parent, 0u, "span", false);
            group->set_display(Display::Flex);
            group->set_flex_direction(FlexDirection::Row);
            group->set_align_items(AlignItems::Center);
            group->set_gap(4, Unit::Dp);
            group->set_color(theme::Color::TextA80);
            shown.context.create_element<Label>(group, std::string_view(label), theme::Typography::LabelSM);
            Label* glyph = shown.context.create_element<Label>(
                group, std::string_view(tavrininput::get_input_field_glyph({InputType::Keyboard, 20})),
                theme::Typography::LabelSM);
            glyph->set_font_family("promptfont");
            glyph->set_font_style(FontStyle::Normal);
            glyph->set_font_weight(400);
        }
        parent->clear_children();
        state.PauseTiming();
        shown.context.apply_queued_updates(); // the texts and first updates, outside the timing
        state.ResumeTiming();
    }
    shown.context.close();
}
BENCHMARK(PromptBarFromScratch)->Unit(benchmark::kMicrosecond);

void PromptBarSwitch(benchmark::State& state) {
    ShownModal shown;
    shown.context.open();
    const int before = count_elements(shown.context.get_document());
    bool controller = false;
    for (auto _ : state) {
        controller = !controller;
        set_controller_input_active(controller);
        shown.modal->handle_event(Event::update_event()); // the modal's per-frame check
        state.PauseTiming();
        shown.context.apply_queued_updates();
        state.ResumeTiming();
    }
    const int after = count_elements(shown.context.get_document());
    shown.context.close();
    set_controller_input_active(false);
    if (before != after) state.SkipWithError("the prompt bar leaks elements");
    state.counters["elements"] = after;
}
BENCHMARK(PromptBarSwitch)->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"ContextUpdateOfThePage", "vs_context_update", "ModalFrame"},
        {"PromptBarFromScratch", "vs_from_scratch", "PromptBarSwitch"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
