#include "sim/sim_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <optional>
#include <string_view>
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
using Queue = std::list<Connection*>;

// How long an accept waits when it failed for want of descriptors and the server holds no
// connection whose end could free one.
constexpr std::chrono::milliseconds kAcceptRetry{250};
// How long answers still being sent may take once the server stops.
constexpr std::chrono::milliseconds kStopGrace{1000};
// Connections read once more before one of them gives up its place for want of bytes.
constexpr int kLastLooks = 8;
// Reads a connection makes on one turn before it lets the others have theirs.
constexpr int kReadsPerTurn = 8;
// A client that sends its head in many small pieces (fewer bytes than this, more often than
// kSmallReads times) is read at most once per kSmallReadPause: its bytes gather in the system
// meanwhile, so a head sent a byte at a time costs a read per pause, not per byte. A client
// that sends its request in one or a few pieces is read at once every time.
constexpr std::size_t kSmallRead = 64;
constexpr int kSmallReads = 4;
constexpr std::chrono::milliseconds kSmallReadPause{50};

// The accept failed for want of descriptors (the process's or the whole system's) or of
// memory for a socket. Compared as asio's own codes (value and category), not as portable
// conditions; asio has no name for ENFILE, so that one is the system category's value.
bool outOfDescriptors(const std::error_code& ec) {
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory)
        return true;
#if defined(ENFILE) && !defined(_WIN32)
    return ec.category() == asio::error::get_system_category() && ec.value() == ENFILE;
#else
    return false;
#endif
}

// The limits with at least one place: a server of none would serve nothing.
ServerLimits withAPlace(ServerLimits limits) {
    limits.maxConnections = std::max<std::size_t>(1, limits.maxConnections);
    return limits;
}

}  // namespace

namespace detail {

// What the server and its connections share. Every handler holds it, so that a handler that
// runs after the server object has gone still finds it. One thread uses it: the one that runs
// the io_context.
struct ServerState : std::enable_shared_from_this<ServerState> {
    ServerState(asio::io_context& io, ControllerService& s, LogSink sink, ServerLimits l)
        : service(s),
          log(std::move(sink)),
          limits(withAPlace(l)),
          places(limits.maxConnections),
          loadLog(log),
          acceptor(io),
          retryTimer(io),
          summaryTimer(io) {}

    std::size_t open() const { return lingering.size() + reading.size() + answering.size(); }

    // One connection given up on: its line now, or counted into the next summary.
    void giveUp(const GiveUpReason& reason, std::string_view peer) {
        armSummary(loadLog.note(SteadyClock::now(), reason, peer));
    }

    // One request answered or refused: its line now, or counted into the next summary.
    void answered(std::string_view address, const Exchange& exchange, const std::string& line) {
        armSummary(loadLog.noteRequest(SteadyClock::now(), address, exchange.outcome, line));
    }

    void armSummary(std::optional<SteadyClock::time_point> due) {
        if (!due || summaryArmed || stopped) return;
        summaryArmed = true;
        summaryTimer.expires_at(*due);
        summaryTimer.async_wait([self = shared_from_this()](const std::error_code& ec) {
            self->summaryArmed = false;
            if (ec || self->stopped) return;  // cancelled: the server has stopped
            self->armSummary(self->loadLog.flushDue(SteadyClock::now()));
        });
    }

    // What freePlace could do: free a place, not yet (every connection it could close is
    // still in its grace), or nothing (none is open).
    enum class Room { Freed, NotYet, None };

    void accept();
    void onAccepted(const std::error_code& ec, tcp::socket socket);
    void makeRoomThenAccept();
    void waitForRoom(SteadyClock::time_point until);
    void onAcceptFailed(const std::error_code& ec);
    void followDescriptorLimit();
    // Frees one place by the rule of sim_server.h, or tells when it can (`graceEnd`).
    Room freePlace(const std::string& when, SteadyClock::time_point& graceEnd);
    void placeChanged();
    void stop();

    std::string whenAllTaken() const {
        if (places == 1) return "when the one place was taken";
        return "when all " + counted(places, "place") + " were taken";
    }

    ControllerService& service;
    LogSink log;
    ServerLimits limits;
    // The places held: the limit, or fewer when the process's descriptors do not allow it.
    std::size_t places;
    std::size_t descriptorsBesides = 0;  // set once the places follow the descriptor limit
    bool followingDescriptors = false;
    LoadLog loadLog;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    asio::steady_timer summaryTimer;
    bool summaryArmed = false;
    bool acceptWaiting = false;  // the next accept waits for a place
    unsigned waitTurn = 0;       // tells a stale wake-up from the one awaited
    bool stopped = false;
    // Every connection that holds a place, in the order they give it up within each queue:
    // answered and waiting for the close, by answer; reading, by the last time heard from;
    // with an answer being sent, by answer.
    Queue lingering;
    Queue reading;
    Queue answering;
    // What connections read into: one thread runs them all, and each takes what it reads
    // before the next read.
    std::array<char, 4096> readBuffer{};
};

}  // namespace detail

using detail::ServerState;

namespace {

// How long ago the client's connection was set up, as far as the system tells: a connection
// that has waited in the listen queue has had that time to send its request already. On Linux
// the last ACK of a connection that has sent nothing is that of its handshake.
std::chrono::milliseconds connectionAge(tcp::socket& socket) {
#if defined(__linux__) && defined(TCP_INFO)
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        size >= socklen_t(offsetof(tcp_info, tcpi_last_ack_recv) + sizeof info.tcpi_last_ack_recv))
        return std::min(std::chrono::milliseconds(info.tcpi_last_ack_recv),
                        std::chrono::milliseconds(60000));
#else
    (void)socket;
#endif
    return std::chrono::milliseconds(0);
}

// A time limit as the log states it: "1.0 s".
std::string limitText(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(limit).count());
    return text;
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<ServerState> state, std::string peer,
               std::string address)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          pauseTimer_(socket_.get_executor()),
          state_(std::move(state)),
          peer_(std::move(peer)),
          address_(std::move(address)),
          acceptedAt_(SteadyClock::now()),
          connectedAt_(acceptedAt_ - connectionAge(socket_)) {
        queue_ = &state_->reading;
        place_ = queue_->insert(queue_->end(), this);
    }
    ~Connection() { release(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads what has come with the connection, answers at once when that is a whole request,
    // and waits for more otherwise.
    void start() {
        std::error_code ignored;
        socket_.non_blocking(true, ignored);
        armTimer(acceptedAt_ + firstByteLimit());
        readNow();
    }

    // Reads what has arrived and is not yet read, at once; used before the connection could
    // give up its place, so that bytes already there count.
    void readNow() { onReadable(); }

    SteadyClock::time_point connectedAt() const { return connectedAt_; }

    // Gives up the place to a newcomer, stating why.
    void giveUpPlace(const std::string& when) {
        switch (phase_) {
            case Phase::Lingering:
                giveUp({"closed", "answered, waited longest for its close " + when});
                break;
            case Phase::Reading:
                giveUp({"dropped", "idle longest " + when});
                break;
            case Phase::Answering:
                giveUp({"closed", "its answer waited longest to be sent " + when});
                break;
            case Phase::Done:
                break;
        }
        finish();
    }

    // Ends the connection as the server stops: an answer being sent gets a little longer.
    void stop() {
        if (phase_ != Phase::Answering) {
            finish();
        } else if (timer_.expiry() > SteadyClock::now() + kStopGrace) {
            armTimer(SteadyClock::now() + kStopGrace);
        }
    }

private:
    enum class Phase { Reading, Answering, Lingering, Done };

    // How long after the accept the first byte may come: never longer than a whole request.
    std::chrono::milliseconds firstByteLimit() const {
        return std::min(state_->limits.firstByteTimeout, state_->limits.requestTimeout);
    }

    void moveTo(Queue& queue) {
        if (!queue_) return;
        queue.splice(queue.end(), *queue_, place_);
        queue_ = &queue;
    }

    // One deadline at a time: a wait that has already completed cannot be cancelled, so each
    // arming has its turn, and a handler of an earlier turn (its wait done in the same pass as
    // the bytes that re-armed it) does nothing.
    void armTimer(SteadyClock::time_point at) {
        const unsigned turn = ++timerTurn_;
        timer_.expires_at(at);
        timer_.async_wait([self = shared_from_this(), turn](const std::error_code& ec) {
            if (ec || turn != self->timerTurn_) return;  // cancelled, or re-armed since
            self->onTimeout();
        });
    }

    void onTimeout() {
        if (phase_ == Phase::Reading) {
            if (reader_.received() == 0) {
                giveUp({"dropped", "nothing received within " + limitText(firstByteLimit())});
            } else {
                giveUp({"dropped",
                        "request not complete within " + limitText(state_->limits.requestTimeout)});
            }
        } else if (phase_ == Phase::Answering && !state_->stopped) {
            giveUp({"closed", "answer not sent within " + limitText(state_->limits.sendTimeout)});
        }
        // A client that does not close after its answer ends here too.
        finish();
    }

    // Waits until the socket has bytes (or its end) to read; one wait at a time.
    void awaitBytes() {
        if (waitingToRead_ || (phase_ != Phase::Reading && phase_ != Phase::Lingering)) return;
        waitingToRead_ = true;
        socket_.async_wait(tcp::socket::wait_read,
                           [self = shared_from_this()](const std::error_code& ec) {
                               self->waitingToRead_ = false;
                               if (!ec) self->onReadable();
                           });
    }

    // Reads what the socket holds, a few reads at most, then waits for more.
    void onReadable() {
        if (phase_ != Phase::Reading && phase_ != Phase::Lingering) return;
        for (int i = 0; i < kReadsPerTurn; ++i) {
            std::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(state_->readBuffer), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            const bool more = phase_ == Phase::Reading ? onRequestBytes(ec, n) : onDrained(ec, n);
            if (!more) return;
            if (phase_ == Phase::Reading && n < kSmallRead && smallReads_ < kSmallReads)
                ++smallReads_;
        }
        if (phase_ == Phase::Reading && smallReads_ >= kSmallReads) {
            readLater();
        } else {
            awaitBytes();
        }
    }

    // A client that sends its head in small pieces is read once per kSmallReadPause from now
    // on, by a timer, and the system is asked not to wake the server for the small pieces
    // between (on Linux): its bytes gather meanwhile.
    void readLater() {
        if (paused_) return;
        if (!slow_) {
            slow_ = true;
#if defined(__linux__) && defined(SO_RCVLOWAT)
            const int gather = int(kMaxRequestHeadBytes);
            ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &gather, sizeof gather);
#endif
        }
        paused_ = true;
        pauseTimer_.expires_after(kSmallReadPause);
        pauseTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            self->paused_ = false;
            if (!ec) self->onReadable();
        });
    }

    // Takes bytes of the request; false once reading has ended.
    bool onRequestBytes(const std::error_code& ec, std::size_t n) {
        if (ec) {
            // A client that closes without sending anything has made no request.
            if (reader_.received() == 0) {
                finish();
            } else {
                send(state_->service.reject(400, "request cut short"));
            }
            return false;
        }
        // The first bytes: from now on the client has the time limit of a whole request.
        if (reader_.received() == 0) armTimer(acceptedAt_ + state_->limits.requestTimeout);
        moveTo(state_->reading);  // heard from now: the last of the readers to give up its place
        const ParseResult& parsed = reader_.feed({state_->readBuffer.data(), n});
        switch (parsed.status) {
            case ParseStatus::NeedMore:
                return true;
            case ParseStatus::Complete:
                send(state_->service.answer(parsed.request));
                return false;
            case ParseStatus::Bad:
                send(state_->service.reject(parsed.errorStatus, parsed.reason));
                return false;
        }
        return false;
    }

    // Sends the answer: what the socket takes at once, the rest as it takes it.
    void send(Exchange exchange) {
        phase_ = Phase::Answering;
        moveTo(state_->answering);
        armTimer(SteadyClock::now() + state_->limits.sendTimeout);
        state_->answered(address_, exchange, peer_ + " " + exchange.logLine);
        response_ = std::move(exchange.response);
        holdSegments(true);
        writeSome();
    }

    void writeSome() {
        while (phase_ == Phase::Answering && sent_ < response_.size()) {
            std::error_code ec;
            sent_ += socket_.write_some(
                asio::buffer(response_.data() + sent_, response_.size() - sent_), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                socket_.async_wait(tcp::socket::wait_write,
                                   [self = shared_from_this()](const std::error_code& waitError) {
                                       if (waitError) return;  // closed
                                       self->writeSome();
                                   });
                return;
            }
            if (ec) {
                finish();
                return;
            }
        }
        if (phase_ == Phase::Answering) onSent();
    }

    void onSent() {
        if (state_->stopped) {
            finish();
            return;
        }
        // The server closes first: its FIN goes out now, and it then drains what the
        // client may still send until the client closes too.
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        holdSegments(false);
        std::string().swap(response_);
#if defined(__linux__) && defined(SO_RCVLOWAT)
        if (slow_) {
            const int any = 1;
            ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &any, sizeof any);
        }
#endif
        phase_ = Phase::Lingering;
        moveTo(state_->lingering);
        armTimer(SteadyClock::now() + state_->limits.lingerTimeout);
        onReadable();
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

    // Discards what the client sends after its answer; false once the connection has ended.
    bool onDrained(const std::error_code& ec, std::size_t n) {
        if (ec) {
            finish();
            return false;
        }
        drained_ += n;
        if (drained_ > state_->limits.drainBytes) {
            giveUp({"closed", "went on sending " + std::to_string(state_->limits.drainBytes) +
                                  " bytes past its answer"});
            finish();
            return false;
        }
        return true;
    }

    void finish() {
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        release();
        std::error_code ignored;
        timer_.cancel();
        pauseTimer_.cancel();
        socket_.close(ignored);
        state_->placeChanged();
    }

    // Gives the connection's place back; its handlers may still run a little longer.
    void release() {
        if (!queue_) return;
        queue_->erase(place_);
        queue_ = nullptr;
    }

    void giveUp(const GiveUpReason& reason) { state_->giveUp(reason, peer_); }

    tcp::socket socket_;
    asio::steady_timer timer_;
    asio::steady_timer pauseTimer_;  // while a client of small pieces waits for its next read
    std::shared_ptr<ServerState> state_;
    std::string peer_;     // "127.0.0.1:40000"
    std::string address_;  // "127.0.0.1"
    SteadyClock::time_point acceptedAt_;
    SteadyClock::time_point connectedAt_;  // when the client connected, as far as known
    Queue* queue_ = nullptr;  // the queue that holds its place, none once it has given it up
    Queue::iterator place_;
    Phase phase_ = Phase::Reading;
    unsigned timerTurn_ = 0;  // the arming of timer_ whose handler may act
    bool waitingToRead_ = false;
    bool paused_ = false;  // a read waits on pauseTimer_
    bool slow_ = false;    // read by the timer only
    int smallReads_ = 0;   // reads of fewer than kSmallRead bytes
    RequestHeadReader reader_;
    std::size_t drained_ = 0;  // bytes read and discarded after the answer
    std::string response_;
    std::size_t sent_ = 0;  // bytes of the response handed to the socket
};

Connection* front(const Queue& queue) { return queue.empty() ? nullptr : queue.front(); }

}  // namespace

void ServerState::accept() {
    acceptor.async_accept(
        [self = shared_from_this()](const std::error_code& ec, tcp::socket socket) {
            self->onAccepted(ec, std::move(socket));
        });
}

void ServerState::onAccepted(const std::error_code& ec, tcp::socket socket) {
    if (stopped) return;
    if (ec) {
        onAcceptFailed(ec);
        return;
    }
    if (followingDescriptors && places < limits.maxConnections) followDescriptorLimit();
    std::error_code peerError;
    const auto peer = socket.remote_endpoint(peerError);
    std::string peerText = peerError ? std::string("?") : endpointText(peer);
    std::string address = peerError ? std::string("?") : peer.address().to_string();
    // The newcomer is read at once, so that a request already there is answered whatever the
    // places; then it takes a place from another, one over the places meanwhile.
    std::make_shared<Connection>(std::move(socket), shared_from_this(), std::move(peerText),
                                 std::move(address))
        ->start();
    makeRoomThenAccept();
}

void ServerState::makeRoomThenAccept() {
    if (stopped) return;
    if (open() > places) {
        const std::string when = whenAllTaken();
        SteadyClock::time_point graceEnd;
        while (open() > places) {
            const Room room = freePlace(when, graceEnd);
            if (room == Room::Freed) continue;
            if (room == Room::NotYet) {
                waitForRoom(graceEnd);
                return;
            }
            break;
        }
    }
    accept();
}

void ServerState::waitForRoom(SteadyClock::time_point until) {
    acceptWaiting = true;
    const unsigned turn = ++waitTurn;
    retryTimer.expires_at(until);
    retryTimer.async_wait([self = shared_from_this(), turn](const std::error_code& ec) {
        if (ec || self->stopped || !self->acceptWaiting || turn != self->waitTurn) return;
        self->acceptWaiting = false;
        self->makeRoomThenAccept();
    });
}

void ServerState::onAcceptFailed(const std::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // the acceptor has been closed
    giveUp({"could not accept", ec.message()}, {});
    if (ec == asio::error::connection_aborted) {
        accept();  // the client went before its turn: the next one's
        return;
    }
    if (outOfDescriptors(ec)) {
        // The process's own limit may have changed: the places follow it. A full system
        // table passes, and lowers nothing.
        if (followingDescriptors && ec == asio::error::no_descriptors) followDescriptorLimit();
        SteadyClock::time_point graceEnd;
        switch (freePlace("when no descriptor was left for a new connection", graceEnd)) {
            case Room::Freed:
                accept();
                return;
            case Room::NotYet:
                waitForRoom(graceEnd);
                return;
            case Room::None:
                break;
        }
    }
    // Nothing the server holds can free what the accept lacks: it tries again when one of its
    // connections ends, or after a while.
    waitForRoom(SteadyClock::now() + kAcceptRetry);
}

void ServerState::placeChanged() {
    if (!acceptWaiting || stopped) return;
    acceptWaiting = false;
    const unsigned turn = ++waitTurn;
    retryTimer.cancel();
    asio::post(acceptor.get_executor(), [self = shared_from_this(), turn] {
        if (turn == self->waitTurn) self->makeRoomThenAccept();
    });
}

void ServerState::followDescriptorLimit() {
    const std::uint64_t limit = softDescriptorLimit();
    if (limit == 0) return;
    const std::size_t fit = placesWithin(limit, limits.maxConnections, descriptorsBesides);
    if (fit == places) return;
    places = fit;
    log(placesLine(places, limits.maxConnections, limit));
}

ServerState::Room ServerState::freePlace(const std::string& when,
                                         SteadyClock::time_point& graceEnd) {
    if (Connection* c = front(lingering)) {
        c->giveUpPlace(when);
        return Room::Freed;
    }
    // The reader heard from longest ago, once its grace is over; bytes it has been sent and
    // not yet read count as heard, so it is read first (which moves it to the back, or
    // answers it).
    const auto graceStart = SteadyClock::now() - limits.newcomerGrace;
    for (int look = 0; look < kLastLooks && !reading.empty(); ++look) {
        Connection* c = reading.front();
        c->readNow();
        if (front(reading) != c) continue;
        if (c->connectedAt() > graceStart) break;
        c->giveUpPlace(when);
        return Room::Freed;
    }
    if (Connection* c = front(reading); c && c->connectedAt() <= graceStart) {
        c->giveUpPlace(when);
        return Room::Freed;
    }
    for (Queue* queue : {&lingering, &answering}) {  // answered while it was read; or stuck
        if (Connection* c = front(*queue)) {
            c->giveUpPlace(when);
            return Room::Freed;
        }
    }
    if (Connection* c = front(reading)) {
        graceEnd = c->connectedAt() + limits.newcomerGrace;
        return Room::NotYet;
    }
    return Room::None;
}

void ServerState::stop() {
    if (stopped) return;
    stopped = true;
    acceptWaiting = false;
    std::error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
    summaryTimer.cancel();
    for (Queue* queue : {&lingering, &reading}) {
        while (Connection* c = front(*queue)) c->stop();
    }
    // Answers being sent keep their place until they are out or their time is up.
    for (auto it = answering.begin(); it != answering.end();) (*it++)->stop();
    loadLog.flushAll();
}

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
    : state_(std::make_shared<ServerState>(
          io, service, log ? std::move(log) : [](const std::string&) {}, limits)) {
    tcp::acceptor& acceptor = state_->acceptor;
    error.clear();
    acceptor.open(endpoint.protocol(), error);
    // The server closes its connections first and keeps their TIME_WAIT. On Unix, reusing
    // the address lets it start again on the same port at once, and a port that another
    // socket listens on is still refused. On Windows the same option would let it take a port
    // in use, so there the bind is exclusive instead (Windows lets a listener bind over its
    // own connections' TIME_WAIT anyway).
#ifdef _WIN32
    using ExclusiveAddress = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error) acceptor.set_option(ExclusiveAddress(true), error);
#else
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
        state_->stopped = true;
        return;
    }
    state_->accept();
}

SimServer::~SimServer() { state_->stop(); }

tcp::endpoint SimServer::localEndpoint() const {
    std::error_code ignored;
    return state_->acceptor.local_endpoint(ignored);
}

DescriptorFit SimServer::fitPlacesToDescriptors(std::size_t besides) {
    ServerState& s = *state_;
    const DescriptorFit fit =
        controller_sim::fitPlacesToDescriptors(s.limits.maxConnections, besides);
    s.places = std::max<std::size_t>(1, fit.places);
    s.descriptorsBesides = besides;
    s.followingDescriptors = fit.limit != 0;
    return fit;
}

std::size_t SimServer::places() const { return state_->places; }

void SimServer::stop() { state_->stop(); }

}  // namespace controller_sim
