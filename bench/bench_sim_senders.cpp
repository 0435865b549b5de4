// The controller simulator's cost of reading requests that arrive a byte at a time: 64 clients
// on 127.0.0.1 each send an 8 KiB request head one byte per segment, one byte a millisecond,
// and get their answers; the figure is the CPU time the simulator's thread used over the
// time it ran, as a share of one core. For context, the same 64 heads sent whole. Then the
// simulator's CPU time for each request when a flood of requests comes from one address and
// when it comes from 5,000.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "sim/controller_service.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSenders = 64;
constexpr int kAskers = 8;  // threads asking for the status as fast as they are answered
constexpr std::size_t kHeadBytes = 8000;  // just within the 8 KiB limit

// A status request whose filler header lines bring it close to kHeadBytes.
std::string slowHead() {
    std::string head = "GET /current_state.xml?pw=pelix HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    const std::string line = "X-Filler: " + std::string(88, 'a') + "\r\n";
    while (head.size() + line.size() + 2 <= kHeadBytes) head += line;
    return head + "\r\n";
}

// The simulator's server on its own thread, with its CPU clock.
class Simulator {
public:
    Simulator()
        : device({}, [] { return std::chrono::system_clock::now(); }), service(device, "pelix") {
        controller_sim::ServerLimits limits;
        limits.requestTimeout = 60s;  // the slow heads take 8 s: only their cost is measured
        std::error_code error;
        server = std::make_unique<controller_sim::SimServer>(
            io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), service,
            [](const std::string&) {}, limits, error);
        if (error) throw std::system_error(error);
        port = server->localEndpoint().port();
        thread = std::thread([this] {
            const auto work = asio::make_work_guard(io);
            io.run();
        });
        ::pthread_getcpuclockid(thread.native_handle(), &cpuClock);
    }
    ~Simulator() {
        asio::post(io, [this] { server->stop(); });
        io.stop();
        thread.join();
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    double cpuSeconds() const {
        timespec t{};
        ::clock_gettime(cpuClock, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    controller_sim::DeviceModel device;
    controller_sim::ControllerService service;
    asio::io_context io;
    std::unique_ptr<controller_sim::SimServer> server;
    std::thread thread;
    clockid_t cpuClock{};
    std::uint16_t port = 0;
};

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a segment for each byte
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Reads each connection until the simulator closes it; how many got a 200 answer. At most 30 s.
int readAnswers(const std::vector<int>& fds) {
    std::vector<std::string> got(fds.size());
    std::vector<bool> open(fds.size(), true);
    const auto deadline = Clock::now() + 30s;
    std::size_t left = fds.size();
    while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> polled;
        for (std::size_t i = 0; i < fds.size(); ++i)
            polled.push_back({open[i] ? fds[i] : -1, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!open[i] || polled[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (n > 0) {
                got[i].append(buffer, std::size_t(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                open[i] = false;
                --left;
            }
        }
    }
    int served = 0;
    for (const std::string& answer : got) served += answer.rfind("HTTP/1.1 200 ", 0) == 0;
    return served;
}

// 64 heads sent `piece` bytes at a time, all senders once every `pause`.
void sendHeads(benchmark::State& state, std::size_t piece, std::chrono::microseconds pause) {
    const std::string head = slowHead();
    for (auto _ : state) {
        Simulator sim;
        std::vector<int> fds;
        for (int i = 0; i < kSenders; ++i) fds.push_back(connectTo(sim.port));
        const double cpuBefore = sim.cpuSeconds();
        const auto start = Clock::now();
        const auto deadline = start + 60s;
        auto next = start;
        for (std::size_t sent = 0; sent < head.size() && Clock::now() < deadline;) {
            const std::size_t n = std::min(piece, head.size() - sent);
            for (const int fd : fds) {
                if (fd >= 0) (void)::send(fd, head.data() + sent, n, MSG_NOSIGNAL);
            }
            sent += n;
            next += pause;
            std::this_thread::sleep_until(next);
        }
        const int served = readAnswers(fds);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = sim.cpuSeconds() - cpuBefore;
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
        if (served != kSenders) {
            state.SkipWithError("not every head was answered");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["core_share"] = cpu / wall;
        state.counters["cpu_us_per_byte"] = cpu * 1e6 / double(kSenders * head.size());
        state.counters["served"] = served;
    }
}

// Requests with a wrong password, one a connection, as fast as kAskers threads get them
// answered, for 2 s, each connection from the next of `addresses` loopback addresses
// (127.20.0.1 on; 127.0.0.1 alone when 1): the simulator's CPU time for each answer.
void askFromAddresses(benchmark::State& state) {
    const int addresses = int(state.range(0));
    const std::string request =
        "GET /current_state.xml?pw=wrong& HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state) {
        Simulator sim;
        std::atomic<int> next{0};
        std::atomic<long> answered{0};
        const double cpuBefore = sim.cpuSeconds();
        const auto start = Clock::now();
        const auto end = start + 2s;
        std::vector<std::thread> askers;
        for (int a = 0; a < kAskers; ++a) {
            askers.emplace_back([&] {
                while (Clock::now() < end) {
                    const int i = next++ % addresses;
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (fd < 0) return;
                    sockaddr_in from{};
                    from.sin_family = AF_INET;
                    from.sin_addr.s_addr =
                        htonl(addresses == 1
                                  ? INADDR_LOOPBACK
                                  : (127u << 24) | (20u << 16) | (std::uint32_t(i / 250) << 8) |
                                        std::uint32_t(i % 250 + 1));
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(sim.port);
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                            ssize_t(request.size())) {
                        char buffer[4096];
                        bool got = false;
                        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got = true;
                        answered += got;
                    }
                    ::close(fd);
                }
            });
        }
        for (std::thread& t : askers) t.join();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = sim.cpuSeconds() - cpuBefore;
        if (answered == 0) {
            state.SkipWithError("no request was answered");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["answers_per_second"] = double(answered) / wall;
        state.counters["cpu_us_per_answer"] = cpu * 1e6 / double(answered);
        state.counters["core_share"] = cpu / wall;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("sim/64_senders_byte_a_millisecond",
                                 [](benchmark::State& s) { sendHeads(s, 1, 1000us); })
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sim/64_senders_whole_head",
                                 [](benchmark::State& s) { sendHeads(s, kHeadBytes, 0us); })
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    for (const int addresses : {1, 5000}) {
        benchmark::RegisterBenchmark(
            ("sim/requests_from_addresses:" + std::to_string(addresses)).c_str(), askFromAddresses)
            ->Arg(addresses)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }

    bench::RatioReporter reporter;
    using L = bench::RatioReporter::Limit;
    // The cost of a request does not grow with the addresses it comes from: the answers a
    // second that a core gives from 5,000 addresses are at least 0.7 of those from one.
    reporter.addRatio("CPU a request, 5,000 addresses / 1",
                      {"sim/requests_from_addresses:5000", "cpu_us_per_answer"},
                      {"sim/requests_from_addresses:1", "cpu_us_per_answer"}, L::AtMost, 1 / 0.7);
    reporter.addFigure("CPU us a request, 1 address",
                       {"sim/requests_from_addresses:1", "cpu_us_per_answer"}, L::Context, 0);
    reporter.addFigure("64 senders, a byte a millisecond each: share of a core",
                       {"sim/64_senders_byte_a_millisecond", "core_share"}, L::AtMost, 0.1);
    reporter.addFigure("64 senders, a byte a millisecond each: CPU us per byte",
                       {"sim/64_senders_byte_a_millisecond", "cpu_us_per_byte"}, L::Context, 0);
    reporter.addFigure("64 whole heads: CPU us per byte",
                       {"sim/64_senders_whole_head", "cpu_us_per_byte"}, L::Context, 0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
