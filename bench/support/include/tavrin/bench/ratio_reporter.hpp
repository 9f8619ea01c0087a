// Ratio counters for the benchmark programs: every figure is reported against a reference
// measured in the same run. A rule names its reference benchmark and the benchmarks compared
// with it, and the counter that gets the subject's time over the reference's time, or the
// subject's rate over the reference's for a throughput rule. Times come from items_per_second
// where a benchmark counts items, else from bytes_per_second where it counts bytes (both are
// CPU-time rates unless the benchmark uses real time, which keeps a busy machine's preemptions
// out of CPU-bound figures), else from the adjusted real time (always from the real time for a
// rule that says so), in seconds whatever unit each row prints in. References must run before
// their subjects.
//
// Names are matched by whole components: a rule's name matches a benchmark whose name (without
// its aggregate suffix) is the rule's name, or begins with it followed by '/' (its arguments,
// "repeats:3", "real_time"), or begins with it when the rule's name itself ends in '/'.
// "BM_Publish" therefore matches "BM_Publish/64" but not "BM_PublishCold", and an empty subject
// means every benchmark that is not a reference.
//
// With repetitions, each repetition row of a subject is divided by the reference's median, the
// subject's _median and _mean rows by the reference's _median and _mean, and the _stddev and _cv
// rows get no ratio. Without repetitions, each row is divided by the reference's latest row.
// Rows that ended in an error are neither references nor subjects.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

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
    // Colour and aligned counter columns on a terminal; elsewhere (a pipe, a file) plain rows with
    // "name=value" counters, which tools read (./dev bench).
    explicit RatioReporter(std::vector<RatioRule> rules)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None), rules_(std::move(rules)),
          references_(rules_.size()) {}

    void ReportRuns(const std::vector<Run>& runs) override { ConsoleReporter::ReportRuns(withRatios(runs)); }

    // The rows as they are printed: each subject row with its rules' counters added. Updates the
    // stored reference times, so rows go through here once, in the order they are reported.
    std::vector<Run> withRatios(const std::vector<Run>& runs) {
        std::vector<Run> copy = runs;
        for (Run& run : copy) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const Kind kind = kindOf(run);
            const size_t reference = referenceRuleOf(name);
            if (reference != rules_.size()) {
                for (size_t i = 0; i < rules_.size(); ++i) {
                    if (rules_[i].reference == rules_[reference].reference) {
                        storeReference(references_[i], kind, timeOf(run, rules_[i]));
                    }
                }
                continue;
            }
            if (kind == Kind::Other) {
                continue;
            }
            for (size_t i = 0; i < rules_.size(); ++i) {
                const RatioRule& rule = rules_[i];
                if (!(rule.subject.empty() || matches(name, rule.subject))) {
                    continue;
                }
                const double referenceTime = references_[i].timeFor(kind);
                const double time = timeOf(run, rule);
                if (referenceTime <= 0 || time <= 0) {
                    continue;
                }
                run.counters[rule.counter] = rule.throughput ? referenceTime / time : time / referenceTime;
            }
        }
        return copy;
    }

    // True when the pattern names the benchmark: the whole name, or whole leading components.
    static bool matches(const std::string& name, const std::string& pattern) {
        if (pattern.empty() || name.compare(0, pattern.size(), pattern) != 0) {
            return false;
        }
        return name.size() == pattern.size() || pattern.back() == '/' || name[pattern.size()] == '/';
    }

private:
    enum class Kind { Repetition, Median, Mean, Other };

    struct ReferenceTimes {
        double repetition = 0; // the latest repetition row
        double median = 0;     // the latest _median row, 0 until one follows the repetitions
        double mean = 0;

        double timeFor(Kind kind) const {
            switch (kind) {
            case Kind::Repetition:
                return median > 0 ? median : repetition;
            case Kind::Median:
                return median;
            case Kind::Mean:
                return mean;
            case Kind::Other:
                break;
            }
            return 0;
        }
    };

    static Kind kindOf(const Run& run) {
        if (run.run_type == Run::RT_Iteration) {
            return Kind::Repetition;
        }
        if (run.aggregate_name == "median") {
            return Kind::Median;
        }
        if (run.aggregate_name == "mean") {
            return Kind::Mean;
        }
        return Kind::Other;
    }

    static void storeReference(ReferenceTimes& times, Kind kind, double time) {
        switch (kind) {
        case Kind::Repetition:
            // A new reference instance: its aggregates, if any, follow its repetitions.
            times = ReferenceTimes{time, 0, 0};
            break;
        case Kind::Median:
            times.median = time;
            break;
        case Kind::Mean:
            times.mean = time;
            break;
        case Kind::Other:
            break;
        }
    }

    // The rule whose reference names the run, the longest such reference where several do
    // ("BM_Evict" and "BM_Evict/1024"); rules_.size() when none does.
    size_t referenceRuleOf(const std::string& name) const {
        size_t reference = rules_.size();
        for (size_t i = 0; i < rules_.size(); ++i) {
            if (matches(name, rules_[i].reference) &&
                (reference == rules_.size() ||
                 rules_[i].reference.size() > rules_[reference].reference.size())) {
                reference = i;
            }
        }
        return reference;
    }

    // Seconds per item, per byte or per iteration, so rows printed in different units compare.
    static double timeOf(const Run& run, const RatioRule& rule) {
        auto rate = run.counters.find("items_per_second");
        if (rate == run.counters.end()) {
            rate = run.counters.find("bytes_per_second");
        }
        if (!rule.realTime && rate != run.counters.end()) {
            return rate->second.value > 0 ? 1.0 / rate->second.value : 0.0;
        }
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    std::vector<RatioRule> rules_;
    std::vector<ReferenceTimes> references_;
};

} // namespace tavrin::bench
