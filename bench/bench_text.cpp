// Text work on status documents of 2 KiB, 1 MiB and 16 MiB:
//   - the 24 readings of one display update against 24 plain substring searches over the same
//     text (std::string_view::find), the floor;
//   - the pass from answer body to lines to status document against a plain memcpy of the
//     same text.
// The documents put the read elements after a long event log, so every reading searches the
// whole text and the work grows with the text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "body_lines.h"
#include "ratio_reporter.h"
#include "status_document.h"
#include "unit1.h"

namespace {

constexpr int kRepetitions = 15;

struct Size {
    const char* name;
    std::size_t bytes;
};
constexpr Size kSizes[] = {{"2KiB", 2048}, {"1MiB", 1 << 20}, {"16MiB", 16 << 20}};

const std::string& document(std::size_t bytes) {
    static std::string docs[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (kSizes[i].bytes != bytes) continue;
        if (docs[i].empty()) docs[i] = bench::statusDocument(bytes);
        return docs[i];
    }
    static const std::string none;
    return none;
}

void findFloor(benchmark::State& state, std::size_t bytes) {
    const std::string_view text = document(bytes);
    std::string markers[24];
    for (std::size_t i = 0; i < 24; ++i) {
        markers[i] = std::string(bench::kReadings[i].parent) + ">";
    }
    for (auto _ : state) {
        for (const std::string& m : markers) benchmark::DoNotOptimize(text.find(m));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The 24 readings of one display update, through the window's own reading rule.
void readings(benchmark::State& state, std::size_t bytes) {
    const std::string_view text = document(bytes);
    const std::string_view* expected = bench::expectedValues(0);
    for (std::size_t i = 0; i < 24; ++i) {
        const bench::Reading& r = bench::kReadings[i];
        if (TForm1::GetXmlValue(r.parent, r.child, text) != expected[i]) {
            state.SkipWithError("a reading did not find the document's value");
            return;
        }
    }
    for (auto _ : state) {
        for (const bench::Reading& r : bench::kReadings) {
            std::string value = TForm1::GetXmlValue(r.parent, r.child, text);
            benchmark::DoNotOptimize(value.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Small texts are passed in batches of separate copies, so that a timed batch lasts long
// enough to time and its sources are not one cache-hot copy; the line pass and the memcpy
// floor use the same batches, so their times per batch compare directly.
std::size_t batchFor(std::size_t bytes) {
    return std::max<std::size_t>(1, (4u << 20) / bytes);
}

// Times one batch with `pass` run on every copy; reports the time per pass as the counter
// per_pass_us, which the comparisons use.
template <typename Prepare, typename Pass>
void timeBatches(benchmark::State& state, std::size_t bytes, std::size_t batch, Prepare prepare,
                 Pass pass) {
    double seconds = 0;
    for (auto _ : state) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < batch; ++i) pass(i);
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        seconds += t;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes * batch));
    state.counters["per_pass_us"] = benchmark::Counter(
        seconds * 1e6 / static_cast<double>(batch), benchmark::Counter::kAvgIterations);
}

// memcpy of each copy of the text into one buffer that already exists.
void memcpyFloor(benchmark::State& state, std::size_t bytes) {
    const std::size_t batch = batchFor(bytes);
    const std::vector<std::string> sources(batch, document(bytes));
    std::vector<char> to(bytes);
    timeBatches(state, bytes, batch, [] {}, [&](std::size_t i) {
        std::memcpy(to.data(), sources[i].data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
}

// Answer body to lines to status document, as the device link and the window do it. The
// body is handed over by value as the reader hands it on, so each pass gets a fresh copy,
// made outside the timed part.
void linePass(benchmark::State& state, std::size_t bytes) {
    const std::string& text = document(bytes);
    {
        devlink::BodyLines check;
        check.assignBody(text);
        if (devlink::joinWithCrLf(check) != text) {
            state.SkipWithError("body to lines to document changed the text");
            return;
        }
    }
    const std::size_t batch = batchFor(bytes);
    std::vector<std::string> bodies(batch);
    std::vector<devlink::BodyLines> lines(batch);
    timeBatches(
        state, bytes, batch, [&] { for (std::string& b : bodies) b = text; },
        [&](std::size_t i) {
            lines[i].assignBody(std::move(bodies[i]));
            std::string doc = devlink::joinWithCrLf(lines[i]);
            benchmark::DoNotOptimize(doc.data());
        });
}

// For comparison, the same body-to-document result made in one pass that finds each CR and
// LF with memchr and appends whole runs of text between line ends that need changing: a body
// with CR LF ends throughout is one run. Not used by the program; it shows what the pass can
// cost.
std::string documentByRuns(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 2);
    const char* const end = body.data() + body.size();
    const char* runStart = body.data();
    const char* p = runStart;
    while (p < end) {
        const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = static_cast<const char*>(cr ? (lf && lf < cr ? lf : cr) : lf);
        if (stop == nullptr) break;
        if (*stop == '\r' && stop + 1 < end && stop[1] == '\n') {
            p = stop + 2;  // CR LF stays in the run
            continue;
        }
        out.append(runStart, stop).append("\r\n");  // a lone CR or LF becomes CR LF
        p = runStart = stop + 1;
    }
    out.append(runStart, end);
    if (!out.empty() && !out.ends_with("\r\n")) out.append("\r\n");
    return out;
}

void runPassReference(benchmark::State& state, std::size_t bytes) {
    const std::string& text = document(bytes);
    if (documentByRuns(text) != text) {
        state.SkipWithError("the run pass changed the text");
        return;
    }
    const std::size_t batch = batchFor(bytes);
    const std::vector<std::string> bodies(batch, text);
    timeBatches(state, bytes, batch, [] {}, [&](std::size_t i) {
        std::string doc = documentByRuns(bodies[i]);
        benchmark::DoNotOptimize(doc.data());
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    using L = bench::RatioReporter::Limit;
    for (const Size& size : kSizes) {
        const std::string n = size.name;
        const std::size_t bytes = size.bytes;
        const auto unit = bytes > 4096 ? benchmark::kMicrosecond : benchmark::kNanosecond;
        benchmark::RegisterBenchmark(("text/readings/" + n).c_str(),
                                     [=](benchmark::State& s) { readings(s, bytes); })
            ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(unit);
        benchmark::RegisterBenchmark(("text/find_floor/" + n).c_str(),
                                     [=](benchmark::State& s) { findFloor(s, bytes); })
            ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(unit);
        benchmark::RegisterBenchmark(("text/line_pass/" + n).c_str(),
                                     [=](benchmark::State& s) { linePass(s, bytes); })
            ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseManualTime()->Unit(unit);
        benchmark::RegisterBenchmark(("text/run_pass_reference/" + n).c_str(),
                                     [=](benchmark::State& s) { runPassReference(s, bytes); })
            ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseManualTime()->Unit(unit);
        benchmark::RegisterBenchmark(("text/memcpy_floor/" + n).c_str(),
                                     [=](benchmark::State& s) { memcpyFloor(s, bytes); })
            ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseManualTime()->Unit(unit);

        reporter.addRatio(n + ": readings / find floor", {"text/readings/" + n, ""},
                          {"text/find_floor/" + n, ""}, L::AtMost, 2.0);
        // Throughput ratio: time of the memcpy over time of the pass.
        reporter.addRatio(n + ": line pass throughput / memcpy",
                          {"text/memcpy_floor/" + n, "per_pass_us"},
                          {"text/line_pass/" + n, "per_pass_us"}, L::AtLeast, 0.4);
        reporter.addRatio(n + ": run pass (reference) throughput / memcpy",
                          {"text/memcpy_floor/" + n, "per_pass_us"},
                          {"text/run_pass_reference/" + n, "per_pass_us"}, L::AtLeast, 0.4);
    }
    reporter.addRatio("readings, 16 MiB time / 1 MiB time", {"text/readings/16MiB", ""},
                      {"text/readings/1MiB", ""}, L::AtMost, 17);
    reporter.addRatio("find floor, 16 MiB time / 1 MiB time", {"text/find_floor/16MiB", ""},
                      {"text/find_floor/1MiB", ""}, L::AtMost, 17);
    reporter.addRatio("line pass, 16 MiB time / 1 MiB time",
                      {"text/line_pass/16MiB", "per_pass_us"},
                      {"text/line_pass/1MiB", "per_pass_us"}, L::AtMost, 17);
    reporter.addRatio("memcpy floor, 16 MiB time / 1 MiB time",
                      {"text/memcpy_floor/16MiB", "per_pass_us"},
                      {"text/memcpy_floor/1MiB", "per_pass_us"}, L::AtMost, 17);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
