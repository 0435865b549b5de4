// Start-up: a process that creates the application and the operator window, shows it and
// exits, against one that builds a bare QWidget with the same child widgets at the same
// places. Each iteration starts one process and waits for it; the wall time runs from the
// spawn to the end of the wait, and the child's peak resident size comes from wait4.
// Both run offscreen.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <utility>

#include "bench/ratio_reporter.h"

extern char** environ;

namespace {

struct Outcome {
    bool ok = false;
    double seconds = 0;
    double peakKiB = 0;
};

Outcome runOnce(const char* program) {
    Outcome out;
    char* argv[] = {const_cast<char*>(program), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return out;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return out;
    const auto stop = std::chrono::steady_clock::now();
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.seconds = std::chrono::duration<double>(stop - start).count();
    out.peakKiB = static_cast<double>(usage.ru_maxrss);  // KiB on Linux
    return out;
}

void startUp(benchmark::State& state, const char* program) {
    if (!runOnce(program).ok) {  // also warms the file and font caches
        state.SkipWithError("the start-up program failed");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const Outcome o = runOnce(program);
        if (!o.ok) {
            state.SkipWithError("the start-up program failed");
            break;
        }
        state.SetIterationTime(o.seconds);
        peak += o.peakKiB;
    }
    state.counters["peak_rss_KiB"] = benchmark::Counter(peak, benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A private runtime folder, so that neither program warns about a missing one.
    char runtimeDir[] = "/tmp/lumeno-bench-runtime-XXXXXX";
    if (::mkdtemp(runtimeDir) != nullptr) ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    for (const auto& [name, program] : {std::pair{"startup/window", LUMENO_STARTUP_WINDOW},
                                        std::pair{"startup/bare_widgets", LUMENO_STARTUP_BARE}}) {
        benchmark::RegisterBenchmark(
            name, [program = program](benchmark::State& s) { startUp(s, program); })
            ->UseManualTime()
            ->Iterations(5)
            ->Repetitions(11)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
    bench::RatioReporter reporter;
    using L = bench::RatioReporter::Limit;
    reporter.addRatio("start-up wall time: window / bare widgets", {"startup/window", ""},
                      {"startup/bare_widgets", ""}, L::AtMost, 1.15);
    reporter.addRatio("start-up peak RSS: window / bare widgets",
                      {"startup/window", "peak_rss_KiB"}, {"startup/bare_widgets", "peak_rss_KiB"},
                      L::AtMost, 1.1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ::rmdir(runtimeDir);
    return 0;
}
