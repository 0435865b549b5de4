// Memory in use over many exchanges: the peak resident size of this process after 10
// exchanges and after 2,000, against the in-process loopback server. A client that keeps
// anything from one request to the next shows it here as growth. The device link is measured
// first, in a fresh process; libcurl follows as a comparison, after the peak has been reset.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/exchange_clients.h"
#include "bench/loopback_server.h"
#include "bench/ratio_reporter.h"
#include "bench/sample_documents.h"

namespace {

// The process's peak resident size (VmHWM) in KiB.
double peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}

// Lowers the peak to what is resident now, so that each client is judged on its own.
void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

template <typename Exchange>
void measureGrowth(benchmark::State& state, Exchange exchange) {
    for (auto _ : state) {
        resetPeakResident();
        std::size_t failures = 0;
        for (int i = 0; i < 10; ++i) failures += exchange() == 0;
        const double after10 = peakResidentKiB();
        for (int i = 10; i < 2000; ++i) failures += exchange() == 0;
        const double after2000 = peakResidentKiB();
        if (failures != 0) {
            state.SkipWithError("exchanges failed");
            break;
        }
        state.counters["peak_after_10_KiB"] = after10;
        state.counters["peak_after_2000_KiB"] = after2000;
        state.counters["growth_KiB"] = after2000 - after10;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string body = bench::statusDocument(2048);
    auto server = std::make_unique<bench::LoopbackServer>(bench::httpResponse(body));
    const bench::Target target{"inproc", "127.0.0.1", server->port(), "pelix"};
    const std::string url = bench::statusUrl(target);

    benchmark::RegisterBenchmark("memory/ours",
                                 [&](benchmark::State& s) {
                                     measureGrowth(
                                         s, [&] { return bench::exchangeWithDeviceLink(url); });
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memory/libcurl",
                                 [&](benchmark::State& s) {
                                     measureGrowth(s, [&] { return bench::exchangeWithCurl(url); });
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

    bench::RatioReporter reporter;
    using L = bench::RatioReporter::Limit;
    reporter.addFigure("ours: peak RSS growth from 10 to 2,000 exchanges, KiB",
                       {"memory/ours", "growth_KiB"}, L::AtMost, 1023);
    reporter.addFigure("libcurl: peak RSS growth from 10 to 2,000 exchanges, KiB",
                       {"memory/libcurl", "growth_KiB"}, L::AtMost, 1023);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    server.reset();
    curl_global_cleanup();
    return 0;
}
