// One status read by a script: the whole lumeno-opener process (start, one exchange, the
// status printed, exit) against `curl -s` for the same loopback address, the way a script
// would otherwise read it. Each iteration spawns one process with its output on /dev/null and
// waits for it; the two are interleaved in one run (--benchmark_enable_random_interleaving).
//   bench_cli --target=127.0.0.1:PORT    a controller (the simulator) with the factory password
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"

extern char** environ;

namespace {

// The time of one process from spawn to its end; negative when it failed.
double runOnce(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(stop - start).count();
}

void oneStatus(benchmark::State& state, const std::vector<std::string>& command) {
    if (runOnce(command) < 0) {  // also warms the file cache
        state.SkipWithError("the command failed");
        return;
    }
    for (auto _ : state) {
        const double seconds = runOnce(command);
        if (seconds < 0) {
            state.SkipWithError("the command failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string target;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--target=", 9) == 0) {
            target = argv[i] + 9;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos || target.substr(0, colon) != "127.0.0.1") {
        std::fprintf(stderr, "bench_cli: --target=127.0.0.1:PORT is needed\n");
        return 2;
    }
    const std::string port = target.substr(colon + 1);
    // The same request target, the password the build's factory one (the simulator's default).
    ::unsetenv("LUMENO_PASSWORD");
    const std::vector<std::string> opener{
        LUMENO_OPENER_PROGRAM, "--host", "127.0.0.1", "--port", port, "status"};
    const std::vector<std::string> curl{
        LUMENO_CURL_PROGRAM, "-s",
        "http://127.0.0.1:" + port + "/current_state.xml?pw=" LUMENO_BENCH_PASSWORD "&"};
    for (const auto& [name, command] :
         {std::pair{"cli/lumeno_opener_status", opener}, std::pair{"cli/curl_s", curl}}) {
        benchmark::RegisterBenchmark(
            name, [command = command](benchmark::State& s) { oneStatus(s, command); })
            ->UseManualTime()
            ->Iterations(20)
            ->Repetitions(15)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
    bench::RatioReporter reporter;
    reporter.addRatio("one status, whole process: lumeno-opener / curl -s",
                      {"cli/lumeno_opener_status", ""}, {"cli/curl_s", ""},
                      bench::RatioReporter::Limit::AtMost, 0.8);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
