// A small controller stand-in on 127.0.0.1 for the benchmarks: it accepts one connection
// at a time, reads the request up to its empty line, sends the next of its fixed responses (in
// turn) and closes the connection itself. Closing first leaves the TIME_WAIT state with the server,
// so thousands of exchanges do not use up the client's port range.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LoopbackServer {
public:
    explicit LoopbackServer(std::string response)
        : LoopbackServer(std::vector<std::string>{response}) {}
    explicit LoopbackServer(std::vector<std::string> responses);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::uint64_t served() const noexcept { return served_.load(); }

private:
    void run();
    void serve(int fd);

    std::vector<std::string> responses_;
    std::size_t next_ = 0;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> served_{0};
    std::thread thread_;
};

}  // namespace bench
