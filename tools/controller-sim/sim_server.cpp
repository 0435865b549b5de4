#include "tools/controller-sim/sim_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <utility>

#include "tools/controller-sim/request_head.h"

namespace controller_sim {

using asio::ip::tcp;

namespace {
class Connection;
using SteadyClock = std::chrono::steady_clock;
}  // namespace

// What the server and its connections share; connections hold it, so that a connection
// whose handler outlives the server object still finds it.
struct SimServer::Shared {
    ControllerService& service;
    LogSink log;
    ServerLimits limits;
    // Every connection that holds a place: accepted and not yet finished.
    std::list<Connection*> open;
};

namespace {

// A time limit as the log states it: "1.0 s".
std::string limitText(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(limit).count());
    return text;
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<SimServer::Shared> shared, std::string peer)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          shared_(std::move(shared)),
          peer_(std::move(peer)),
          acceptedAt_(SteadyClock::now()),
          lastHeard_(acceptedAt_) {
        place_ = shared_->open.insert(shared_->open.end(), this);
    }
    ~Connection() { release(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        armTimer(acceptedAt_ + firstByteLimit());
        readRequest();
    }

    // Only a connection still reading its request gives up its place: one whose answer is
    // being written or has been written has been served, and closing it could cut the
    // answer off.
    bool canGiveUpPlace() const { return phase_ == Phase::Reading; }
    SteadyClock::time_point lastHeard() const { return lastHeard_; }

    void giveUpPlace() {
        log("dropped: idle longest when all " + std::to_string(shared_->limits.maxConnections) +
            " places were taken");
        finish();
    }

private:
    enum class Phase { Reading, Answering, Lingering, Done };

    // How long after the accept the first byte may come: never longer than a whole request.
    std::chrono::milliseconds firstByteLimit() const {
        return std::min(shared_->limits.firstByteTimeout, shared_->limits.requestTimeout);
    }

    void armTimer(SteadyClock::time_point at) {
        timer_.expires_at(at);
        timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (ec) return;  // re-armed or cancelled
            self->onTimeout();
        });
    }

    void onTimeout() {
        if (phase_ == Phase::Reading) {
            if (received_.empty()) {
                log("dropped: nothing received within " + limitText(firstByteLimit()));
            } else {
                log("dropped: request not complete within " +
                    limitText(shared_->limits.requestTimeout));
            }
        }
        // An answer still being sent, or a client that does not close, ends here too.
        finish();
    }

    void readRequest() {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                          const std::error_code& ec,
                                                          std::size_t n) { self->onRead(ec, n); });
    }

    void onRead(const std::error_code& ec, std::size_t n) {
        if (phase_ != Phase::Reading) return;
        if (ec) {
            // A client that closes without sending anything has made no request.
            if (received_.empty()) {
                finish();
            } else {
                send(shared_->service.reject(400, "request cut short"));
            }
            return;
        }
        lastHeard_ = SteadyClock::now();
        // The first bytes: from now on the client has the time limit of a whole request.
        if (received_.empty() && n > 0) armTimer(acceptedAt_ + shared_->limits.requestTimeout);
        received_.append(chunk_.data(), n);
        const ParseResult parsed = parseRequestHead(received_);
        switch (parsed.status) {
            case ParseStatus::NeedMore:
                readRequest();
                return;
            case ParseStatus::Complete:
                send(shared_->service.answer(parsed.request));
                return;
            case ParseStatus::Bad:
                send(shared_->service.reject(parsed.errorStatus, parsed.reason));
                return;
        }
    }

    void send(Exchange exchange) {
        phase_ = Phase::Answering;
        log(exchange.logLine);
        response_ = std::move(exchange.response);
        holdSegments(true);
        asio::async_write(socket_, asio::buffer(response_),
                          [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                              self->onSent(ec);
                          });
    }

    void onSent(const std::error_code& ec) {
        if (ec || phase_ != Phase::Answering) {
            finish();
            return;
        }
        // The server closes first: its FIN goes out now, and it then drains what the
        // client may still send until the client closes too.
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        holdSegments(false);
        phase_ = Phase::Lingering;
        armTimer(SteadyClock::now() + shared_->limits.lingerTimeout);
        drain();
    }

    // While set, the answer's last bytes wait in the kernel and leave together with the FIN of
    // the shutdown that follows, so the client sees the end of the answer and the close at
    // once and does not close first: the TIME_WAIT stays on the simulator's side. Without
    // TCP_CORK (Windows) the whole answer is still handed over in one write and the shutdown
    // follows as soon as it is accepted, so the FIN leaves right behind the last segment.
    void holdSegments(bool hold) {
#ifdef TCP_CORK
        const int value = hold ? 1 : 0;
        ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
#else
        (void)hold;
#endif
    }

    void drain() {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                          const std::error_code& ec, std::size_t) {
            if (self->phase_ != Phase::Lingering) return;
            if (ec) {
                self->finish();
            } else {
                self->drain();
            }
        });
    }

    void finish() {
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        release();
        std::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    // Gives the connection's place back; its handlers may still run a little longer.
    void release() {
        if (!placed_) return;
        placed_ = false;
        shared_->open.erase(place_);
    }

    void log(const std::string& outcome) { shared_->log(peer_ + " " + outcome); }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<SimServer::Shared> shared_;
    std::string peer_;
    SteadyClock::time_point acceptedAt_;
    SteadyClock::time_point lastHeard_;  // when the last byte arrived, or the accept
    std::list<Connection*>::iterator place_;
    bool placed_ = true;
    Phase phase_ = Phase::Reading;
    std::array<char, 2048> chunk_{};
    std::string received_;
    std::string response_;
};

// The connection still reading its request that has been idle longest, or none.
Connection* longestIdle(const std::list<Connection*>& open) {
    Connection* found = nullptr;
    for (Connection* c : open) {
        if (c->canGiveUpPlace() && (!found || c->lastHeard() < found->lastHeard())) found = c;
    }
    return found;
}

}  // namespace

std::string endpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6())
        text.append("[").append(address.to_string()).append("]");
    else
        text.append(address.to_string());
    return text.append(":").append(std::to_string(endpoint.port()));
}

SimServer::SimServer(asio::io_context& io, const tcp::endpoint& endpoint,
                     ControllerService& service, LogSink log, ServerLimits limits,
                     std::error_code& error)
    : acceptor_(io),
      retryTimer_(io),
      shared_(std::make_shared<Shared>(Shared{service, std::move(log), limits, {}})) {
    error.clear();
    if (!shared_->log) shared_->log = [](const std::string&) {};
    acceptor_.open(endpoint.protocol(), error);
    // The server closes its connections first and keeps their TIME_WAIT. On Unix, reusing
    // the address lets it start again on the same port at once, and a port that another
    // socket listens on is still refused. On Windows the same option would let it take a port
    // in use, so there the bind is exclusive instead (Windows lets a listener bind over its
    // own connections' TIME_WAIT anyway).
#ifdef _WIN32
    using ExclusiveAddress = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error) acceptor_.set_option(ExclusiveAddress(true), error);
#else
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::error_code ignored;
        acceptor_.close(ignored);
        stopped_ = true;
        return;
    }
    accept();
}

tcp::endpoint SimServer::localEndpoint() const {
    std::error_code ignored;
    return acceptor_.local_endpoint(ignored);
}

void SimServer::stop() {
    stopped_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
}

void SimServer::accept() {
    acceptor_.async_accept([this](const std::error_code& ec, tcp::socket socket) {
        if (stopped_) return;
        if (ec) {
            // Out of descriptors, say: try again a little later instead of spinning.
            shared_->log("accept failed: " + ec.message());
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([this](const std::error_code& waitError) {
                if (!waitError && !stopped_) accept();
            });
            return;
        }
        std::error_code peerError;
        const auto peer = socket.remote_endpoint(peerError);
        const std::string peerText = peerError ? std::string("?") : endpointText(peer);
        if (shared_->open.size() >= shared_->limits.maxConnections) {
            if (Connection* idle = longestIdle(shared_->open)) idle->giveUpPlace();
        }
        if (shared_->open.size() >= shared_->limits.maxConnections) {
            shared_->log(peerText + " dropped: too many connections");
            std::error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<Connection>(std::move(socket), shared_, peerText)->start();
        }
        accept();
    });
}

}  // namespace controller_sim
