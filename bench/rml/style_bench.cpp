// Style benchmarks, with their reference measured in the same run:
//   RestyleDocument1000 vs CopyValues1000: copying one computed-values record per element of the
//   same 1,000-element tree (the least a full restyle could do).
//   HoverToggle reports how many elements a hover change rematched and recomputed.

#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Mixes universal, type, class, attribute and pseudo-class selectors, so matching has varied work.
// The last rule matters to HoverToggle: a hovered button changes its background only below an
// element with the mouse-active attribute.
const char* kBaseSheet =
    "body { width: 100%; height: 100%; color: #f2f2f2; font-size: 20dp; letter-spacing: 0dp; line-height: "
    "20dp;"
    " font-style: normal; font-weight: 400; font-family: \"Inter Variable\"; }\n"
    "*, *:before, *:after { box-sizing: border-box; }\n"
    "div, p, h1 { display: block; }\nem { font-style: italic; }\nstrong { font-weight: bold; }\n"
    "select { text-align: left; }\np { text-align: left; }\n"
    "input.text, input.password, select, textarea { height: auto; }\n"
    "input.radio { flex: 0; width: 0dp; nav-up: auto; nav-right: auto; nav-down: auto; nav-left: auto;"
    " tab-index: auto; focus: auto; }\n"
    "input.checkbox { width: 20dp; height: 20dp; nav-up: auto; nav-right: auto; nav-down: auto; nav-left: "
    "auto;"
    " tab-index: auto; focus: auto; }\n"
    "scrollbarvertical, scrollbarhorizontal { margin: 0; border: 0; }\n"
    "scrollbarvertical slidertrack, scrollbarhorizontal slidertrack { background: #a7bff1; opacity: 0.05; }\n"
    "scrollbarvertical sliderbar, scrollbarhorizontal sliderbar { border-radius: 5dp; background: #a7bff1;"
    " opacity: 0.1; }\n"
    "scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active)"
    " { opacity: 0.2; }\n"
    "scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active { opacity: 0.3; }\n"
    "scrollbarvertical { width: 12dp; }\nscrollbarvertical slidertrack { width: 12dp; }\n"
    "scrollbarvertical sliderbar { width: 12dp; }\nscrollbarhorizontal { height: 12dp; }\n"
    "scrollbarhorizontal slidertrack { height: 12dp; }\nscrollbarhorizontal sliderbar { height: 12dp; }\n"
    ".button { border-radius: 12dp; padding: 8dp 16dp; } [mouse-active] .button:hover { background: #1d5de2 "
    "}\n";

// The tree both style benchmarks work on, rebuilt for each run of a benchmark function and settled
// before timing starts. The context, the document and the button pointers belong to the library
// and are valid only until Shutdown.
struct Page {
    Page() {
        Rml::Initialise();
        context = Rml::CreateContext("bench", {1920, 1080});
        // Lengths in dp are scaled by this ratio, so the sheet's 20dp font size computes to 30
        // pixels.
        context->SetDensityIndependentPixelRatio(1.5f);
        document = context->CreateDocument();
        sheet_a = Rml::Factory::InstanceStyleSheetString(kBaseSheet);
        // The same text is parsed into a second container, so RestyleDocument1000 can swap sheets
        // while the resulting values stay equal. Parsing happens here, outside the timed loop.
        sheet_b = Rml::Factory::InstanceStyleSheetString(kBaseSheet);
        document->SetStyleSheetContainer(sheet_a);
        document->Show();
        // 1 window + 111 rows of (row, label, text, button, button text, checkbox, radio, p, strong)
        Rml::Element* window = document->AppendChild(document->CreateElement("div"));
        window->SetId("window");
        int count = 1;
        // The count starts at 1 for the window and text nodes are included, nine per row: 1 + 111
        // * 9 = 1,000, where the loop stops.
        while (count + 9 <= 1000) {
            Rml::Element* row = window->AppendChild(document->CreateElement("div"));
            row->SetClassNames("row");
            row->SetProperty("flex-direction", "row");
            Rml::Element* label = row->AppendChild(document->CreateElement("span"));
            label->AppendChild(document->CreateTextNode("Label"));
            Rml::Element* button = row->AppendChild(document->CreateElement("div"));
            button->SetClassNames("button");
            button->AppendChild(document->CreateTextNode("Apply"));
            buttons.push_back(button);
            Rml::Element* check = row->AppendChild(document->CreateElement("input"));
            check->SetAttribute("type", "checkbox");
            Rml::Element* radio = row->AppendChild(document->CreateElement("input"));
            radio->SetAttribute("type", "radio");
            Rml::Element* p = row->AppendChild(document->CreateElement("p"));
            p->AppendChild(document->CreateElement("strong"));
            count += 9;
        }
        // Adds nothing with nine elements per row, but keeps the total at 1,000 if the row
        // changes: ten per row would stop at 991 and leave nine plain divs to add here.
        while (count < 1000) {
            window->AppendChild(document->CreateElement("div"));
            ++count;
        }
        // Set on the window, an ancestor of every button, so that the descendant selector in the
        // last rule of the sheet can match.
        window->SetAttribute("mouse-active", true);
        // Carries out the first styling now, so that it falls neither into the timed loops nor
        // into the statistics, which are reset after construction.
        context->Update();
    }
    ~Page() { Rml::Shutdown(); }
    Rml::Context* context;
    Rml::ElementDocument* document;
    std::shared_ptr<Rml::StyleSheetContainer> sheet_a, sheet_b;
    std::vector<Rml::Element*> buttons;
};

void CopyValues1000(benchmark::State& state) {
    std::vector<Rml::Style::ComputedValues> values(1000);
    Rml::Style::ComputedValues source;
    source.font_family = "Inter Variable";
    for (auto _ : state) {
        for (auto& v : values)
            v = source;
        // Nothing reads the copies, so this barrier stands in for a reader and keeps the compiler
        // from treating them as dead stores.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CopyValues1000);

void RestyleDocument1000(benchmark::State& state) {
    Page page;
    // The page starts with sheet_a, so false must select sheet_b: the first iteration is then
    // already a real change, and the order runs b, a, b.
    bool flip = false;
    Rml::ResetStyleStatistics();
    for (auto _ : state) {
        // Another (equal) sheet: every element is matched and computed again.
        page.document->SetStyleSheetContainer(flip ? page.sheet_a : page.sheet_b);
        flip = !flip;
        page.context->Update();
    }
    auto stats = Rml::GetStyleStatistics();
    // An average over the loop. If the whole tree is matched on each swap, it comes to about the
    // 1,000 elements of the page, plus the document and any elements the library adds itself.
    state.counters["matched_per_restyle"] =
        static_cast<double>(stats.elements_matched) / static_cast<double>(state.iterations());
}
BENCHMARK(RestyleDocument1000);

void HoverToggle(benchmark::State& state) {
    Page page;
    // The middle of 111 buttons, index 55, with as many rows before it as after.
    Rml::Element* button = page.buttons[page.buttons.size() / 2];
    bool on = false;
    Rml::ResetStyleStatistics();
    for (auto _ : state) {
        on = !on;
        // Sets the state on this one element directly instead of moving the mouse, so no hit
        // testing is timed and its ancestors are not given the hover state by this call.
        button->SetPseudoClass("hover", on);
        page.context->Update();
    }
    auto stats = Rml::GetStyleStatistics();
    // On and off alternate, so both figures are means over the two directions. Matching and
    // computing are reported apart because an element can be matched again without its values
    // being computed again.
    state.counters["matched_per_toggle"] =
        static_cast<double>(stats.elements_matched) / static_cast<double>(state.iterations());
    state.counters["computed_per_toggle"] =
        static_cast<double>(stats.elements_computed) / static_cast<double>(state.iterations());
}
BENCHMARK(HoverToggle);

} // namespace
