// The simulator's log under a flood of requests: the cost of one request to the log
// (LoadLog::noteRequest, with the summaries it writes) when the flood comes from one address
// and when it comes from thousands, at 20,000 requests a second of the log's own clock. The
// bookkeeping is O(log n) in the addresses followed: the many-address flood costs a little
// more per request, not in proportion to the addresses, and a small part of a request's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "sim/load_log.h"

namespace {

using namespace std::chrono_literals;
using controller_sim::LoadLog;

constexpr auto kBetweenRequests = 50us;  // 20,000 requests a second

std::vector<std::string> addresses(int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back("127.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    return list;
}

void noteRequests(benchmark::State& state) {
    const std::vector<std::string> from = addresses(int(state.range(0)));
    std::size_t lines = 0;
    LoadLog log([&](const std::string&) { ++lines; });
    const std::string line =
        "127.20.0.1:40000 GET /current_state.xml?pw=***& -> 200 wrong password";
    LoadLog::Clock::time_point now{};
    std::size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        now += kBetweenRequests;
        log.noteRequest(now, from[next], "200 wrong password", line);
        if (++next == from.size()) next = 0;
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    state.counters["request_ns"] = benchmark::Counter(took.count() / double(state.iterations()));
    state.counters["lines_per_second"] = benchmark::Counter(
        double(lines) / std::chrono::duration<double>(now.time_since_epoch()).count());
    state.counters["followed"] = double(log.followed());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const int count : {1, 64, 5000, int(LoadLog::kFollowedAddresses) + 2000}) {
        benchmark::RegisterBenchmark(("sim_log/addresses:" + std::to_string(count)).c_str(),
                                     noteRequests)
            ->Arg(count)
            ->Iterations(2000000)
            ->Repetitions(3)
            ->Unit(benchmark::kNanosecond);
    }
    bench::RatioReporter reporter;
    using L = bench::RatioReporter::Limit;
    // A request costs the server about 40 us of a core (25,000 answers a second a loop); the
    // log's part from 5,000 addresses stays under 1 us of it, so it cannot bring the answers
    // from many addresses below 0.7 of those from one (the load test measures those).
    reporter.addFigure("a request to the log from 5,000 addresses, ns",
                       {"sim_log/addresses:5000", "request_ns"}, L::AtMost, 1000);
    reporter.addRatio("a request to the log, 5,000 addresses / 1",
                      {"sim_log/addresses:5000", "request_ns"},
                      {"sim_log/addresses:1", "request_ns"}, L::Context, 0);
    reporter.addRatio("a request to the log, 10,192 addresses / 5,000",
                      {"sim_log/addresses:10192", "request_ns"},
                      {"sim_log/addresses:5000", "request_ns"}, L::Context, 0);
    reporter.addFigure("lines a second, 5,000 addresses",
                       {"sim_log/addresses:5000", "lines_per_second"}, L::AtMost, 20);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
