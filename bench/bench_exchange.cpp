// One status exchange on loopback, a new connection each time: the device link against
// libcurl set up the same way and against a bare socket exchange, all against the same server
// in the same run. The in-process server is always measured; further servers (a static web
// server, the controller simulator) are named on the command line:
//     bench_exchange --target=nginx=127.0.0.1:8080 --target=sim=127.0.0.1:9000
// Every server closes the connection first, so TIME_WAIT stays with the server and the
// client's port range never fills; the tw_* counters after each benchmark show where the
// TIME_WAIT sockets of the run are.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/exchange_clients.h"
#include "bench/loopback_server.h"
#include "bench/ratio_reporter.h"
#include "bench/sample_documents.h"

namespace {

// Forty: on a shared machine the repetitions of a loopback exchange spread by 8-20 %, and a
// ratio of two medians must be told apart from 1.1x.
constexpr int kRepetitions = 40;
constexpr double kMinSecondsPerRepetition = 0.1;

bool isLoopbackV4(const std::string& host) {
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// "--target=NAME=HOST:PORT" or "--password=TEXT" (for the targets named after it);
// "--write-document=PATH" writes the 2 KiB status document that the in-process server sends,
// for a static web server to serve, and asks to stop there.
bool parseArguments(int argc, char** argv, std::vector<bench::Target>& targets,
                    std::string& documentPath) {
    std::string password = "pelix";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--write-document=", 0) == 0) {
            documentPath = arg.substr(17);
            continue;
        }
        if (arg.rfind("--password=", 0) == 0) {
            password = arg.substr(11);
            continue;
        }
        if (arg.rfind("--target=", 0) != 0) {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return false;
        }
        const std::string value = arg.substr(9);
        const auto eq = value.find('=');
        const auto colon = value.rfind(':');
        if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
            std::fprintf(stderr, "--target wants NAME=HOST:PORT, got %s\n", value.c_str());
            return false;
        }
        bench::Target t;
        t.name = value.substr(0, eq);
        t.host = value.substr(eq + 1, colon - eq - 1);
        t.port = static_cast<std::uint16_t>(std::stoul(value.substr(colon + 1)));
        t.password = password;
        if (!isLoopbackV4(t.host)) {
            std::fprintf(stderr, "%s is not a loopback address; refusing it\n", t.host.c_str());
            return false;
        }
        targets.push_back(t);
    }
    return true;
}

void reportTimeWait(benchmark::State& state, std::uint16_t port) {
    const bench::TimeWaitCount tw = bench::countTimeWait(port);
    state.counters["tw_server"] = static_cast<double>(tw.serverSide);
    state.counters["tw_client"] = static_cast<double>(tw.clientSide);
}

template <typename Exchange>
void runExchanges(benchmark::State& state, const bench::Target& target, Exchange exchange) {
    if (exchange() == 0) {
        state.SkipWithError("the exchange failed before the measurement");
        return;
    }
    std::size_t failures = 0;
    for (auto _ : state) {
        // Not const: DoNotOptimize's overload for constants is deprecated from version 1.9.
        std::size_t bytes = exchange();
        if (bytes == 0) ++failures;
        benchmark::DoNotOptimize(bytes);
    }
    if (failures != 0) state.SkipWithError("exchanges failed during the measurement");
    reportTimeWait(state, target.port);
}

void registerTarget(const bench::Target& target, bench::RatioReporter& reporter) {
    const std::string prefix = "exchange/" + target.name + "/";
    const std::string url = bench::statusUrl(target);
    const auto configure = [](benchmark::internal::Benchmark* b) {
        b->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->MinTime(kMinSecondsPerRepetition)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    };
    configure(benchmark::RegisterBenchmark((prefix + "ours").c_str(), [=](benchmark::State& s) {
        runExchanges(s, target, [&] { return bench::exchangeWithDeviceLink(url); });
    }));
    configure(benchmark::RegisterBenchmark((prefix + "libcurl").c_str(), [=](benchmark::State& s) {
        runExchanges(s, target, [&] { return bench::exchangeWithCurl(url); });
    }));
    configure(benchmark::RegisterBenchmark(
        (prefix + "libcurl_kept_handle").c_str(), [=](benchmark::State& s) {
            bench::KeptCurlHandle handle(url);
            runExchanges(s, target, [&] { return handle.exchange(); });
        }));
    configure(
        benchmark::RegisterBenchmark((prefix + "socket_floor").c_str(), [=](benchmark::State& s) {
            runExchanges(s, target, [&] { return bench::exchangeWithSocket(target); });
        }));

    configure(benchmark::RegisterBenchmark(
        (prefix + "polled_socket_reference").c_str(), [=](benchmark::State& s) {
            runExchanges(s, target, [&] { return bench::exchangeWithPolledSocket(target); });
        }));

    using L = bench::RatioReporter::Limit;
    reporter.addRatio(target.name + ": ours / libcurl", {prefix + "ours", ""},
                      {prefix + "libcurl", ""}, L::AtMost, 0.8);
    reporter.addRatio(target.name + ": ours / libcurl, handle kept", {prefix + "ours", ""},
                      {prefix + "libcurl_kept_handle", ""}, L::Context, 0);
    reporter.addRatio(target.name + ": ours / socket floor", {prefix + "ours", ""},
                      {prefix + "socket_floor", ""}, L::AtMost, 1.1);
    reporter.addRatio(target.name + ": polled socket (reference) / socket floor",
                      {prefix + "polled_socket_reference", ""}, {prefix + "socket_floor", ""},
                      L::Context, 0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<bench::Target> targets;
    std::string documentPath;
    if (!parseArguments(argc, argv, targets, documentPath)) return 2;
    // The in-process server: a 2 KiB status document.
    const std::string body = bench::statusDocument(2048);
    if (!documentPath.empty()) {
        std::FILE* f = std::fopen(documentPath.c_str(), "wb");
        const bool ok = f != nullptr && std::fwrite(body.data(), 1, body.size(), f) == body.size();
        if (f != nullptr) std::fclose(f);
        return ok ? 0 : 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);

    auto server = std::make_unique<bench::LoopbackServer>(bench::httpResponse(body));
    bench::Target inProcess{"inproc", "127.0.0.1", server->port(), "pelix"};
    targets.insert(targets.begin(), inProcess);

    bench::RatioReporter reporter;
    for (const bench::Target& t : targets) registerTarget(t, reporter);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    server.reset();
    curl_global_cleanup();
    return 0;
}
