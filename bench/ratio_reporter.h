// The console report of Google Benchmark followed by a table of the comparisons that the
// targets are stated in: the ratio of two medians measured in the same run, or one median
// figure, each with its limit and whether it holds.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Context rows have no target: they explain another row.
    enum class Limit { AtMost, AtLeast, Context };

    // Colours only on a terminal, so that files of results stay plain text.
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

    // A figure: the median real time of a benchmark (counter empty), or the median of one of
    // its counters. A counter whose name ends in "_us" holds microseconds and is compared
    // with times in seconds.
    struct Figure {
        std::string benchmark;
        std::string counter;
    };

    // numerator / denominator compared with `limit`.
    void addRatio(std::string label, Figure numerator, Figure denominator, Limit kind,
                  double limit) {
        checks_.push_back(
            {std::move(label), std::move(numerator), std::move(denominator), kind, limit, true});
    }
    // One figure compared with `limit`.
    void addFigure(std::string label, Figure figure, Limit kind, double limit) {
        checks_.push_back({std::move(label), std::move(figure), {}, kind, limit, false});
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (failedOrSkipped(run)) continue;
            // The median of repetitions, or the single run when a benchmark ran once.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            Medians& m = medians_[run.run_name.function_name];
            m.seconds = run.GetAdjustedRealTime() / unitsPerSecond(run.time_unit);
            for (const auto& [name, counter] : run.counters) m.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Google Benchmark 1.8 replaced the flag error_occurred by the state skipped (an error or
    // a skip by the benchmark itself); either way the run measured nothing.
    template <typename R>
    static bool failedOrSkipped(const R& run) {
        if constexpr (requires { run.skipped; }) {
            return run.skipped != decltype(run.skipped){};
        } else {
            return run.error_occurred;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n| comparison | figure | target | holds |\n|---|---|---|---|\n";
        for (const Check& c : checks_) {
            double value = 0;
            if (!lookUp(c.numerator, value)) {
                out << "| " << c.label << " | not measured | | |\n";
                continue;
            }
            if (c.isRatio) {
                double below = 0;
                if (!lookUp(c.denominator, below) || below == 0) {
                    out << "| " << c.label << " | not measured | | |\n";
                    continue;
                }
                value /= below;
            }
            char row[64];
            if (c.kind == Limit::Context) {
                std::snprintf(row, sizeof row, "%.3f%s | (context) | ", value,
                              c.isRatio ? "x" : "");
                out << "| " << c.label << " | " << row << " |\n";
                continue;
            }
            const bool holds = c.kind == Limit::AtMost ? value <= c.limit : value >= c.limit;
            std::snprintf(row, sizeof row, "%.3f%s | %s %g%s", value, c.isRatio ? "x" : "",
                          c.kind == Limit::AtMost ? "<=" : ">=", c.limit, c.isRatio ? "x" : "");
            out << "| " << c.label << " | " << row << " | " << (holds ? "yes" : "NO") << " |\n";
        }
        out.flush();
    }

private:
    struct Check {
        std::string label;
        Figure numerator;
        Figure denominator;
        Limit kind;
        double limit;
        bool isRatio;
    };
    struct Medians {
        double seconds = 0;
        std::map<std::string, double> counters;
    };

    static double unitsPerSecond(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1e9;
            case benchmark::kMicrosecond:
                return 1e6;
            case benchmark::kMillisecond:
                return 1e3;
            case benchmark::kSecond:
                return 1;
        }
        return 1e9;
    }

    bool lookUp(const Figure& f, double& value) const {
        const auto it = medians_.find(f.benchmark);
        if (it == medians_.end()) return false;
        if (f.counter.empty()) {
            value = it->second.seconds;
            return true;
        }
        const auto c = it->second.counters.find(f.counter);
        if (c == it->second.counters.end()) return false;
        const bool micro = f.counter.size() > 3 && f.counter.ends_with("_us");
        value = micro ? c->second * 1e-6 : c->second;
        return true;
    }

    std::vector<Check> checks_;
    std::map<std::string, Medians> medians_;
};

}  // namespace bench
