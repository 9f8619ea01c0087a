// The ratio reporter's counters over sequences of rows as Google Benchmark reports them: whole
// names, repetitions and their aggregates, mixed time units, rates and failed rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavrin/bench/ratio_reporter.hpp"

namespace {

using Run = benchmark::BenchmarkReporter::Run;
using tavrin::bench::RatioReporter;
using tavrin::bench::RatioRule;
constexpr benchmark::TimeUnit us = benchmark::kMicrosecond;

struct Row {
    std::string name;      // function name, then '/'-separated components
    std::string aggregate; // "" for a repetition row
    double time;           // in the row's unit, per iteration (or per item with a rate)
    benchmark::TimeUnit unit = us;
    bool itemRate = false; // report items_per_second = 1 / time (time in seconds)
    bool error = false;
    std::optional<double> expected = std::nullopt; // the "vs" counter, none when absent
    bool byteRate = false;                         // bytes_per_second = 1 / time instead of items
};

Run runOf(const Row& row) {
    Run run;
    const size_t slash = row.name.find('/');
    run.run_name.function_name = row.name.substr(0, slash);
    if (slash != std::string::npos) {
        run.run_name.args = row.name.substr(slash + 1);
    }
    run.run_type = row.aggregate.empty() ? Run::RT_Iteration : Run::RT_Aggregate;
    run.aggregate_name = row.aggregate;
    run.time_unit = row.unit;
    run.iterations = 10;
    run.real_accumulated_time = row.time * 10 / benchmark::GetTimeUnitMultiplier(row.unit);
    run.cpu_accumulated_time = run.real_accumulated_time;
    run.error_occurred = row.error;
    if (row.itemRate) {
        run.counters[row.byteRate ? "bytes_per_second" : "items_per_second"] =
            benchmark::Counter(1.0 / row.time, benchmark::Counter::kIsRate);
    }
    return run;
}

void expectRatios(std::vector<RatioRule> rules, const std::vector<Row>& rows) {
    RatioReporter reporter(std::move(rules));
    for (const Row& row : rows) {
        const std::vector<Run> out = reporter.withRatios({runOf(row)});
        ASSERT_EQ(out.size(), 1u);
        const std::string label = row.name + (row.aggregate.empty() ? "" : "_" + row.aggregate);
        const auto counter = out[0].counters.find("vs");
        if (row.expected) {
            ASSERT_NE(counter, out[0].counters.end()) << label;
            EXPECT_NEAR(counter->second.value, *row.expected, 1e-9) << label;
        } else {
            EXPECT_EQ(counter, out[0].counters.end()) << label;
        }
    }
}

TEST(RatioReporter, WholeNamesSelectReferencesAndSubjects) {
    expectRatios({{"BM_Publish", "vs", "BM_Hold"}},
                 {
                     {"BM_Publish/64", "", 2.0},      // a reference with arguments
                     {"BM_PublishCold/64", "", 50.0}, // shares the start only
                     {"BM_Hold/64", "", 3.0, us, false, false, 1.5},
                     {"BM_HoldAll/64", "", 3.0}, // not the subject
                     {"BM_Hold/min_time:2.000/repeats:1", "", 4.0, us, false, false, 2.0},
                 });
    // An instance as the reference of another instance; a rule ending in '/' takes every
    // instance below it.
    expectRatios({{"BM_Evict/1024", "vs", "BM_Evict/16384"}, {"BM_Part/", "vs", "BM_Use"}},
                 {
                     {"BM_Evict/1024", "", 5.0},
                     {"BM_Evict/16384", "", 20.0, us, false, false, 4.0},
                     {"BM_Part/a", "", 10.0},
                     {"BM_Partial/a", "", 99.0},
                     {"BM_Use/1", "", 40.0, us, false, false, 4.0},
                 });
}

TEST(RatioReporter, RepetitionsDivideByTheReferencesMedian) {
    // The reference's aggregate rows begin with its name; none of them may replace the median
    // (its _cv is a fraction near 1, its _stddev a time).
    expectRatios({{"BM_Reference", "vs"}},
                 {
                     {"BM_Reference/repeats:3", "", 1.0},
                     {"BM_Reference/repeats:3", "", 2.0},
                     {"BM_Reference/repeats:3", "", 9.0},
                     {"BM_Reference/repeats:3", "mean", 4.0},
                     {"BM_Reference/repeats:3", "median", 2.0},
                     {"BM_Reference/repeats:3", "stddev", 4.36},
                     {"BM_Reference/repeats:3", "cv", 1.09},
                     {"BM_Subject/repeats:3", "", 4.0, us, false, false, 2.0},
                     {"BM_Subject/repeats:3", "", 6.0, us, false, false, 3.0},
                     {"BM_Subject/repeats:3", "", 20.0, us, false, false, 10.0},
                     {"BM_Subject/repeats:3", "mean", 10.0, us, false, false, 2.5},
                     {"BM_Subject/repeats:3", "median", 6.0, us, false, false, 3.0},
                     {"BM_Subject/repeats:3", "stddev", 8.7},
                     {"BM_Subject/repeats:3", "cv", 0.87},
                     // A second reference instance replaces the first, median included.
                     {"BM_Reference/repeats:3", "", 3.0},
                     {"BM_Later/repeats:3", "", 6.0, us, false, false, 2.0},
                 });
}

TEST(RatioReporter, UnitsRatesAndFailedRows) {
    // Rows that count bytes compare their byte rates (CPU time, as items do).
    expectRatios({{"BM_ReadReference", "vs", "BM_Hash"}},
                 {
                     {"BM_ReadReference", "", 2e-12, us, false, false, std::nullopt, true},
                     {"BM_Hash", "", 3e-12, us, false, false, 1.5, true},
                 });
    expectRatios({{"BM_Memcpy", "vs", "BM_Copy", true}, {"BM_Loop", "vs", "BM_Run"}},
                 {
                     // Throughput: the reference's rate over the subject's.
                     {"BM_Memcpy", "", 1e-9, benchmark::kNanosecond, true},
                     {"BM_Copy", "", 4e-9, benchmark::kMillisecond, true, false, 0.25},
                     // Times printed in different units.
                     {"BM_Loop", "", 500.0, benchmark::kNanosecond},
                     {"BM_Run", "", 2.0, benchmark::kMicrosecond, false, false, 4.0},
                     // A failed reference row keeps the stored time; a failed subject row gets none.
                     {"BM_Loop", "", 1.0, benchmark::kNanosecond, false, true},
                     {"BM_Run", "", 1.0, benchmark::kMicrosecond, false, true},
                     {"BM_Run", "", 1.0, benchmark::kMicrosecond, false, false, 2.0},
                 });
}

} // namespace
