// The options page on its per-frame paths, each against work of the same run:
// - PageDrain: one Update of a shown 20-option page (five of each kind) whose
//   configuration has queued 50 update kinds for every option (the store keeps one record
//   per option: 20 records); against DirectElementUpdates: the same element updates called
//   directly, in the same order. Queuing runs outside the timed part in both.
// - IdlePageUpdate: one idle frame of the same page with nothing queued, as the UI thread runs
//   it: the page's update handler, then the document context's Update (Rml::Context::Update,
//   nothing to lay out again); against PageLayout: one Rml::Context::Update that lays the page
//   out again (the context's width changes each time).
#include <cstdlib>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;
using tavrin::config::Config;
using tavrin::config::OptionUpdateKind;

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(1920, 1080)) {}
    Rml::Context* context;
};
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

struct ShownPage {
    ShownPage() : config("Bench", "bench", true) {
        headless_ui();
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            config.add_enum_option("enum" + n, "Enum " + n, "An enumeration.",
                                   {{0, "Off", "Off"}, {1, "Low", "Low"}, {2, "High", "High"}}, 1);
            config.add_number_option("number" + n, "Number " + n, "A number.", 0, 100, 1, 0, i % 2 == 0, 50);
            config.add_string_option("string" + n, "String " + n, "A text.", "text");
            config.add_bool_option("bool" + n, "Bool " + n, "A switch.", false);
        }
        context = create_context();
        context.get_document()->Show();
        context.open();
        page = context.create_element<ConfigPageOptionsMenu>(context.get_root_element(), &config, true);
        context.close();
        for (int i = 0; i < 3; ++i)
            frame();
    }
    ~ShownPage() { context.destroy(); }
    void frame() const {
        context.open();
        context.apply_queued_updates();
        context.close();
        headless_ui().context->Update();
    }
    // 50 kinds for every option: ten rounds of disabled, hidden, reason, value, description
    // (each toggle flips the state, so every call queues; ten rounds end where they began).
    void queue_updates(int round) {
        std::lock_guard lock(config::settings_mutex());
        const auto& options = config.get_config_schema().options;
        for (size_t i = 0; i < options.size(); ++i) {
            const std::string& id = options[i].id;
            for (int r = 0; r < 10; ++r) {
                const bool odd = (r + round) % 2 == 1;
                config.set_option_disabled(i, !config.is_option_disabled(i));
                config.set_option_hidden(i, !config.is_option_hidden(i));
                config.set_option_disabled_reason(id, odd ? "Not now" : "");
                config.update_option_value(id, config.get_temp_option_value(id));
                config.set_option_description(id, odd ? "Other text." : "Text.");
            }
        }
    }
    Config config;
    ContextId context;
    ConfigPageOptionsMenu* page = nullptr;
};

size_t queued_kinds(const Config& config) {
    size_t kinds = 0;
    for (const auto& record : config.get_pending_updates())
        kinds += record.kinds.size();
    return kinds;
}

void DirectElementUpdates(benchmark::State& state) {
    ShownPage shown;
    int round = 0;
    std::vector<tavrin::config::PendingUpdate> records;
    shown.context.open();
    for (auto _ : state) {
        state.PauseTiming();
        shown.queue_updates(round++);
        records = shown.config.get_pending_updates();
        shown.config.clear_pending_updates();
        state.ResumeTiming();
        std::lock_guard lock(config::settings_mutex());
        const auto& elements = shown.page->get_option_elements();
        for (const auto& record : records) {
            ConfigOptionElement* element = elements[record.option_index];
            auto* enum_element = dynamic_cast<ConfigOptionEnum*>(element);
            for (OptionUpdateKind kind : record.kinds) {
                switch (kind) {
                case OptionUpdateKind::Disabled:
                    element->update_availability();
                    break;
                case OptionUpdateKind::Hidden:
                    element->update_visibility();
                    break;
                case OptionUpdateKind::DisabledReason:
                    if (enum_element != nullptr) enum_element->update_disabled_reason();
                    break;
                case OptionUpdateKind::EnumValues:
                    if (enum_element != nullptr) enum_element->update_value_availability();
                    break;
                case OptionUpdateKind::Value:
                    element->update_value();
                    break;
                default:
                    break;
                }
            }
        }
    }
    shown.context.close();
    state.counters["records"] = double(records.size());
}
BENCHMARK(DirectElementUpdates)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void PageDrain(benchmark::State& state) {
    ShownPage shown;
    int round = 0;
    size_t kinds = 0;
    const size_t before = shown.page->applied_update_records();
    shown.context.open();
    for (auto _ : state) {
        state.PauseTiming();
        shown.queue_updates(round++);
        kinds = queued_kinds(shown.config);
        state.ResumeTiming();
        shown.page->handle_event(Event::update_event());
    }
    shown.context.close();
    state.counters["kinds"] = double(kinds);
    if (!shown.config.get_pending_updates().empty()) state.SkipWithError("the queue was not drained");
    state.counters["records"] =
        double(shown.page->applied_update_records() - before) / double(state.iterations());
}
BENCHMARK(PageDrain)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void PageLayout(benchmark::State& state) {
    ShownPage shown;
    tavrinui_bench::relayout_each_iteration(state, headless_ui().context);
}
BENCHMARK(PageLayout)->Unit(benchmark::kMicrosecond);

void IdlePageUpdate(benchmark::State& state) {
    ShownPage shown;
    Rml::Context* rml = headless_ui().context;
    for (auto _ : state) {
        shown.context.open();
        shown.page->handle_event(Event::update_event());
        shown.context.close();
        rml->Update();
    }
}
BENCHMARK(IdlePageUpdate)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"DirectElementUpdates", "vs_direct", "PageDrain"},
        {"PageLayout", "vs_layout", "IdlePageUpdate"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
