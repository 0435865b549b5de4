#include "sim/sim_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <optional>
#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <utility>

#include "sim/request_head.h"

namespace controller_sim {

using asio::ip::tcp;

namespace {
class Connection;
using SteadyClock = std::chrono::steady_clock;
}  // namespace

// What the server and its connections share; connections hold it, so that a connection
// whose handler outlives the server object still finds it.
struct SimServer::Shared : std::enable_shared_from_this<SimServer::Shared> {
    Shared(asio::io_context& io, ControllerService& s, LogSink sink, ServerLimits l)
        : service(s),
          log(std::move(sink)),
          limits(l),
          places(std::max<std::size_t>(1, l.maxConnections)),
          loadLog(log),
          summaryTimer(io) {}

    // One connection given up on: its line now, or counted into the next summary.
    void giveUp(const GiveUpReason& reason, std::string_view peer) {
        const auto due = loadLog.note(SteadyClock::now(), reason, peer);
        if (due && !summaryArmed) armSummary(*due);
    }

    void armSummary(SteadyClock::time_point due) {
        summaryArmed = true;
        summaryTimer.expires_at(due);
        summaryTimer.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (ec) return;  // cancelled: the server has stopped
            self->summaryArmed = false;
            if (const auto next = self->loadLog.flushDue(SteadyClock::now()))
                self->armSummary(*next);
        });
    }

    // A place has come free, or may now be given up: the accept that waits for one goes on.
    void placeChanged(const asio::any_io_executor& executor) {
        if (!onPlaceChanged) return;
        asio::post(executor, std::exchange(onPlaceChanged, {}));
    }

    void flushSummaries() {
        summaryTimer.cancel();
        summaryArmed = false;
        loadLog.flushAll();
    }

    ControllerService& service;
    LogSink log;
    ServerLimits limits;
    // The places held: the limit, or fewer once the system has run out of descriptors.
    std::size_t places;
    LoadLog loadLog;
    asio::steady_timer summaryTimer;
    bool summaryArmed = false;
    // Every connection that holds a place: accepted and not yet finished.
    std::list<Connection*> open;
    // Set while an accepted connection waits for a place; called once, then cleared.
    std::function<void()> onPlaceChanged;
};

namespace {

// A time limit as the log states it: "1.0 s".
std::string limitText(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(limit).count());
    return text;
}

std::string placesText(const SimServer::Shared& shared) {
    if (shared.places == 1) return "when the one place was taken";
    return "when all " + std::to_string(shared.places) + " places were taken";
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

    // A connection whose answer is being written keeps its place: closing it could cut the
    // answer off. One whose answer has been written gives it up first (only its wait for the
    // client's close is cut short), then one still reading its request.
    bool waitingForClose() const { return phase_ == Phase::Lingering; }
    bool reading() const { return phase_ == Phase::Reading; }
    SteadyClock::time_point acceptedAt() const { return acceptedAt_; }
    SteadyClock::time_point answeredAt() const { return answeredAt_; }
    SteadyClock::time_point lastHeard() const { return lastHeard_; }

    void giveUpPlace() {
        if (waitingForClose()) {
            giveUp({"closed", "answered, waited longest for its close " + placesText(*shared_)});
        } else {
            giveUp({"dropped", "idle longest " + placesText(*shared_)});
        }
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
                giveUp({"dropped", "nothing received within " + limitText(firstByteLimit())});
            } else {
                giveUp({"dropped", "request not complete within " +
                                       limitText(shared_->limits.requestTimeout)});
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
        answeredAt_ = SteadyClock::now();
        shared_->placeChanged(socket_.get_executor());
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
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                self->onDrained(ec, n);
            });
    }

    void onDrained(const std::error_code& ec, std::size_t n) {
        if (phase_ != Phase::Lingering) return;
        if (ec) {
            finish();
            return;
        }
        drained_ += n;
        if (drained_ > shared_->limits.drainBytes) {
            giveUp({"closed", "went on sending " + std::to_string(shared_->limits.drainBytes) +
                                  " bytes past its answer"});
            finish();
            return;
        }
        drain();
    }

    void finish() {
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        release();
        shared_->placeChanged(socket_.get_executor());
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
    void giveUp(const GiveUpReason& reason) { shared_->giveUp(reason, peer_); }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<SimServer::Shared> shared_;
    std::string peer_;
    SteadyClock::time_point acceptedAt_;
    SteadyClock::time_point lastHeard_;   // when the last byte arrived, or the accept
    SteadyClock::time_point answeredAt_;  // when the answer had been written
    std::size_t drained_ = 0;             // bytes read and discarded after the answer
    std::list<Connection*>::iterator place_;
    bool placed_ = true;
    Phase phase_ = Phase::Reading;
    std::array<char, 2048> chunk_{};
    std::string received_;
    std::string response_;
};

// The connection that gives up its place to a new one, or none: of those waiting for their
// client's close, the one answered first; else of those still reading whose grace has
// passed, the one heard from longest ago.
Connection* placeToGiveUp(const std::list<Connection*>& open, const ServerLimits& limits) {
    const auto graceStart = SteadyClock::now() - limits.newcomerGrace;
    Connection* waiting = nullptr;
    Connection* idle = nullptr;
    for (Connection* c : open) {
        if (c->waitingForClose() && (!waiting || c->answeredAt() < waiting->answeredAt()))
            waiting = c;
        if (c->reading() && c->acceptedAt() <= graceStart &&
            (!idle || c->lastHeard() < idle->lastHeard()))
            idle = c;
    }
    return waiting ? waiting : idle;
}

// When the first connection still reading its request has had its grace, or nothing when
// none is reading.
std::optional<SteadyClock::time_point> firstGraceEnd(const std::list<Connection*>& open,
                                                     const ServerLimits& limits) {
    std::optional<SteadyClock::time_point> first;
    for (const Connection* c : open) {
        if (c->reading() && (!first || c->acceptedAt() < *first)) first = c->acceptedAt();
    }
    if (first) *first += limits.newcomerGrace;
    return first;
}

bool outOfDescriptors(const std::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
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
      placeTimer_(io),
      waiting_(io),
      shared_(std::make_shared<Shared>(
          io, service, log ? std::move(log) : [](const std::string&) {}, limits)) {
    error.clear();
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

SimServer::~SimServer() { shared_->onPlaceChanged = {}; }

tcp::endpoint SimServer::localEndpoint() const {
    std::error_code ignored;
    return acceptor_.local_endpoint(ignored);
}

void SimServer::stop() {
    stopped_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
    placeTimer_.cancel();
    waiting_.close(ignored);
    shared_->onPlaceChanged = {};
    shared_->flushSummaries();
}

void SimServer::accept() {
    acceptor_.async_accept([this](const std::error_code& ec, tcp::socket socket) {
        if (stopped_) return;
        if (ec) {
            onAcceptFailed(ec);
            return;
        }
        std::error_code peerError;
        const auto peer = socket.remote_endpoint(peerError);
        waitingPeer_ = peerError ? std::string("?") : endpointText(peer);
        waiting_ = std::move(socket);
        placeWaiting();
    });
}

// Gives the accepted connection a place, taken from another when all are taken. When none can
// be given up yet, the connection waits until one can, or until a place comes free; further
// connections wait in the system's queue meanwhile, and their requests with them.
void SimServer::placeWaiting() {
    if (stopped_ || !waiting_.is_open()) return;  // placed already, when two wake-ups meet
    Shared& shared = *shared_;
    if (shared.open.size() >= shared.places) {
        if (Connection* c = placeToGiveUp(shared.open, shared.limits)) c->giveUpPlace();
    }
    if (shared.open.size() >= shared.places) {
        shared.onPlaceChanged = [this] {
            placeTimer_.cancel();
            placeWaiting();
        };
        if (const auto graceEnd = firstGraceEnd(shared.open, shared.limits)) {
            placeTimer_.expires_at(*graceEnd);
            placeTimer_.async_wait([this](const std::error_code& ec) {
                if (ec || stopped_) return;
                shared_->onPlaceChanged = {};
                placeWaiting();
            });
        }
        return;
    }
    shared.onPlaceChanged = {};
    placeTimer_.cancel();
    std::make_shared<Connection>(std::move(waiting_), shared_, std::move(waitingPeer_))->start();
    accept();
}

void SimServer::onAcceptFailed(const std::error_code& ec) {
    Shared& shared = *shared_;
    shared.giveUp({"could not accept", ec.message()}, {});
    // Out of descriptors: from now on hold one place fewer than are open, and free one for the
    // connection that is waiting, so that the next accept finds a descriptor and the rule of
    // who gives up a place goes on working with the places there are.
    if (outOfDescriptors(ec) && !shared.open.empty()) {
        if (Connection* c = placeToGiveUp(shared.open, shared.limits)) {
            const std::size_t places = std::max<std::size_t>(1, shared.open.size() - 1);
            if (places < shared.places) {
                shared.places = places;
                shared.log("holding " + std::to_string(places) +
                           " places: the system has no more descriptors for connections");
            }
            c->giveUpPlace();
            accept();
            return;
        }
    }
    // Otherwise try again a little later instead of spinning.
    retryTimer_.expires_after(std::chrono::milliseconds(100));
    retryTimer_.async_wait([this](const std::error_code& waitError) {
        if (!waitError && !stopped_) accept();
    });
}

}  // namespace controller_sim
