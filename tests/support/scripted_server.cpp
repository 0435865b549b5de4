/*
 * Each connection gets a Session, which reads a request to its empty line, records it and then
 * works through the shared script one step at a time. Every step starts an asynchronous operation
 * whose completion handler starts the next, so connections advance side by side on the one thread
 * that runs the io_context. The script stays unchanged once that thread runs, while the recorded
 * requests and the two counters are shared with the test's thread under a mutex. DeafListener and
 * closedLoopbackPort() need no thread, as neither serves a connection.
 */
#include "tests/support/scripted_server.h"

#include <array>
#include <asio.hpp>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace support {

using asio::ip::tcp;

// The braces follow Step's field order of kind, bytes, duration, so pause(50ms) gives {Pause, "",
// 50 ms}.
Step send(std::string bytes) { return Step{Step::Kind::Send, std::move(bytes), {}}; }
Step pause(std::chrono::milliseconds duration) { return Step{Step::Kind::Pause, {}, duration}; }
Step closeConnection() { return Step{Step::Kind::Close, {}, {}}; }
Step resetConnection() { return Step{Step::Kind::Reset, {}, {}}; }
Step staySilent() { return Step{Step::Kind::Silent, {}, {}}; }

// The mutex guards requests, connections and peerCloses; script, port and listening are written
// before the thread starts. io comes first so that it is destroyed last, after the acceptor that
// uses it.
struct ScriptedServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Script script;
    std::uint16_t port = 0;
    bool listening = false;
    mutable std::mutex mutex;
    std::vector<std::string> requests;
    std::size_t connections = 0;
    std::size_t peerCloses = 0;
    std::thread thread;

    void accept();
    void record(const std::string& request) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
    }
};

namespace {

// Pending handlers hold a shared_ptr to the session, so it lives as long as an operation is
// outstanding and goes away with the last one.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, ScriptedServer::Impl& server)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server) {}

    // Not part of the constructor, because shared_from_this() needs a shared_ptr that already owns
    // the session.
    void start() {
        std::error_code ignored;
        // Each Send goes out at once, so a Reset right after it cannot drop held-back bytes.
        socket_.set_option(tcp::no_delay(true), ignored);
        readRequest();
    }

private:
    void readRequest() {
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                    self->onRequestBytes(ec, n);
                                });
    }

    void onRequestBytes(std::error_code ec, std::size_t n) {
        if (ec) return closeSocket();
        received_.append(chunk_.data(), n);
        // Searches everything received so far, since the empty line may be split between two
        // reads.
        if (received_.find("\r\n\r\n") != std::string::npos) {
            // Recorded before the first step, so a client that has an answer can rely on its
            // request being listed.
            server_.record(received_);
            return nextStep();
        }
        if (received_.size() > kMaxRequestBytes) return closeSocket();
        readRequest();
    }

    // Advances step_ before the operation begins, so the handler's next call finds the following
    // step. An empty script closes at once.
    void nextStep() {
        if (step_ == server_.script.size()) return orderlyClose();
        const Step& s = server_.script[step_++];
        auto self = shared_from_this();
        switch (s.kind) {
            case Step::Kind::Send:
                // The buffer refers to the script's own bytes without copying them, so the script
                // must not change while the server runs.
                asio::async_write(socket_, asio::buffer(s.bytes),
                                  [self](std::error_code ec, std::size_t) {
                                      if (ec) return self->closeSocket();
                                      self->nextStep();
                                  });
                return;
            case Step::Kind::Pause:
                timer_.expires_after(s.duration);
                timer_.async_wait([self](std::error_code ec) {
                    if (!ec) self->nextStep();
                });
                return;
            case Step::Kind::Close:
                return orderlyClose();
            case Step::Kind::Reset: {
                std::error_code ignored;
                socket_.set_option(asio::socket_base::linger(true, 0), ignored);
                return closeSocket();
            }
            case Step::Kind::Silent:
                return stayUntilPeerCloses();
        }
    }

    void orderlyClose() {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        closeSocket();
    }

    // Runs a read and a timer against each other. When more bytes arrive, the new expires_after()
    // cancels the old wait, whose handler then sees an error and does nothing, so kMaxSilence
    // counts from the latest bytes.
    void stayUntilPeerCloses() {
        auto self = shared_from_this();
        timer_.expires_after(kMaxSilence);
        timer_.async_wait([self](std::error_code ec) {
            if (!ec) self->closeSocket();
        });
        socket_.async_read_some(asio::buffer(chunk_), [self](std::error_code ec, std::size_t) {
            if (!ec) return self->stayUntilPeerCloses();  // the peer sent more: keep waiting
            // A close by the timer ends the read with operation_aborted instead, which is not
            // counted as the peer's doing.
            if (ec == asio::error::eof || ec == asio::error::connection_reset) {
                std::lock_guard lock(self->server_.mutex);
                ++self->server_.peerCloses;
            }
            // Without this the waiting timer would keep the session alive until kMaxSilence had
            // passed.
            self->timer_.cancel();
            self->closeSocket();
        });
    }

    void closeSocket() {
        std::error_code ignored;
        socket_.close(ignored);
    }

    // Declared before timer_, whose initialiser takes the executor from it.
    tcp::socket socket_;
    asio::steady_timer timer_;
    ScriptedServer::Impl& server_;
    std::array<char, 4096> chunk_{};
    std::string received_;
    std::size_t step_ = 0;
};

}  // namespace

void ScriptedServer::Impl::accept() {
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
        if (ec) return;  // the acceptor was closed
        {
            std::lock_guard lock(mutex);
            ++connections;
        }
        std::make_shared<Session>(std::move(socket), *this)->start();
        accept();
    });
}

// Each step runs only if the one before succeeded. On failure no thread is started and listening()
// stays false.
ScriptedServer::ScriptedServer(Script script, Loopback where) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    const tcp::endpoint endpoint(where == Loopback::IPv4
                                     ? asio::ip::address(asio::ip::address_v4::loopback())
                                     : asio::ip::address(asio::ip::address_v6::loopback()),
                                 0);
    std::error_code ec;
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec && where == Loopback::IPv6) impl_->acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return;
    impl_->port = impl_->acceptor.local_endpoint(ec).port();
    impl_->listening = !ec;
    if (!impl_->listening) return;
    // Queued before the thread starts, because run() returns at once when there is no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Joining before impl_ is released keeps handlers from touching a destroyed Impl. There is no
// thread to join when the constructor gave up early.
ScriptedServer::~ScriptedServer() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool ScriptedServer::listening() const { return impl_->listening; }
std::uint16_t ScriptedServer::port() const { return impl_->port; }

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t ScriptedServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

std::size_t ScriptedServer::peerCloses() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->peerCloses;
}

struct DeafListener::Impl {
    asio::io_context io;
    // This constructor opens, binds and listens in one go, and throws if it fails.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

DeafListener::DeafListener() : impl_(std::make_unique<Impl>()) {}
DeafListener::~DeafListener() = default;
std::uint16_t DeafListener::port() const { return impl_->acceptor.local_endpoint().port(); }

std::uint16_t closedLoopbackPort() {
    // Binding port 0 gets a free port; closing the socket leaves nothing listening on it.
    asio::io_context io;
    tcp::acceptor acceptor(io);
    std::error_code ec;
    acceptor.open(tcp::v4(), ec);
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    // Read while the socket is still open, as a closed one has no local endpoint. If an earlier
    // call failed, the result is 0.
    const std::uint16_t port = acceptor.local_endpoint(ec).port();
    acceptor.close(ec);
    return port;
}

}  // namespace support
