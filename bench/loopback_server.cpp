/*
 * Serves canned responses from one background thread that the constructor starts and the
 * destructor ends. Each accepted connection passes from the accept loop to serve() and is closed
 * before the next is taken. Once the thread runs, only it uses the response list and position; the
 * stop flag and the served count are atomic because other threads touch them.
 */
#include "bench/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace bench {

// Needs at least one response, since serve() indexes the list and takes a remainder by its size.
LoopbackServer::LoopbackServer(std::vector<std::string> responses)
    : responses_(std::move(responses)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand
    // here.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 128) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses the listening descriptor at once.
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    // The thread must be joined before the descriptor is closed, or it could poll a closed or
    // reused number.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

void LoopbackServer::run() {
    // The accept loop wakes at least every 50 ms to see whether it is asked to stop.
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
        // Counts dropped requests too, and only after the close, so a client may see its response
        // end before the count rises.
        served_.fetch_add(1, std::memory_order_relaxed);
    }
}

void LoopbackServer::serve(int fd) {
    // A client that stalls costs at most two seconds before the server gives up on it.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    char buf[8192];
    std::size_t have = 0;
    for (;;) {
        if (have == sizeof buf) return;  // no request line this long: drop it
        const ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
        if (n <= 0) return;
        have += static_cast<std::size_t>(n);
        // The empty line may be split between two reads, so the whole buffer is searched each
        // time.
        if (std::string_view(buf, have).find("\r\n\r\n") != std::string_view::npos) break;
    }
    const std::string& response = responses_[next_];
    // Advances before sending, so a failed send still uses up its response, while a request
    // dropped earlier does not. Two responses go out as 0, 1, 0.
    next_ = (next_ + 1) % responses_.size();
    std::size_t sent = 0;
    while (sent < response.size()) {
        const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace bench
