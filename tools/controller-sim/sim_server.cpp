#include "tools/controller-sim/sim_server.h"

#include <array>
#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <utility>

#include "tools/controller-sim/request_head.h"

namespace controller_sim {

using asio::ip::tcp;

// What the server and its connections share; connections hold it, so that a connection
// whose handler outlives the server object still finds it.
struct SimServer::Shared {
    ControllerService& service;
    LogSink log;
    ServerLimits limits;
    std::size_t active = 0;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<SimServer::Shared> shared, std::string peer)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          shared_(std::move(shared)),
          peer_(std::move(peer)) {
        ++shared_->active;
    }
    ~Connection() { --shared_->active; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        armTimer(shared_->limits.requestTimeout);
        readRequest();
    }

private:
    enum class Phase { Reading, Answering, Lingering, Done };

    void armTimer(std::chrono::milliseconds after) {
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (ec) return;  // re-armed or cancelled
            self->onTimeout();
        });
    }

    void onTimeout() {
        if (phase_ == Phase::Reading) {
            const auto seconds = std::chrono::duration<double>(shared_->limits.requestTimeout);
            char text[64];
            std::snprintf(text, sizeof text, "dropped: request not complete within %.1f s",
                          seconds.count());
            log(text);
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
        armTimer(shared_->limits.lingerTimeout);
        drain();
    }

    // While set, the answer's last bytes wait in the kernel and leave together with the FIN of
    // the shutdown that follows, so the client sees the end of the answer and the close at
    // once and does not close first: the TIME_WAIT stays on the simulator's side.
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
        std::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    void log(const std::string& outcome) { shared_->log(peer_ + " " + outcome); }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<SimServer::Shared> shared_;
    std::string peer_;
    Phase phase_ = Phase::Reading;
    std::array<char, 2048> chunk_{};
    std::string received_;
    std::string response_;
};

}  // namespace

std::string endpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6()) text.append("[").append(address.to_string()).append("]");
    else text.append(address.to_string());
    return text.append(":").append(std::to_string(endpoint.port()));
}

SimServer::SimServer(asio::io_context& io, const tcp::endpoint& endpoint,
                     ControllerService& service, LogSink log, ServerLimits limits,
                     std::error_code& error)
    : acceptor_(io),
      retryTimer_(io),
      shared_(std::make_shared<Shared>(Shared{service, std::move(log), limits, 0})) {
    error.clear();
    if (!shared_->log) shared_->log = [](const std::string&) {};
    acceptor_.open(endpoint.protocol(), error);
    // The server closes its connections first and keeps their TIME_WAIT; reusing the
    // address lets it start again on the same port at once.
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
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
        if (shared_->active >= shared_->limits.maxConnections) {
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
