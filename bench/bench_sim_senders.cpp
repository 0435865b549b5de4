// The controller simulator's cost of reading requests that arrive a byte at a time: 64 clients
// on 127.0.0.1 each send an 8 KiB request head one byte per segment, one byte a millisecond,
// and get their answers; the figure is the CPU time the simulator's thread used over the
// time it ran, as a share of one core. For context, the same 64 heads sent whole.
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

    bench::RatioReporter reporter;
    using L = bench::RatioReporter::Limit;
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
