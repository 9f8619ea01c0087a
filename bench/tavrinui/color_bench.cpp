// The UI's colour parser against the document library's built-in one on the same
// 100,000 values of mixed forms (hex, rgb, rgba, HTML keywords; theme keywords only
// for ours, which the built-in parser does not know).
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "tavrinui/color_parser.hpp"

namespace {

// Each pass adds one string, so the index and the size advance together and the list ends at
// exactly 100,000 entries. Without theme names the ten forms simply repeat. With them, every
// fourth entry (3, 7, 11, ...) is a theme name, and since 4 and 3 share no factor, i % 3 still
// reaches all three: 3 gives "Text", 7 gives "PrimaryL", 11 gives "secondaryA50".
std::vector<std::string> values(bool with_theme_names) {
    const char* forms[] = {"#1d5de2",
                           "#abc",
                           "#1d5de280",
                           "rgb(29, 93, 226)",
                           "rgba(29, 93, 226, 0.5)",
                           "rgb(100%, 0%, 50%)",
                           "whitesmoke",
                           "red",
                           "transparent",
                           "navy"};
    const char* theme_names[] = {"Text", "PrimaryL", "secondaryA50"};
    std::vector<std::string> out;
    out.reserve(100000);
    for (int i = 0; out.size() < 100000; ++i) {
        if (with_theme_names && i % 4 == 3) {
            out.emplace_back(theme_names[i % 3]);
        } else {
            out.emplace_back(forms[i % 10]);
        }
    }
    return out;
}

// The static's initialiser runs once, on the first call, and later calls return the same pointer.
// Initialise must come before GetParser because the library registers its built-in parsers there.
// The library keeps ownership of the parser.
Rml::PropertyParser* builtin_parser() {
    static Rml::PropertyParser* parser = [] {
        Rml::Initialise();
        return Rml::StyleSheetSpecification::GetParser("color");
    }();
    return parser;
}

void parse_all(benchmark::State& state, const Rml::PropertyParser& parser,
               const std::vector<std::string>& inputs) {
    Rml::Property property;
    const Rml::ParameterMap parameters;
    for (auto _ : state) {
        int parsed = 0;
        for (const std::string& value : inputs)
            parsed += parser.ParseValue(property, value, parameters);
        // Keeps the summed results observable, so the compiler cannot drop the parsing as dead
        // work.
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(inputs.size()));
}

void BuiltinColorParser(benchmark::State& state) {
    parse_all(state, *builtin_parser(), values(false));
}
BENCHMARK(BuiltinColorParser)->Unit(benchmark::kMillisecond);

void ThemeColorParserSameInputs(benchmark::State& state) {
    // Called only for its side effect: the library is initialised even when a filter runs this
    // benchmark alone.
    builtin_parser();
    const tavrinui::PropertyParserColorHack parser;
    parse_all(state, parser, values(false));
}
BENCHMARK(ThemeColorParserSameInputs)->Unit(benchmark::kMillisecond);

void ThemeColorParserWithThemeNames(benchmark::State& state) {
    builtin_parser();
    const tavrinui::PropertyParserColorHack parser;
    parse_all(state, parser, values(true));
}
BENCHMARK(ThemeColorParserWithThemeNames)->Unit(benchmark::kMillisecond);

} // namespace
