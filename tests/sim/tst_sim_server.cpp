// The simulated controller over loopback: the server class on an ephemeral port, and the
// program itself as users start it.
#include "tools/controller-sim/sim_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/sim_process.h"
#include "tests/support/sim_support.h"
#include "tools/controller-sim/controller_service.h"
#include "tools/controller-sim/device_model.h"
#include "ui/unit1.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 3000;

// The few bare socket calls of the idle flood and the half close, one set per platform.
#ifdef _WIN32
using RawSocket = SOCKET;
const RawSocket kNoSocket = INVALID_SOCKET;
void closeRaw(RawSocket s) { ::closesocket(s); }
void shutdownSending(RawSocket s) { ::shutdown(s, SD_SEND); }
RawSocket openRaw() {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
int pollRaw(std::vector<pollfd>& polled, int ms) {
    return ::WSAPoll(polled.data(), ULONG(polled.size()), ms);
}
// Called only once poll has reported the socket, so it does not block.
bool readClosedOrFailed(RawSocket s) {
    char discard[256];
    const int n = ::recv(s, discard, sizeof discard, 0);
    return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}
#else
using RawSocket = int;
const RawSocket kNoSocket = -1;
void closeRaw(RawSocket s) { ::close(s); }
void shutdownSending(RawSocket s) { ::shutdown(s, SHUT_WR); }
RawSocket openRaw() {
    const RawSocket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    timeval limit{0, 500000};  // a connect that waits for a full backlog gives up
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return s;
}
int pollRaw(std::vector<pollfd>& polled, int ms) {
    return ::poll(polled.data(), polled.size(), ms);
}
bool readClosedOrFailed(RawSocket s) {
    char discard[256];
    const auto n = ::recv(s, discard, sizeof discard, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
#endif

QByteArray statusRequest(const QByteArray& command, const QByteArray& password = "pelix") {
    return "GET /current_state.xml?pw=" + password + "&" + command +
           " HTTP/1.0\r\nHost: 127.0.0.1\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n\r\n";
}

struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closedByServer = false;

    std::string value(std::string_view parent, std::string_view child) const {
        return TForm1::GetXmlValue(parent, child, body.toStdString());
    }
    qsizetype contentLength() const {
        static const QRegularExpression re("\r\nContent-Length: (\\d+)\r\n");
        const auto m = re.match(QString::fromLatin1(head + "\r\n"));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
};

// Sends `request` and reads until the server closes; the client never closes first, but
// may shut down its sending side after the request.
Answer exchange(quint16 port, const QByteArray& request, bool halfClose = false,
                int waitMs = kWaitMs) {
    Answer a;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(waitMs)) return a;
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
    const auto end = all.indexOf("\r\n\r\n");
    if (all.startsWith("HTTP/1.1 ") && end > 0) {
        a.status = all.mid(9, 3).toInt();
        a.head = all.left(end);
        a.body = all.mid(end + 4);
    }
    return a;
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
        thread = std::thread([this] { io.run(); });
    }
    ~RunningServer() {
        asio::post(io, [this] { server->stop(); });
        io.stop();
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
    std::mutex logMutex;
    QStringList lines;
};

// Holds `count` connections to 127.0.0.1:`port` that send nothing, and opens a new one as soon
// as the server drops one, on a thread of its own until stopped; at most 60 s and 200,000
// connections in all.
class IdleFlood {
public:
    IdleFlood(quint16 port, int count) : port_(port), fds_(std::size_t(count), kNoSocket) {
        thread_ = std::thread([this] { run(); });
    }
    ~IdleFlood() { stop(); }
    IdleFlood(const IdleFlood&) = delete;
    IdleFlood& operator=(const IdleFlood&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int opened() const { return opened_; }  // connections opened so far
    int holding() const { return holding_; }

private:
    RawSocket openOne() const {
        const RawSocket fd = openRaw();
        if (fd == kNoSocket) return kNoSocket;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            closeRaw(fd);
            return kNoSocket;
        }
        return fd;
    }

    void run() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::vector<pollfd> polled(fds_.size());
        while (!stopping_ && std::chrono::steady_clock::now() < deadline && opened_ < 200000) {
            int holding = 0;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] == kNoSocket && (fds_[i] = openOne()) != kNoSocket) ++opened_;
                // poll and WSAPoll both skip kNoSocket, a negative descriptor.
                polled[i] = {fds_[i], POLLIN, 0};
                holding += fds_[i] != kNoSocket;
            }
            holding_ = holding;
            if (pollRaw(polled, 20) <= 0) continue;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] == kNoSocket || polled[i].revents == 0) continue;
                if (readClosedOrFailed(fds_[i])) {
                    closeRaw(fds_[i]);  // dropped by the server: open another at once
                    fds_[i] = kNoSocket;
                }
            }
        }
        for (RawSocket& fd : fds_) {
            if (fd != kNoSocket) closeRaw(fd);
            fd = kNoSocket;
        }
        holding_ = 0;
    }

    quint16 port_;
    std::vector<RawSocket> fds_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> opened_{0};
    std::atomic<int> holding_{0};
    std::thread thread_;
};

bool connected(const QTcpSocket& s) { return s.state() == QAbstractSocket::ConnectedState; }

// Waits up to kWaitMs for the server to close `s`; true when it did, without an answer.
bool droppedUnanswered(QTcpSocket& s) {
    QDeadlineTimer deadline(kWaitMs);
    while (connected(s) && !deadline.hasExpired()) s.waitForReadyRead(50);
    return !connected(s) && s.readAll().isEmpty();
}

}  // namespace

class SimServerTest : public QObject {
    Q_OBJECT

private slots:
    void servesStatusAndClosesFirst_data();
    void servesStatusAndClosesFirst();
    void refusesWrongPassword();
    void opensStopsAndClosesOverTime();
    void switchesRelays();
    void answersBadRequestsAndGoesOn_data();
    void answersBadRequestsAndGoesOn();
    void dropsAStalledClientWithoutHoldingUpOthers();
    void servesOneRequestPerConnection();
    void dropsASilentClientSooner();
    void givesTheLongestIdlePlaceToANewClient();
    void idleConnectionsCannotStarveAClient();

    void programListensAnswersAndStopsWhenAsked();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();
    void programReportsAPortInUse();
};

void SimServerTest::servesStatusAndClosesFirst_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("HTTP/1.0, as the window sends it") << statusRequest({});
    QTest::newRow("HTTP/1.1") << QByteArray(
        "GET /current_state.xml?pw=pelix& HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTest::newRow("head sent with LF only")
        << QByteArray("GET /current_state.xml?pw=pelix& HTTP/1.0\n\n");
}

void SimServerTest::servesStatusAndClosesFirst() {
    QFETCH(QByteArray, request);
    RunningServer server;
    QVERIFY(server.started);
    const Answer a = exchange(server.port, request);
    QCOMPARE(a.status, 200);
    QVERIFY(a.closedByServer);
    QCOMPARE(a.contentLength(), a.body.size());
    QCOMPARE(a.value("Main", "StateName"), "Closed");
    QCOMPARE(a.value("DI1", "State"), "1");
    QVERIFY(a.body.endsWith("\r\n"));
}

void SimServerTest::refusesWrongPassword() {
    RunningServer server;
    const Answer a = exchange(server.port, statusRequest("MS=1", "wrong"));
    QCOMPARE(a.status, 200);
    QVERIFY(a.body.contains("<Message>"));
    QVERIFY(!a.body.contains("<DI1>"));
    QCOMPARE(exchange(server.port, statusRequest({})).value("Main", "StateName"), "Closed");
}

void SimServerTest::opensStopsAndClosesOverTime() {
    RunningServer server;
    QCOMPARE(exchange(server.port, statusRequest("MS=1")).value("Main", "StateName"), "Opening");
    QTRY_COMPARE_WITH_TIMEOUT(exchange(server.port, statusRequest({})).value("Main", "StateName"),
                              "Open", kWaitMs);
    const Answer open = exchange(server.port, statusRequest({}));
    QCOMPARE(open.value("DI2", "State"), "1");
    QCOMPARE(open.value("DI1", "State"), "0");
    QVERIFY(open.value("Main", "LastOpened") != "-");

    QCOMPARE(exchange(server.port, statusRequest("MS=0")).value("Main", "StateName"), "Closing");
    QCOMPARE(exchange(server.port, statusRequest("MS=2")).value("Main", "StateName"), "Stopped");
    QTest::qWait(1200);  // longer than the whole travel: a stopped opener stays put
    QCOMPARE(exchange(server.port, statusRequest({})).value("Main", "StateName"), "Stopped");
    QCOMPARE(exchange(server.port, statusRequest("MS=0")).value("Main", "StateName"), "Closing");
    QTRY_COMPARE_WITH_TIMEOUT(exchange(server.port, statusRequest({})).value("Main", "StateName"),
                              "Closed", kWaitMs);
}

void SimServerTest::switchesRelays() {
    RunningServer server;
    Answer a = exchange(server.port, statusRequest("R1=1"));
    QCOMPARE(a.value("Relay1", "State"), "1");
    QCOMPARE(a.value("Relay2", "State"), "0");
    a = exchange(server.port, statusRequest("R2=1"));
    QCOMPARE(a.value("Relay1", "State"), "1");
    QCOMPARE(a.value("Relay2", "State"), "1");
    a = exchange(server.port, statusRequest("R1=0"));
    QCOMPARE(a.value("Relay1", "State"), "0");
    QCOMPARE(a.value("Relay2", "State"), "1");
}

void SimServerTest::answersBadRequestsAndGoesOn_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("halfClose");  // the client closes its sending side after it
    QTest::addColumn<int>("status");

    QTest::newRow("garbage") << QByteArray("hello\r\n\r\n") << false << 400;
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\r\n\r\n", 11) << false
                            << 400;
    QTest::newRow("malformed header")
        << QByteArray("GET / HTTP/1.0\r\nno colon\r\n\r\n") << false << 400;
    QTest::newRow("head too large")
        << "GET / HTTP/1.0\r\nX-Pad: " + QByteArray(9000, 'a') + "\r\n\r\n"
        << false << 400;
    QTest::newRow("cut short by the client") << QByteArray("GET / HTTP/1.0\r\n") << true << 400;
    QTest::newRow("other path") << QByteArray("GET /index.html HTTP/1.0\r\n\r\n") << false << 404;
    QTest::newRow("other method") << QByteArray("DELETE /current_state.xml HTTP/1.0\r\n\r\n")
                                  << false << 405;
    QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\n\r\n") << false << 505;
}

void SimServerTest::answersBadRequestsAndGoesOn() {
    QFETCH(QByteArray, request);
    QFETCH(bool, halfClose);
    QFETCH(int, status);
    RunningServer server;

    const Answer a = exchange(server.port, request, halfClose);
    QCOMPARE(a.status, status);
    QVERIFY(a.closedByServer);
    QCOMPARE(a.contentLength(), a.body.size());

    const Answer next = exchange(server.port, statusRequest({}));
    QCOMPARE(next.status, 200);
    QVERIFY(next.body.contains("<DI1>"));
    const QStringList log = server.log();
    QCOMPARE(log.size(), 2);
    QVERIFY2(log.front().contains(QString::number(status)), qPrintable(log.front()));
}

void SimServerTest::dropsAStalledClientWithoutHoldingUpOthers() {
    RunningServer server;
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(stalled.waitForConnected(kWaitMs));
    stalled.write("GET /current_state.xml?pw=pelix& HTTP/1.0\r\nHost: 127.0.0.1\r\n");
    QVERIFY(stalled.waitForBytesWritten(kWaitMs));

    // While that head stays unfinished, others are served: their answers come before the
    // stalled client is dropped, which it is after the request time limit, unanswered.
    QCOMPARE(exchange(server.port, statusRequest({})).status, 200);
    QCOMPARE(exchange(server.port, statusRequest({})).status, 200);
    QDeadlineTimer deadline(2 * kWaitMs);
    while (stalled.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        stalled.waitForReadyRead(int(deadline.remainingTime()));
    }
    QVERIFY(stalled.state() != QAbstractSocket::ConnectedState);
    QVERIFY(stalled.readAll().isEmpty());
    const QStringList log = server.log();
    QCOMPARE(log.size(), 3);
    QVERIFY2(log[2].contains("dropped: request not complete within 2.0 s"), qPrintable(log[2]));
}

void SimServerTest::servesOneRequestPerConnection() {
    // A second request sent on the same connection is not served; the first is answered in
    // full although the client goes on sending.
    RunningServer server;
    const Answer a = exchange(
        server.port, statusRequest("R1=1") + statusRequest("R2=1") + QByteArray(4000, 'x'));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.contentLength(), a.body.size());
    QCOMPARE(a.value("Relay1", "State"), "1");
    QCOMPARE(exchange(server.port, statusRequest({})).value("Relay2", "State"), "0");
}

void SimServerTest::dropsASilentClientSooner() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.firstByteTimeout = 300ms;
    RunningServer server(limits);
    QTcpSocket silent;
    QTcpSocket sending;
    for (QTcpSocket* s : {&silent, &sending}) {
        s->connectToHost(QHostAddress::LocalHost, server.port);
        QVERIFY(s->waitForConnected(kWaitMs));
    }
    sending.write("GET /current_state.xml?pw=pelix& HTTP/1.0\r\n");
    QVERIFY(sending.waitForBytesWritten(kWaitMs));

    // The silent one goes after the first-byte limit; the one that has begun its request
    // keeps the request limit, and is dropped only then.
    QVERIFY(droppedUnanswered(silent));
    QVERIFY(connected(sending));
    QVERIFY(droppedUnanswered(sending));
    const QStringList log = server.log();
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[0].contains("dropped: nothing received within 0.3 s"), qPrintable(log[0]));
    QVERIFY2(log[1].contains("dropped: request not complete within 2.0 s"), qPrintable(log[1]));
}

// With every place taken, a new client takes the place of the connection that has heard
// nothing for longest: a byte received counts as being heard from.
void SimServerTest::givesTheLongestIdlePlaceToANewClient() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.maxConnections = 3;
    RunningServer server(limits);
    QTcpSocket first, second, third, fourth;
    for (QTcpSocket* s : {&first, &second, &third}) {
        s->connectToHost(QHostAddress::LocalHost, server.port);
        QVERIFY(s->waitForConnected(kWaitMs));
        QTest::qWait(50);
    }
    first.write("G");
    QVERIFY(first.waitForBytesWritten(kWaitMs));
    QTest::qWait(50);

    // Idle longest: second (accepted before third), then third, then first.
    QCOMPARE(exchange(server.port, statusRequest({})).status, 200);
    QVERIFY(droppedUnanswered(second));
    QVERIFY(connected(first) && connected(third));
    // The served client's place is free again once it has closed; the fourth fills it.
    QTest::qWait(100);
    fourth.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(fourth.waitForConnected(kWaitMs));
    QTest::qWait(50);
    QCOMPARE(exchange(server.port, statusRequest({})).status, 200);
    QVERIFY(droppedUnanswered(third));
    QVERIFY(connected(first) && connected(fourth));
    const QStringList log = server.log();
    QCOMPARE(log.filter("dropped: idle longest when all 3 places were taken").size(), 2);
}

// 64 connections that send nothing, each opened again as soon as the simulator drops it, hold
// every place all the time; a client that sends its request is still served every time.
void SimServerTest::idleConnectionsCannotStarveAClient() {
    controller_sim::ServerLimits limits;  // the program's own: 1 s, 5 s, 64 places
    RunningServer server(limits);
    QVERIFY(server.started);
    IdleFlood flood(server.port, int(limits.maxConnections));
    QTRY_COMPARE_WITH_TIMEOUT(flood.holding(), int(limits.maxConnections), kWaitMs);
    QTest::qWait(200);

    // 50 tries over more than five seconds, through several rounds of first-byte drops.
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer took;
        took.start();
        const Answer a = exchange(server.port, statusRequest({}), false, 2000);
        const qint64 ms = took.elapsed();
        QVERIFY2(a.status == 200 && a.body.contains("<DI1>"),
                 qPrintable(QStringLiteral("try %1: status %2").arg(i).arg(a.status)));
        QVERIFY2(ms < 2000, qPrintable(QStringLiteral("try %1: %2 ms").arg(i).arg(ms)));
        QTest::qWait(100);
    }
    const int opened = flood.opened();
    flood.stop();
    QVERIFY2(opened >= 64 + 50, qPrintable(QString::number(opened)));
    qInfo("idle connections opened during the attack: %d", opened);
}

// Stopped as its user stops it, with Ctrl+C (support::askSimulatorToStop).
void SimServerTest::programListensAnswersAndStopsWhenAsked() {
    QProcess sim;
    support::setUpSimulator(sim, LUMENO_SIM_BINARY,
                            {"--port", "0", "--password", "s3cr&t", "--travel", "0.3"});
    sim.start();
    QVERIFY(sim.waitForStarted(kWaitMs));
    QDeadlineTimer deadline(kWaitMs);
    while (!sim.canReadLine() && !deadline.hasExpired()) {
        sim.waitForReadyRead(int(deadline.remainingTime()));
    }
    const QByteArray first = sim.readLine();
    const quint16 port = support::listeningPort(first);
    QVERIFY2(port != 0, first.constData());

    QCOMPARE(exchange(port, statusRequest("MS=1", "s3cr%26t")).value("Main", "StateName"),
             "Opening");
    QTRY_COMPARE_WITH_TIMEOUT(
        exchange(port, statusRequest({}, "s3cr%26t")).value("Main", "StateName"), "Open", kWaitMs);
    QVERIFY(exchange(port, statusRequest({}, "s3cr")).body.contains("<Message>"));

    if (!support::askSimulatorToStop(sim)) {
        sim.kill();
        sim.waitForFinished(kWaitMs);
        QSKIP(
            "no Ctrl+C between Windows programs under Wine; tools/test-windows.sh stops the "
            "Windows simulator with one from Linux and checks its closing line");
    }
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    const QString out = QString::fromLatin1(sim.readAllStandardOutput());
    QVERIFY2(!out.contains("s3cr"), qPrintable(out));
    QVERIFY2(out.contains("GET /current_state.xml?pw=***&MS=1 -> 200 status, Opening"),
             qPrintable(out));
    QVERIFY2(out.contains("200 wrong password"), qPrintable(out));
    QVERIFY2(out.trimmed().endsWith(support::simulatorStopLine()), qPrintable(out));
}

void SimServerTest::programRefusesBadOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");  // what stdout or stderr holds

    QTest::newRow("help") << QStringList{"--help"} << 0 << "--travel SECONDS";
    QTest::newRow("port too large") << QStringList{"--port", "65536"} << 2 << "--port";
    QTest::newRow("port not a number") << QStringList{"--port=80a"} << 2 << "--port";
    QTest::newRow("travel zero") << QStringList{"--travel", "0"} << 2 << "--travel";
    QTest::newRow("travel not a number") << QStringList{"--travel", "nan"} << 2 << "--travel";
    QTest::newRow("listen not an address")
        << QStringList{"--listen", "example.invalid"} << 2 << "--listen";
    QTest::newRow("value missing") << QStringList{"--password"} << 2 << "needs a value";
    QTest::newRow("unknown option, its value not shown")
        << QStringList{"--pasword=hidden"} << 2 << "unknown option: --pasword";
}

void SimServerTest::programRefusesBadOptions() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QProcess sim;
    support::setUpSimulator(sim, LUMENO_SIM_BINARY, args);
    sim.start();
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitCode(), exitCode);
    const QString out =
        QString::fromLatin1(sim.readAllStandardOutput() + sim.readAllStandardError());
    QVERIFY2(out.contains(text), qPrintable(out));
    QVERIFY(!out.contains("hidden"));
    QVERIFY(!out.startsWith("listening on"));
}

void SimServerTest::programReportsAPortInUse() {
    RunningServer server;
    QProcess sim;
    support::setUpSimulator(sim, LUMENO_SIM_BINARY, {"--port", QString::number(server.port)});
    sim.start();
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitCode(), 1);
    QVERIFY(sim.readAllStandardError().contains("cannot listen on 127.0.0.1:"));
}

QTEST_GUILESS_MAIN(SimServerTest)
#include "tst_sim_server.moc"
