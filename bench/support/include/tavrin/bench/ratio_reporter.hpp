// Ratio counters for the benchmark programs: every figure is reported against a reference
// measured in the same run. A rule names its reference benchmark and the benchmarks compared
// with it (each by the start of its name; an empty subject means every benchmark that is not
// a reference), and the counter that gets the subject's time over the reference's time, or
// the subject's rate over the reference's for a throughput rule. Times come from
// items_per_second where a benchmark counts items, else from the adjusted real time (always
// from the real time for a rule that says so). References must run before their subjects.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrin::bench {

struct RatioRule {
    RatioRule(std::string reference, std::string counter, std::string subject = {}, bool throughput = false,
              bool realTime = false)
        : reference(std::move(reference)), counter(std::move(counter)), subject(std::move(subject)),
          throughput(throughput), realTime(realTime) {}

    std::string reference;
    std::string counter;
    std::string subject; // empty: every benchmark that is not a reference
    bool throughput;     // subject's rate over the reference's (higher is better)
    bool realTime;       // compare adjusted real times even where items are counted
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<RatioRule> rules)
        : rules_(std::move(rules)), referenceTimes_(rules_.size(), 0.0) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> copy = runs;
        for (Run& run : copy) {
            const std::string name = run.benchmark_name();
            // A run is the reference of the rule whose reference name it starts with, the
            // longest one where several do ("BM_Optimizer" and "BM_OptimizerWithCCP").
            size_t reference = rules_.size();
            for (size_t i = 0; i < rules_.size(); ++i) {
                if (startsWith(name, rules_[i].reference) &&
                    (reference == rules_.size() ||
                     rules_[i].reference.size() > rules_[reference].reference.size())) {
                    reference = i;
                }
            }
            if (reference != rules_.size()) {
                referenceTimes_[reference] = timeOf(run, rules_[reference]);
                for (size_t i = 0; i < rules_.size(); ++i) {
                    if (rules_[i].reference == rules_[reference].reference) {
                        referenceTimes_[i] = timeOf(run, rules_[i]);
                    }
                }
                continue;
            }
            for (size_t i = 0; i < rules_.size(); ++i) {
                const RatioRule& rule = rules_[i];
                const double time = timeOf(run, rule);
                if (referenceTimes_[i] <= 0 || time <= 0 ||
                    !(rule.subject.empty() || startsWith(name, rule.subject))) {
                    continue;
                }
                run.counters[rule.counter] =
                    rule.throughput ? referenceTimes_[i] / time : time / referenceTimes_[i];
            }
        }
        ConsoleReporter::ReportRuns(copy);
    }

private:
    static bool startsWith(const std::string& name, const std::string& prefix) {
        return name.compare(0, prefix.size(), prefix) == 0;
    }

    static double timeOf(const Run& run, const RatioRule& rule) {
        const auto rate = run.counters.find("items_per_second");
        if (!rule.realTime && rate != run.counters.end()) {
            return rate->second.value > 0 ? 1.0 / rate->second.value : 0.0;
        }
        return run.GetAdjustedRealTime();
    }

    std::vector<RatioRule> rules_;
    std::vector<double> referenceTimes_;
};

} // namespace tavrin::bench
