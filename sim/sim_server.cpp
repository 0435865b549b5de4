#include "sim/sim_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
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
// A loop holds at least this many places; when the descriptors leave fewer for each, one loop
// takes them all.
constexpr std::size_t kPlacesPerLoop = 16;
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

struct ServerState;

// What every event loop of the server shares: the device behind the service, the log, the
// places in all. Each loop runs its handlers one at a time, but loops run on threads of their
// own, so what they share is taken under `mutex`.
struct ServerShared : std::enable_shared_from_this<ServerShared> {
    ServerShared(ControllerService& s, LogSink sink, ServerLimits l)
        : service(s), log(std::move(sink)), limits(withAPlace(l)), loadLog(log) {
        places = limits.maxConnections;
    }

    Exchange answer(const HttpRequest& request) {
        std::lock_guard lock(mutex);
        return service.answer(request);
    }
    Exchange reject(int status, std::string_view reason) {
        std::lock_guard lock(mutex);
        return service.reject(status, reason);
    }
    // One connection given up on: its line now, or counted into the next summary.
    void giveUp(const GiveUpReason& reason, std::string_view peer) {
        std::unique_lock lock(mutex);
        if (logClosed) return;
        armSummary(loadLog.note(SteadyClock::now(), reason, peer), lock);
    }
    // One request answered or refused: its line now, or counted into the next summary.
    void answered(std::string_view address, std::string_view outcome, const std::string& line) {
        std::unique_lock lock(mutex);
        if (logClosed) return;
        armSummary(loadLog.noteRequest(SteadyClock::now(), address, outcome, line), lock);
    }
    void writeLine(const std::string& line) {
        std::lock_guard lock(mutex);
        if (!logClosed) log(line);
    }
    // Arms the summary timer, on the first loop, when a count is due and none is armed.
    void armSummary(std::optional<SteadyClock::time_point> due, std::unique_lock<std::mutex>& lock);
    void onSummaryDue();
    // Ends the log: the counts still held are written, and nothing after.
    void closeLog() {
        std::lock_guard lock(mutex);
        if (logClosed) return;
        loadLog.flushAll();
        logClosed = true;
    }

    // A loop's share of the places: at least one.
    std::size_t placesOf(std::size_t loop) const {
        const std::size_t all = places;
        const std::size_t active = activeLoops;
        if (loop >= active) return 1;
        return std::max<std::size_t>(1, all / active + (loop < all % active ? 1 : 0));
    }
    void followDescriptorLimit();

    ControllerService& service;
    LogSink log;
    const ServerLimits limits;
    std::mutex mutex;  // guards what follows up to `loops`, and the service
    LoadLog loadLog;
    bool summaryArmed = false;
    bool logClosed = false;
    std::size_t descriptorsBesides = 0;  // set once the places follow the descriptor limit
    bool followingDescriptors = false;
    // The places held in all: the limit, or fewer when the process's descriptors do not allow
    // it; and the loops that accept, the first `activeLoops` of `loops`.
    std::atomic<std::size_t> places{1};
    std::atomic<std::size_t> activeLoops{1};
    std::atomic<bool> stopping{false};
    std::vector<std::shared_ptr<ServerState>> loops;   // set when the server starts
    std::unique_ptr<asio::steady_timer> summaryTimer;  // on the first loop's executor
    std::string failure;                               // an error that ended a loop's thread

    // The loops' own threads wait until the caller's thread runs the io_context (or the server
    // stops), so that whatever the caller writes before it runs, the program's "listening on"
    // line, comes before any request's line.
    void releaseLoops() {
        {
            std::lock_guard lock(releaseMutex);
            released = true;
        }
        releasedChanged.notify_all();
    }
    void awaitRelease() {
        std::unique_lock lock(releaseMutex);
        releasedChanged.wait(lock, [this] { return released; });
    }
    std::mutex releaseMutex;
    std::condition_variable releasedChanged;
    bool released = false;
};

// One event loop of the server: its listening socket and the connections it accepted. Every
// handler holds it, so that a handler that runs after the server object has gone still finds
// it. Its handlers run one at a time: on the io_context's one thread, or on a strand of their
// own where several threads run it.
struct ServerState : std::enable_shared_from_this<ServerState> {
    ServerState(std::shared_ptr<ServerShared> s, asio::any_io_executor ex, std::size_t i)
        : shared(std::move(s)),
          limits(shared->limits),
          index(i),
          executor(ex),
          acceptor(ex),
          retryTimer(ex) {}

    std::size_t open() const { return lingering.size() + reading.size() + answering.size(); }
    std::size_t places() const { return shared->placesOf(index); }

    void giveUp(const GiveUpReason& reason, std::string_view peer) { shared->giveUp(reason, peer); }
    void answered(std::string_view address, const Exchange& exchange, const std::string& line) {
        shared->answered(address, exchange.outcome, line);
    }

    // What freePlace could do: free a place, not yet (every connection it could close is
    // still in its grace), or nothing (none is open).
    enum class Room { Freed, NotYet, None };

    void accept();
    void onAccepted(const std::error_code& ec, tcp::socket socket);
    void makeRoomThenAccept();
    void waitForRoom(SteadyClock::time_point until);
    void onAcceptFailed(const std::error_code& ec);
    // Frees one place by the rule of sim_server.h, or tells when it can (`graceEnd`).
    Room freePlace(const std::string& when, SteadyClock::time_point& graceEnd);
    void placeChanged();
    // Stops accepting and leaves its connections to end by their own bounds.
    void retire();
    void stop();

    std::string whenAllTaken() const {
        const std::size_t all = shared->places;
        if (all == 1) return "when the one place was taken";
        return "when all " + counted(all, "place") + " were taken";
    }

    std::shared_ptr<ServerShared> shared;
    const ServerLimits& limits;
    std::size_t index;  // among the server's loops
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    bool acceptWaiting = false;  // the next accept waits for a place
    unsigned waitTurn = 0;       // tells a stale wake-up from the one awaited
    bool stopped = false;
    bool retired = false;
    // Every connection that holds a place, in the order they give it up within each queue:
    // answered and waiting for the close, by answer; reading, by the last time heard from;
    // with an answer being sent, by answer.
    Queue lingering;
    Queue reading;
    Queue answering;
    // What this loop's connections read into: they run one at a time, and each takes what it
    // reads before the next read.
    std::array<char, 4096> readBuffer{};
};

}  // namespace detail

using detail::ServerShared;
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
                send(state_->shared->reject(400, "request cut short"));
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
                send(state_->shared->answer(parsed.request));
                return false;
            case ParseStatus::Bad:
                send(state_->shared->reject(parsed.errorStatus, parsed.reason));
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
    if (shared->places < limits.maxConnections) shared->followDescriptorLimit();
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
    if (stopped || retired) return;
    if (open() > places()) {
        const std::string when = whenAllTaken();
        SteadyClock::time_point graceEnd;
        while (open() > places()) {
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
    if (ec == asio::error::operation_aborted || retired) return;  // the acceptor was closed
    giveUp({"could not accept", ec.message()}, {});
    if (ec == asio::error::connection_aborted) {
        accept();  // the client went before its turn: the next one's
        return;
    }
    if (outOfDescriptors(ec)) {
        // The process's own limit may have changed: the places follow it. A full system
        // table passes, and lowers nothing.
        if (ec == asio::error::no_descriptors) shared->followDescriptorLimit();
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
    if (!acceptWaiting || stopped || retired) return;
    acceptWaiting = false;
    const unsigned turn = ++waitTurn;
    retryTimer.cancel();
    asio::post(acceptor.get_executor(), [self = shared_from_this(), turn] {
        if (turn == self->waitTurn) self->makeRoomThenAccept();
    });
}

// Follows the process's limit of open descriptors. When it leaves fewer than a few places for
// each loop, the loops past the first stop accepting: each gives back its listening socket,
// and the first loop takes every place.
void ServerShared::followDescriptorLimit() {
    std::unique_lock lock(mutex);
    if (!followingDescriptors || stopping) return;
    const std::uint64_t limit = softDescriptorLimit();
    if (limit == 0) return;
    std::size_t fit = placesWithin(limit, limits.maxConnections, descriptorsBesides);
    const std::size_t active = activeLoops;
    if (active > 1 && fit < active * kPlacesPerLoop) {
        descriptorsBesides -= std::min(descriptorsBesides, active - 1);
        activeLoops = 1;
        for (std::size_t i = 1; i < active; ++i)
            asio::post(loops[i]->executor, [loop = loops[i]] { loop->retire(); });
        fit = placesWithin(limit, limits.maxConnections, descriptorsBesides);
    }
    if (fit == places) return;
    places = fit;
    if (!logClosed) log(placesLine(fit, limits.maxConnections, limit));
}

void ServerShared::armSummary(std::optional<SteadyClock::time_point> due,
                              std::unique_lock<std::mutex>& lock) {
    if (!due || summaryArmed || logClosed || !summaryTimer) return;
    summaryArmed = true;
    lock.unlock();
    asio::post(summaryTimer->get_executor(), [self = shared_from_this(), at = *due] {
        if (self->stopping) return;
        self->summaryTimer->expires_at(at);
        self->summaryTimer->async_wait([self](const std::error_code& ec) {
            if (!ec) self->onSummaryDue();
        });
    });
}

void ServerShared::onSummaryDue() {
    std::unique_lock lock(mutex);
    summaryArmed = false;
    if (logClosed || stopping) return;
    armSummary(loadLog.flushDue(SteadyClock::now()), lock);
}

void ServerState::retire() {
    if (stopped || retired) return;
    retired = true;
    acceptWaiting = false;
    std::error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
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
    if (index == 0 && shared->summaryTimer) shared->summaryTimer->cancel();
    for (Queue* queue : {&lingering, &reading}) {
        while (Connection* c = front(*queue)) c->stop();
    }
    // Answers being sent keep their place until they are out or their time is up.
    for (auto it = answering.begin(); it != answering.end();) (*it++)->stop();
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

namespace {

// Opens, binds and makes a listening socket of `acceptor`. The server closes its connections
// first and keeps their TIME_WAIT. On Unix, reusing the address lets it start again on the
// same port at once, and a port that another socket listens on is still refused. On Windows
// the same option would let it take a port in use, so there the bind is exclusive instead
// (Windows lets a listener bind over its own connections' TIME_WAIT anyway). `sharePort`: the
// loops of one server each listen on the port (Linux's SO_REUSEPORT), and the system spreads
// the connections among them.
void listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool sharePort,
              std::error_code& error) {
    acceptor.open(endpoint.protocol(), error);
#ifdef _WIN32
    (void)sharePort;
    using ExclusiveAddress = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error) acceptor.set_option(ExclusiveAddress(true), error);
#else
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#if defined(__linux__) && defined(SO_REUSEPORT)
    using SharedPort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    if (!error && sharePort) acceptor.set_option(SharedPort(true), error);
#else
    (void)sharePort;
#endif
#endif
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
    }
}

// Whether another socket listens on `endpoint` already: a socket that shares its port would
// otherwise join that one's group, where it belongs to the same user.
std::error_code portTaken(asio::io_context& io, const tcp::endpoint& endpoint) {
    std::error_code error;
    if (endpoint.port() == 0) return error;
    tcp::acceptor probe(io);
    listenOn(probe, endpoint, false, error);
    return error;
}

}  // namespace

std::size_t defaultLoops() {
#if defined(__linux__) && defined(SO_REUSEPORT)
    // The cores this process may run on (taskset), else all the machine has.
    std::size_t cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
    return std::clamp<std::size_t>(cores, 1, kMaxLoops);
#else
    return 1;
#endif
}

SimServer::SimServer(asio::io_context& io, const tcp::endpoint& endpoint,
                     ControllerService& service, LogSink log, ServerLimits limits,
                     std::error_code& error)
    : shared_(std::make_shared<ServerShared>(
          service, log ? std::move(log) : [](const std::string&) {}, limits)) {
    error.clear();
    std::size_t loops = std::clamp<std::size_t>(shared_->limits.loops, 1, kMaxLoops);
#if !(defined(__linux__) && defined(SO_REUSEPORT))
    loops = 1;
#endif
    if (loops > 1) error = portTaken(io, endpoint);
    if (error) return;
    const auto executorFor = [&]() -> asio::any_io_executor {
        if (loops == 1) return io.get_executor();
        return asio::make_strand(io);
    };
    auto first = std::make_shared<ServerState>(shared_, executorFor(), 0);
    listenOn(first->acceptor, endpoint, loops > 1, error);
    if (error) return;
    shared_->loops.push_back(first);
    // The others listen on the port the first was given.
    const tcp::endpoint bound = first->acceptor.local_endpoint(error);
    if (error) return;
    for (std::size_t i = 1; i < loops; ++i) {
        auto loop = std::make_shared<ServerState>(shared_, executorFor(), i);
        std::error_code loopError;
        listenOn(loop->acceptor, bound, true, loopError);
        if (loopError) break;  // fewer loops, then
        shared_->loops.push_back(loop);
    }
    shared_->activeLoops = shared_->loops.size();
    shared_->summaryTimer = std::make_unique<asio::steady_timer>(first->executor);
    // The first handler to run, on the caller's thread since no other runs the io_context yet,
    // lets the loops' own threads start.
    if (shared_->loops.size() > 1) asio::post(io, [shared = shared_] { shared->releaseLoops(); });
    for (const auto& loop : shared_->loops) asio::post(loop->executor, [loop] { loop->accept(); });
    // The first loop runs on the caller's threads; the others on threads of their own. An
    // error that escapes a handler on one of those ends the io_context; failure() tells it.
    for (std::size_t i = 1; i < shared_->loops.size(); ++i) {
        threads_.emplace_back([&io, shared = shared_] {
            shared->awaitRelease();
            try {
                io.run();
            } catch (const std::exception& e) {
                std::lock_guard lock(shared->mutex);
                if (shared->failure.empty()) shared->failure = e.what();
                io.stop();
            } catch (...) {
                std::lock_guard lock(shared->mutex);
                if (shared->failure.empty()) shared->failure = "an unknown error";
                io.stop();
            }
        });
    }
}

SimServer::~SimServer() {
    stop();
    for (std::thread& t : threads_) t.join();
    // The loops hold what they share; handlers still to run hold their loop.
    std::lock_guard lock(shared_->mutex);
    shared_->loops.clear();
}

tcp::endpoint SimServer::localEndpoint() const {
    std::error_code ignored;
    if (shared_->loops.empty()) return {};
    return shared_->loops.front()->acceptor.local_endpoint(ignored);
}

DescriptorFit SimServer::fitPlacesToDescriptors(std::size_t besides) {
    ServerShared& s = *shared_;
    const DescriptorFit fit =
        controller_sim::fitPlacesToDescriptors(s.limits.maxConnections, besides);
    std::lock_guard lock(s.mutex);
    s.places = std::max<std::size_t>(1, fit.places);
    s.descriptorsBesides = besides;
    s.followingDescriptors = fit.limit != 0;
    return fit;
}

std::size_t SimServer::places() const { return shared_->places; }

std::size_t SimServer::loops() const { return shared_->activeLoops; }

std::string SimServer::failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failure;
}

void SimServer::stop() {
    ServerShared& s = *shared_;
    // Stopping needs the loops' threads to run their stop, also when the caller never ran the
    // io_context.
    s.releaseLoops();
    if (s.stopping.exchange(true)) return;
    if (s.loops.size() == 1) {
        s.loops.front()->stop();
    } else {
        // Each loop stops on its own strand; the other threads run them meanwhile. Bounded,
        // in case no thread runs the io_context any more.
        std::vector<std::future<void>> stopped;
        for (const auto& loop : s.loops) {
            auto done = std::make_shared<std::promise<void>>();
            stopped.push_back(done->get_future());
            asio::post(loop->executor, [loop, done] {
                loop->stop();
                done->set_value();
            });
        }
        for (auto& f : stopped) f.wait_for(std::chrono::seconds(5));
    }
    s.closeLog();
}

}  // namespace controller_sim
