// Text work on status documents of 2 KiB, 1 MiB and 16 MiB:
//   - the 24 readings of one display update against 24 plain substring searches over the same
//     text (std::string_view::find), the floor;
//   - the pass from response body to lines to status document against a plain memcpy of the
//     same text.
// The documents put the read elements after a long event log, so every reading searches the
// whole text and the work grows with the text.
#include <benchmark/benchmark.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/sample_documents.h"
#include "net/body_lines.h"
#include "net/xml_value.h"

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
    std::string markers[support::kReadingCount];
    for (std::size_t i = 0; i < support::kReadingCount; ++i) {
        markers[i] = std::string(support::kReadings[i].parent) + ">";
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
    for (std::size_t i = 0; i < support::kReadingCount; ++i) {
        const support::Reading& r = support::kReadings[i];
        if (net::xmlValue(r.parent, r.child, text) != expected[i]) {
            state.SkipWithError("a reading did not find the document's value");
            return;
        }
    }
    for (auto _ : state) {
        for (const support::Reading& r : support::kReadings) {
            std::string value = net::xmlValue(r.parent, r.child, text);
            benchmark::DoNotOptimize(value.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Small texts are passed in batches of separate copies, so that a timed batch lasts long
// enough to time and its sources are not one cache-hot copy; the line pass and the memcpy
// floor use the same batches, so their times per batch compare directly.
std::size_t batchFor(std::size_t bytes) { return std::max<std::size_t>(1, (256u << 10) / bytes); }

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
    state.counters["per_pass_us"] = benchmark::Counter(seconds * 1e6 / static_cast<double>(batch),
                                                       benchmark::Counter::kAvgIterations);
}

// memcpy of each copy of the text into one buffer that already exists.
void memcpyFloor(benchmark::State& state, std::size_t bytes) {
    const std::size_t batch = batchFor(bytes);
    const std::vector<std::string> sources(batch, document(bytes));
    std::vector<char> to(bytes);
    timeBatches(
        state, bytes, batch, [] {},
        [&](std::size_t i) {
            std::memcpy(to.data(), sources[i].data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        });
}

// Response body to lines to status document, as the device link and the window do it. The
// body is handed over by value as the reader hands it on, so each pass gets a fresh copy,
// made outside the timed part.
void linePass(benchmark::State& state, std::size_t bytes) {
    const std::string& text = document(bytes);
    {
        net::BodyLines check;
        check.assignBody(text);
        if (net::joinWithCrLf(check) != text) {
            state.SkipWithError("body to lines to document changed the text");
            return;
        }
    }
    const std::size_t batch = batchFor(bytes);
    std::vector<std::string> bodies(batch);
    std::vector<net::BodyLines> lines(batch);
    timeBatches(
        state, bytes, batch,
        [&] {
            for (std::string& b : bodies) b = text;
        },
        [&](std::size_t i) {
            lines[i].assignBody(std::move(bodies[i]));
            std::string doc = net::joinWithCrLf(lines[i]);
            benchmark::DoNotOptimize(doc.data());
        });
}

// For comparison, the body-to-lines-to-document pass built the way it can be fast, with the
// same rules and the same kept form (the body's bytes plus 32-bit line bounds):
//   - splitting finds line ends 16 bytes at a time (one SSE2 compare for CR or LF) instead of
//     two memchr calls for every line;
//   - joining appends whole runs of lines that the body already separates by CR LF (two
//     lines whose bounds lie exactly two bytes apart), so a body with CR LF ends throughout
//     costs one append, not two for every line.
// Not used by the program; it shows what the pass can cost.
struct ReferenceLines {
    std::string text;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds;  // offset, length
};

void splitReference(ReferenceLines& lines, std::string body) {
    lines.text = std::move(body);
    lines.bounds.clear();
    const char* const b = lines.text.data();
    const std::size_t n = lines.text.size();
    std::size_t start = 0;
    const auto lineEndAt = [&](std::size_t p) {
        if (p < start) return;  // the LF of a CR LF already taken
        lines.bounds.emplace_back(static_cast<std::uint32_t>(start),
                                  static_cast<std::uint32_t>(p - start));
        start = p + (b[p] == '\r' && p + 1 < n && b[p + 1] == '\n' ? 2 : 1);
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        for (; mask != 0; mask &= mask - 1)
            lineEndAt(i + static_cast<unsigned>(__builtin_ctz(mask)));
    }
#endif
    for (; i < n; ++i) {
        if (b[i] == '\r' || b[i] == '\n') lineEndAt(i);
    }
    if (start < n) {
        lines.bounds.emplace_back(static_cast<std::uint32_t>(start),
                                  static_cast<std::uint32_t>(n - start));
    }
}

std::string joinReference(const ReferenceLines& lines) {
    const auto& bd = lines.bounds;
    std::size_t total = 0;
    for (const auto& [offset, length] : bd) total += length + 2;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < bd.size();) {
        std::size_t j = i;
        while (j + 1 < bd.size() && bd[j + 1].first == bd[j].first + bd[j].second + 2) ++j;
        out.append(lines.text, bd[i].first, bd[j].first + bd[j].second - bd[i].first);
        out.append("\r\n");
        i = j + 1;
    }
    return out;
}

void runPassReference(benchmark::State& state, std::size_t bytes) {
    const std::string& text = document(bytes);
    // The same result as the device link's pass, on this text and on a mix of line ends.
    for (const std::string& sample :
         {text, std::string("a\r\nb\nc\rd\n\re\r\n\r\nf"), std::string("\r\n\n")}) {
        ReferenceLines ref;
        splitReference(ref, sample);
        net::BodyLines ours;
        ours.assignBody(sample);
        if (joinReference(ref) != net::joinWithCrLf(ours)) {
            state.SkipWithError("the reference pass differs from the device link's");
            return;
        }
    }
    const std::size_t batch = batchFor(bytes);
    std::vector<std::string> bodies(batch);
    std::vector<ReferenceLines> lines(batch);
    timeBatches(
        state, bytes, batch,
        [&] {
            for (std::string& b : bodies) b = text;
        },
        [&](std::size_t i) {
            splitReference(lines[i], std::move(bodies[i]));
            std::string doc = joinReference(lines[i]);
            benchmark::DoNotOptimize(doc.data());
        });
}

// For comparison, the least a pass that yields a new document can cost: one allocation and
// one copy of the whole text, which is what joining costs when the kept body is already in
// CR LF form throughout and can be copied whole.
void copyReference(benchmark::State& state, std::size_t bytes) {
    const std::size_t batch = batchFor(bytes);
    const std::vector<std::string> bodies(batch, document(bytes));
    timeBatches(
        state, bytes, batch, [] {},
        [&](std::size_t i) {
            std::string doc(bodies[i]);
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
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(unit);
        benchmark::RegisterBenchmark(("text/find_floor/" + n).c_str(),
                                     [=](benchmark::State& s) { findFloor(s, bytes); })
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(unit);
        benchmark::RegisterBenchmark(("text/line_pass/" + n).c_str(),
                                     [=](benchmark::State& s) { linePass(s, bytes); })
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->UseManualTime()
            ->Unit(unit);
        benchmark::RegisterBenchmark(("text/split_join_reference/" + n).c_str(),
                                     [=](benchmark::State& s) { runPassReference(s, bytes); })
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->UseManualTime()
            ->Unit(unit);
        benchmark::RegisterBenchmark(("text/copy_reference/" + n).c_str(),
                                     [=](benchmark::State& s) { copyReference(s, bytes); })
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->UseManualTime()
            ->Unit(unit);
        benchmark::RegisterBenchmark(("text/memcpy_floor/" + n).c_str(),
                                     [=](benchmark::State& s) { memcpyFloor(s, bytes); })
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->UseManualTime()
            ->Unit(unit);

        reporter.addRatio(n + ": readings / find floor", {"text/readings/" + n, ""},
                          {"text/find_floor/" + n, ""}, L::AtMost, 2.0);
        // Throughput ratio: time of the memcpy over time of the pass.
        reporter.addRatio(n + ": line pass throughput / memcpy",
                          {"text/memcpy_floor/" + n, "per_pass_us"},
                          {"text/line_pass/" + n, "per_pass_us"}, L::AtLeast, 0.4);
        reporter.addRatio(n + ": split-and-join reference throughput / memcpy",
                          {"text/memcpy_floor/" + n, "per_pass_us"},
                          {"text/split_join_reference/" + n, "per_pass_us"}, L::Context, 0);
        reporter.addRatio(n + ": new string copy (reference) throughput / memcpy",
                          {"text/memcpy_floor/" + n, "per_pass_us"},
                          {"text/copy_reference/" + n, "per_pass_us"}, L::Context, 0);
    }
    reporter.addRatio("readings, 16 MiB time / 1 MiB time", {"text/readings/16MiB", ""},
                      {"text/readings/1MiB", ""}, L::AtMost, 17);
    reporter.addRatio("find floor, 16 MiB time / 1 MiB time", {"text/find_floor/16MiB", ""},
                      {"text/find_floor/1MiB", ""}, L::Context, 0);
    reporter.addRatio("line pass, 16 MiB time / 1 MiB time",
                      {"text/line_pass/16MiB", "per_pass_us"},
                      {"text/line_pass/1MiB", "per_pass_us"}, L::AtMost, 17);
    reporter.addRatio("memcpy floor, 16 MiB time / 1 MiB time",
                      {"text/memcpy_floor/16MiB", "per_pass_us"},
                      {"text/memcpy_floor/1MiB", "per_pass_us"}, L::Context, 0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
