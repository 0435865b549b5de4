// What the simulator's server tests share: a server on an ephemeral loopback port, one
// client's exchange, and floods of hostile connections made with bare sockets, one set of
// socket calls per platform. Every connection goes to 127.0.0.1; every loop is bounded.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/xml_value.h"
#include "sim/controller_service.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"
#include "tests/support/sim_support.h"

namespace sim_fixture {

using namespace std::chrono_literals;

inline constexpr int kWaitMs = 3000;

#ifdef _WIN32
using RawSocket = SOCKET;
inline const RawSocket kNoSocket = INVALID_SOCKET;
inline void closeRaw(RawSocket s) { ::closesocket(s); }
inline void shutdownSending(RawSocket s) { ::shutdown(s, SD_SEND); }
inline RawSocket openRaw() {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
inline void setNonBlocking(RawSocket s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}
inline int pollRaw(std::vector<pollfd>& polled, int ms) {
    return ::WSAPoll(polled.data(), ULONG(polled.size()), ms);
}
inline bool wouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
inline int sendRaw(RawSocket s, const char* data, int size) { return ::send(s, data, size, 0); }
inline int recvRaw(RawSocket s, char* data, int size) { return ::recv(s, data, size, 0); }
#else
using RawSocket = int;
inline const RawSocket kNoSocket = -1;
inline void closeRaw(RawSocket s) { ::close(s); }
inline void shutdownSending(RawSocket s) { ::shutdown(s, SHUT_WR); }
inline RawSocket openRaw() {
    const RawSocket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    timeval limit{0, 500000};  // a connect that waits for a full backlog gives up
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return s;
}
inline void setNonBlocking(RawSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
inline int pollRaw(std::vector<pollfd>& polled, int ms) {
    return ::poll(polled.data(), polled.size(), ms);
}
inline bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
// MSG_NOSIGNAL: a connection the server has reset fails the call instead of raising SIGPIPE.
inline int sendRaw(RawSocket s, const char* data, int size) {
    return int(::send(s, data, std::size_t(size), MSG_NOSIGNAL));
}
inline int recvRaw(RawSocket s, char* data, int size) {
    return int(::recv(s, data, std::size_t(size), 0));
}
#endif

// Binds `fd` to the loopback address `from` (host order), any port; false when it cannot.
inline bool bindRaw(RawSocket fd, quint32 from) {
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(from);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0;
}

// The `i`th of the flood's own loopback addresses: 127.20.0.1, 127.20.0.2, ... 127.20.0.250,
// 127.20.1.1, ...
inline quint32 floodAddress(int i) {
    return (quint32(127) << 24) | (quint32(20) << 16) | (quint32(i / 250) << 8) |
           quint32(i % 250 + 1);
}

// A client socket on `from` (0: the system's choice, 127.0.0.1) connected to 127.0.0.1:port,
// non-blocking from then on.
inline RawSocket connectRaw(quint16 port, quint32 from = 0) {
    const RawSocket fd = openRaw();
    if (fd == kNoSocket) return kNoSocket;
    if (from != 0 && !bindRaw(fd, from)) {
        closeRaw(fd);
        return kNoSocket;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        closeRaw(fd);
        return kNoSocket;
    }
    setNonBlocking(fd);
    return fd;
}

inline QByteArray statusRequest(const QByteArray& command, const QByteArray& password = "pelix") {
    return "GET /current_state.xml?pw=" + password + "&" + command +
           " HTTP/1.0\r\nHost: 127.0.0.1\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n\r\n";
}

struct Answer {
    int status = 0;
    int synRetransmits = 0;  // of the client's connect (Linux; 0 elsewhere)
    QByteArray head;
    QByteArray body;
    bool closedByServer = false;
    QString error;  // what the client's socket reported, when it failed

    std::string value(std::string_view parent, std::string_view child) const {
        return net::xmlValue(parent, child, body.toStdString());
    }
    qsizetype contentLength() const {
        static const QRegularExpression re("\r\nContent-Length: (\\d+)\r\n");
        const auto m = re.match(QString::fromLatin1(head + "\r\n"));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
};

// The segments `s` has sent again so far: right after the connect, its SYN's (Linux; 0
// elsewhere). A SYN is sent again only when the first was dropped, as when the server's listen
// queue is full, and then a second later.
inline int retransmits(RawSocket s) {
#if defined(__linux__) && defined(TCP_INFO)
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        return int(info.tcpi_total_retrans);
#else
    (void)s;
#endif
    return 0;
}

// Sends `request` and reads until the server closes; the client never closes first, but
// may shut down its sending side after the request. `from` is the client's own address, a
// loopback one; the request goes `sendAfterMs` after the connect.
inline Answer exchange(quint16 port, const QByteArray& request, bool halfClose = false,
                       int waitMs = kWaitMs, const QHostAddress& from = {}, int sendAfterMs = 0) {
    Answer a;
    QTcpSocket socket;
    if (!from.isNull() && !socket.bind(from)) {
        a.error = socket.errorString();
        return a;
    }
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(waitMs)) {
        a.error = socket.errorString();
        return a;
    }
    a.synRetransmits = retransmits(RawSocket(socket.socketDescriptor()));
    if (sendAfterMs > 0) QTest::qWait(sendAfterMs);
    socket.write(request);
    socket.waitForBytesWritten(waitMs);
    if (halfClose) shutdownSending(RawSocket(socket.socketDescriptor()));
    QByteArray all;
    QDeadlineTimer deadline(waitMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(deadline.remainingTime()));
        all += socket.readAll();
    }
    all += socket.readAll();
    a.closedByServer = socket.state() != QAbstractSocket::ConnectedState;
    if (socket.error() != QAbstractSocket::RemoteHostClosedError &&
        socket.error() != QAbstractSocket::UnknownSocketError)
        a.error = socket.errorString();
    const auto end = all.indexOf("\r\n\r\n");
    if (all.startsWith("HTTP/1.1 ") && end > 0) {
        a.status = all.mid(9, 3).toInt();
        a.head = all.left(end);
        a.body = all.mid(end + 4);
    }
    return a;
}

// A good client asks for the status `tries` times, `pause` apart; each try must get the whole
// status document within `withinMs`. Returns how many did, and what went wrong in the others.
struct Tries {
    int served = 0;
    int synRetransmits = 0;  // in all the tries' connects
    QStringList failures;
    qint64 slowestMs = 0;  // the longest wait for an answer
    qint64 medianMs = 0;

    // "slowest 35 ms, median 2 ms"
    QString waits() const {
        return QStringLiteral("slowest %1 ms, median %2 ms").arg(slowestMs).arg(medianMs);
    }
};
inline Tries askRepeatedly(quint16 port, int tries, int pause = 100, int withinMs = 2000) {
    Tries result;
    std::vector<qint64> waits;
    for (int i = 0; i < tries; ++i) {
        QElapsedTimer took;
        took.start();
        const Answer a = exchange(port, statusRequest({}), false, withinMs);
        const qint64 ms = took.elapsed();
        waits.push_back(ms);
        result.synRetransmits += a.synRetransmits;
        if (a.status == 200 && a.body.contains("<DI1>") && ms < withinMs) {
            ++result.served;
        } else {
            result.failures << QStringLiteral("try %1: status %2 after %3 ms %4")
                                   .arg(i)
                                   .arg(a.status)
                                   .arg(ms)
                                   .arg(a.error);
        }
        QTest::qWait(pause);
    }
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        result.slowestMs = waits.back();
        result.medianMs = waits[waits.size() / 2];
    }
    return result;
}

// A server on an ephemeral loopback port, run on a thread of its own.
class RunningServer {
public:
    explicit RunningServer(controller_sim::ServerLimits limits = testLimits())
        : device(settings(), [] { return std::chrono::system_clock::now(); }),
          service(device, "pelix") {
        std::error_code error;
        server.emplace(
            io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), service,
            [this](const std::string& line) { remember(line); }, limits, error);
        started = !error;
        port = server->localEndpoint().port();
        thread = std::thread([this] {
            io.run();
            runEnded = true;
        });
    }
    ~RunningServer() {
        stop();
        // The loop ends by itself once the server has stopped; io.stop() is the backstop.
        if (!runEndsWithin(3000)) io.stop();
        thread.join();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    static controller_sim::ServerLimits testLimits() {
        controller_sim::ServerLimits l;
        l.requestTimeout = 2000ms;
        l.lingerTimeout = 500ms;
        return l;
    }
    static controller_sim::DeviceSettings settings() {
        controller_sim::DeviceSettings s;
        s.travel = 1000ms;  // long enough to stop a movement between two requests
        return s;
    }

    // Stops the server on its own thread, as the program does when asked to stop; true once
    // it has, false when that took longer than 10 s (the server is then stopped later).
    bool stop() {
        if (stopped) return true;
        stopped = true;
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        asio::post(io, [this, done] {
            server->stop();
            done->set_value();
        });
        return finished.wait_for(10s) == std::future_status::ready;
    }

    // Holds the server's thread until the returned function is called, so that what comes
    // meanwhile (deadlines that pass, bytes that arrive) is taken in one pass once it goes on.
    // Everything the server had to do before this call is done when it returns; the hold ends
    // by itself after 10 s.
    std::function<void()> holdLoop() {
        auto release = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::promise<void>>();
        asio::post(io, [released = release->get_future().share(), held] {
            held->set_value();
            released.wait_for(10s);
        });
        held->get_future().wait_for(10s);
        return [release] { release->set_value(); };
    }

    // True once the io_context's run() has returned, waiting up to `ms` for it.
    bool runEndsWithin(int ms) const {
        QDeadlineTimer deadline(ms);
        while (!runEnded && !deadline.hasExpired()) std::this_thread::sleep_for(10ms);
        return runEnded;
    }

    QStringList log() {
        std::lock_guard lock(logMutex);
        return lines;
    }

    bool started = false;
    quint16 port = 0;

private:
    void remember(const std::string& line) {
        std::lock_guard lock(logMutex);
        lines << QString::fromStdString(line);
    }

    controller_sim::DeviceModel device;
    controller_sim::ControllerService service;
    asio::io_context io;
    std::optional<controller_sim::SimServer> server;
    std::thread thread;
    bool stopped = false;
    std::atomic<bool> runEnded{false};
    std::mutex logMutex;
    QStringList lines;
};

// What each connection of a flood does.
struct FloodScript {
    QByteArray opening;      // sent right after the connect
    qsizetype streamed = 0;  // then this many bytes with no line end, as fast as taken, even
                             // after the server has closed its side
    std::chrono::milliseconds hold{0};  // 0: open another as soon as the server has closed
                                        // this one and all is sent; else keep it this long
                                        // after the connect, whatever the server does
    std::chrono::milliseconds drip{0};  // when set, one byte with no line end this often
                                        // after the opening, for as long as it is open
    int addresses = 0;  // 0: from 127.0.0.1; else each connection from the next of this many
                        // of floodAddress(), in turn
    int inARow = 1;     // connections opened from each of those addresses before the next
};

// Holds `count` connections to 127.0.0.1:`port` that follow `script`, each opened again as
// soon as it ends, on a thread of its own until stopped; at most 60 s and 2,000,000
// connections in all.
class Flood {
public:
    Flood(quint16 port, int count, FloodScript script = {})
        : port_(port), script_(std::move(script)), slots_(std::size_t(count)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() { stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int opened() const { return opened_; }    // connections opened so far
    int holding() const { return holding_; }  // connections open now
    int heldAtStop() const { return heldAtStop_; }

private:
    using Clock = std::chrono::steady_clock;

    struct Slot {
        RawSocket fd = kNoSocket;
        Clock::time_point openedAt;
        Clock::time_point nextDrip;
        qsizetype toStream = 0;
        bool serverClosed = false;  // its FIN has come
    };

    void open(Slot& s) {
        quint32 from = 0;
        if (script_.addresses > 0) {
            const int inARow = std::max(1, script_.inARow);
            from = floodAddress(nextAddress_ / inARow);
            nextAddress_ = (nextAddress_ + 1) % (script_.addresses * inARow);
        }
        s.fd = connectRaw(port_, from);
        if (s.fd == kNoSocket) return;
        ++opened_;
        s.openedAt = Clock::now();
        s.nextDrip = s.openedAt + script_.drip;
        s.toStream = script_.streamed;
        s.serverClosed = false;
        if (!script_.opening.isEmpty() &&
            sendRaw(s.fd, script_.opening.constData(), int(script_.opening.size())) < 0)
            close(s);
    }
    static void close(Slot& s) {
        closeRaw(s.fd);
        s.fd = kNoSocket;
    }

    // Reads and discards what has come; false when the connection has failed, or has been
    // closed by the server and the script does not hold it.
    bool readSome(Slot& s) {
        char discard[4096];
        for (int i = 0; i < 16; ++i) {
            const int n = recvRaw(s.fd, discard, int(sizeof discard));
            if (n > 0) continue;
            if (n < 0) return wouldBlock();
            // Closed by the server: held on when the script holds it or has more to send.
            s.serverClosed = true;
            return script_.hold > 0ms || s.toStream > 0;
        }
        return true;
    }

    bool streamSome(Slot& s) {
        static const QByteArray filler(64 * 1024, 'a');
        const int n = sendRaw(s.fd, filler.constData(), int(std::min(s.toStream, filler.size())));
        if (n < 0) return wouldBlock();
        s.toStream -= n;
        return true;
    }

    void run() {
        const auto deadline = Clock::now() + 60s;
        std::vector<pollfd> polled(slots_.size());
        while (!stopping_ && Clock::now() < deadline && opened_ < 2000000) {
            int holding = 0;
            const auto now = Clock::now();
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& s = slots_[i];
                if (s.fd != kNoSocket && script_.hold > 0ms && now - s.openedAt >= script_.hold)
                    close(s);
                if (s.fd == kNoSocket) open(s);
                if (s.fd != kNoSocket && script_.drip > 0ms && !s.serverClosed &&
                    now >= s.nextDrip) {
                    s.nextDrip = now + script_.drip;
                    if (sendRaw(s.fd, "a", 1) < 0 && !wouldBlock()) close(s);
                }
                short events = s.serverClosed ? short(0) : short(POLLIN);
                if (s.toStream > 0) events = short(events | POLLOUT);
                // poll and WSAPoll both skip kNoSocket, a negative descriptor.
                polled[i] = {events != 0 ? s.fd : kNoSocket, events, 0};
                holding += s.fd != kNoSocket;
            }
            holding_ = holding;
            if (pollRaw(polled, 20) <= 0) continue;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& s = slots_[i];
                const short got = polled[i].revents;
                if (s.fd == kNoSocket || got == 0) continue;
                bool alive = true;
                if (got & (POLLIN | POLLHUP | POLLERR)) alive = readSome(s);
                if (alive && (got & POLLOUT) && s.toStream > 0) alive = streamSome(s);
                if (s.serverClosed && s.toStream == 0 && script_.hold == 0ms) alive = false;
                if (!alive) close(s);  // ended by the server: open another at once
            }
        }
        int held = 0;
        for (Slot& s : slots_) {
            if (s.fd == kNoSocket) continue;
            ++held;
            close(s);
        }
        heldAtStop_ = held;
        holding_ = 0;
    }

    quint16 port_;
    FloodScript script_;
    std::vector<Slot> slots_;
    int nextAddress_ = 0;  // of script_.addresses times inARow, for the next connection
    std::atomic<bool> stopping_{false};
    std::atomic<int> opened_{0};
    std::atomic<int> holding_{0};
    std::atomic<int> heldAtStop_{0};
    std::thread thread_;
};

// Several floods at once, each on its own thread, as attackers on several cores.
class Floods {
public:
    // `count` connections that follow `script`, shared among `threads` floods.
    void add(quint16 port, int count, const FloodScript& script, int threads = 1) {
        for (int i = 0; i < threads; ++i) {
            const int share = count / threads + (i < count % threads ? 1 : 0);
            if (share > 0) floods_.push_back(std::make_unique<Flood>(port, share, script));
        }
    }
    void stop() {
        for (auto& f : floods_) f->stop();
    }
    int opened() const { return sum(&Flood::opened); }
    int holding() const { return sum(&Flood::holding); }
    int heldAtStop() const { return sum(&Flood::heldAtStop); }

private:
    int sum(int (Flood::*count)() const) const {
        int all = 0;
        for (const auto& f : floods_) all += ((*f).*count)();
        return all;
    }
    std::vector<std::unique_ptr<Flood>> floods_;
};

// How many connections each reason of the log stands for: a line about one connection
// ("127.0.0.1:40000 dropped: nothing received within 1.0 s") counts one, a summary
// ("dropped 312 more connections: nothing received within 1.0 s") its number. The lines of
// requests answered ("127.0.0.1:40002 400 Bad Request (...)") are left out.
struct ReasonCount {
    int lines = 0;
    int connections = 0;
};
inline QMap<QString, ReasonCount> countReasons(const QStringList& log) {
    static const QRegularExpression summary(
        "^(dropped|closed|could not accept) (\\d+) more connections?: (.+)$");
    static const QRegularExpression single("^(?:\\S+ )?(dropped|closed|could not accept): (.+)$");
    QMap<QString, ReasonCount> reasons;
    for (const QString& line : log) {
        if (const auto m = summary.match(line); m.hasMatch()) {
            ReasonCount& r = reasons[m.captured(1) + ": " + m.captured(3)];
            ++r.lines;
            r.connections += m.captured(2).toInt();
        } else if (const auto s = single.match(line); s.hasMatch()) {
            ReasonCount& r = reasons[s.captured(1) + ": " + s.captured(2)];
            ++r.lines;
            ++r.connections;
        }
    }
    return reasons;
}

inline bool connected(const QTcpSocket& s) { return s.state() == QAbstractSocket::ConnectedState; }

// Waits up to kWaitMs for the server to close `s`; true when it did, without an answer.
inline bool droppedUnanswered(QTcpSocket& s) {
    QDeadlineTimer deadline(kWaitMs);
    while (connected(s) && !deadline.hasExpired()) s.waitForReadyRead(50);
    return !connected(s) && s.readAll().isEmpty();
}

}  // namespace sim_fixture
