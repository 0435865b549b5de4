// The simulated controller over loopback: the server class on an ephemeral port, and the
// program itself as users start it.
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/server_fixture.h"
#include "tests/support/sim_process.h"

using namespace sim_fixture;

namespace {

quint16 localPort(RawSocket s) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// Polls `s` until the server closes it (or its sending side), for at most kWaitMs; what came.
QByteArray readUntilClosed(RawSocket s) {
    QByteArray got;
    std::vector<pollfd> polled{{s, POLLIN, 0}};
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        if (pollRaw(polled, 20) <= 0) continue;
        char buffer[4096];
        const int n = recvRaw(s, buffer, int(sizeof buffer));
        if (n <= 0 && !(n < 0 && wouldBlock())) break;
        if (n > 0) got.append(buffer, n);
    }
    return got;
}

// Sends bytes with no line end on `s` as fast as it takes them, reading what comes, until the
// connection fails (true) or `ms` have passed (false).
bool streamUntilReset(RawSocket s, int ms) {
    const QByteArray filler(64 * 1024, 'a');
    std::vector<pollfd> polled{{s, short(POLLIN | POLLOUT), 0}};
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (pollRaw(polled, 20) <= 0) continue;
        char buffer[4096];
        if ((polled[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
            recvRaw(s, buffer, int(sizeof buffer)) < 0 && !wouldBlock())
            return true;
        if ((polled[0].revents & POLLOUT) &&
            sendRaw(s, filler.constData(), int(filler.size())) < 0 && !wouldBlock())
            return true;
    }
    return false;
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
    void aDeadlineReArmedInTheSamePassDoesNotAct();
    void loopsServeOnceTheCallerRuns();
    void givesTheLongestIdlePlaceToANewClient();
    void bytesWaitingCountAsHeardBeforeAnEviction();
    void answeredConnectionsGiveUpTheirPlacesFirst();
    void aNewcomerNeverWaitsForAPlace();
    void stopsReadingAClientThatGoesOnSendingPastItsAnswer();
    void stopClosesConnectionsAndTheLoopEnds();

    void programListensAnswersAndStopsWhenAsked();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();
    void programReportsAPortInUse_data();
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
    // qWaitFor, not QTRY_*: from Qt 6.8 those macros narrow their time-out to int inside
    // themselves, which the warnings-as-errors build rejects.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return exchange(server.port, statusRequest({})).value("Main", "StateName") == "Open";
        },
        kWaitMs));
    const Answer open = exchange(server.port, statusRequest({}));
    QCOMPARE(open.value("DI2", "State"), "1");
    QCOMPARE(open.value("DI1", "State"), "0");
    QVERIFY(open.value("Main", "LastOpened") != "-");

    QCOMPARE(exchange(server.port, statusRequest("MS=0")).value("Main", "StateName"), "Closing");
    QCOMPARE(exchange(server.port, statusRequest("MS=2")).value("Main", "StateName"), "Stopped");
    QTest::qWait(1200);  // longer than the whole travel: a stopped opener stays put
    QCOMPARE(exchange(server.port, statusRequest({})).value("Main", "StateName"), "Stopped");
    QCOMPARE(exchange(server.port, statusRequest("MS=0")).value("Main", "StateName"), "Closing");
    QVERIFY(QTest::qWaitFor(
        [&] {
            return exchange(server.port, statusRequest({})).value("Main", "StateName") == "Closed";
        },
        kWaitMs));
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

// With several loops, nothing is served, and so nothing logged, before the caller's thread runs
// the io_context: the program writes its "listening on" line in between, which must come
// first. A request sent meanwhile is answered once the caller runs it.
void SimServerTest::loopsServeOnceTheCallerRuns() {
#if !defined(__linux__)
    QSKIP("several loops are made on Linux only");
#else
    controller_sim::DeviceModel device(RunningServer::settings(),
                                       [] { return std::chrono::system_clock::now(); });
    controller_sim::ControllerService service(device, "pelix");
    asio::io_context io;
    std::mutex mutex;
    QStringList lines;
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.loops = 4;
    std::error_code error;
    auto server = std::make_unique<controller_sim::SimServer>(
        io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), service,
        [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines << QString::fromStdString(line);
        },
        limits, error);
    QVERIFY(!error);
    const quint16 port = server->localEndpoint().port();
    const auto logged = [&] {
        std::lock_guard lock(mutex);
        return lines.size();
    };
    const QByteArray request = statusRequest({});
    const RawSocket client = connectRaw(port);
    QVERIFY(client != kNoSocket);
    QCOMPARE(sendRaw(client, request.constData(), int(request.size())), int(request.size()));
    // Time for a loop that ran early to take the request; only a fault can fail here.
    QTest::qWait(300);
    QCOMPARE(logged(), 0);
    std::atomic<bool> ran{false};
    std::thread caller([&] {
        io.run();
        ran = true;
    });
    const bool served = QTest::qWaitFor([&] { return logged() > 0; }, 10000);
    closeRaw(client);
    asio::post(io, [&] { server->stop(); });
    // The loop ends by itself once the server has stopped; io.stop() is the backstop.
    if (!QTest::qWaitFor([&] { return bool(ran); }, 5000)) io.stop();
    caller.join();
    server.reset();
    QVERIFY(served);
#endif
}

// A deadline whose wait completes in the same pass as the bytes that re-arm it does not act:
// the client whose first bytes arrive while its first-byte limit runs out keeps the whole
// request's limit, and is answered when its head ends.
void SimServerTest::aDeadlineReArmedInTheSamePassDoesNotAct() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.firstByteTimeout = 1000ms;
    limits.requestTimeout = 20s;
    RunningServer server(limits);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(late.waitForConnected(kWaitMs));
    // Accepts go in turn: once a later client is answered, `late` is accepted, its first-byte
    // deadline armed.
    QCOMPARE(exchange(server.port, statusRequest({})).status, 200);
    QDeadlineTimer pastTheDeadline(limits.firstByteTimeout + 200ms);
    const auto release = server.holdLoop();
    while (!pastTheDeadline.hasExpired()) QTest::qWait(int(pastTheDeadline.remainingTime()) + 1);
    late.write("GET /current_state.xml?pw=pelix& HTTP/1.0\r\n");
    QVERIFY(late.waitForBytesWritten(kWaitMs));
    release();  // the expired deadline and the bytes are taken in one pass, the bytes first

    // A later client's answer, then a hold: every handler of that pass has run.
    QCOMPARE(exchange(server.port, statusRequest({})).status, 200);
    server.holdLoop()();
    QVERIFY2(server.log().filter("dropped").isEmpty(), qPrintable(server.log().join('\n')));
    late.write("\r\n");
    QDeadlineTimer deadline(kWaitMs);
    QByteArray answer;
    while (connected(late) && !deadline.hasExpired()) {
        late.waitForReadyRead(50);
        answer += late.readAll();
    }
    answer += late.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK"), answer.left(200).constData());
}

// With every place taken, a new client takes the place of the connection that has heard
// nothing for longest: a byte received counts as being heard from.
void SimServerTest::givesTheLongestIdlePlaceToANewClient() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.maxConnections = 3;
    limits.firstByteTimeout = limits.requestTimeout = 10s;  // only newcomers end connections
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

    // Idle longest: second (accepted before third), then third, then first. The new client
    // sends its request only once it has its place, so that it is not answered on arrival.
    const auto lateRequest = [&] {
        return exchange(server.port, statusRequest({}), false, kWaitMs, {}, 50).status;
    };
    QCOMPARE(lateRequest(), 200);
    QVERIFY(droppedUnanswered(second));
    QVERIFY(connected(first) && connected(third));
    // The served client's place is free again once it has closed; the fourth fills it.
    QTest::qWait(100);
    fourth.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(fourth.waitForConnected(kWaitMs));
    QTest::qWait(50);
    QCOMPARE(lateRequest(), 200);
    QVERIFY(droppedUnanswered(third));
    QVERIFY(connected(first) && connected(fourth));
    QVERIFY(server.stop());  // the log's count of the second is written at the latest now
    const auto reasons = countReasons(server.log());
    QCOMPARE(reasons.value("dropped: idle longest when all 3 places were taken").connections, 2);
}

// Bytes that have arrived but not yet been read count as heard: with both places taken, the
// first reader's byte comes after the newcomer's connect and both wait while the server's
// thread is held, so the accept is taken first; the server reads the first reader before it
// chooses, and the second reader, heard from longest ago, gives up its place.
void SimServerTest::bytesWaitingCountAsHeardBeforeAnEviction() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.maxConnections = 2;
    limits.firstByteTimeout = limits.requestTimeout = 10s;  // only newcomers end connections
    RunningServer server(limits);
    QTcpSocket first, second, newcomer;
    for (QTcpSocket* s : {&first, &second}) {
        s->connectToHost(QHostAddress::LocalHost, server.port);
        QVERIFY(s->waitForConnected(kWaitMs));
        QTest::qWait(100);  // accepted, and past the newcomers' grace
    }
    const auto release = server.holdLoop();
    newcomer.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(newcomer.waitForConnected(kWaitMs));
    first.write("G");
    QVERIFY(first.waitForBytesWritten(kWaitMs));
    release();
    QVERIFY(droppedUnanswered(second));
    QVERIFY(connected(first));
    QVERIFY(server.stop());
    QCOMPARE(countReasons(server.log())
                 .value("dropped: idle longest when all 2 places were taken")
                 .connections,
             1);
}

// With every place taken, a connection that has had its answer and only waits for its client to
// close gives up its place before one still reading its request, and of two such connections
// the one answered first goes first.
void SimServerTest::answeredConnectionsGiveUpTheirPlacesFirst() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.maxConnections = 3;
    // Longer than the test: only a newcomer ends a wait, however slow the machine.
    limits.lingerTimeout = 10s;
    limits.firstByteTimeout = limits.requestTimeout = 10s;
    RunningServer server(limits);
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(idle.waitForConnected(kWaitMs));
    std::vector<RawSocket> answered;
    for (int i = 0; i < 2; ++i) {
        const RawSocket s = connectRaw(server.port);
        QVERIFY(s != kNoSocket);
        answered.push_back(s);
        const QByteArray request = statusRequest({});
        QCOMPARE(sendRaw(s, request.constData(), int(request.size())), int(request.size()));
        QVERIFY(readUntilClosed(s).startsWith("HTTP/1.1 200 OK"));  // and the server's FIN
    }
    QTest::qWait(150);  // the idle connection was heard from longest ago, yet keeps its place

    // The newcomer sends its request once it has its place: answered on arrival, it could be
    // done before it needs one.
    QCOMPARE(exchange(server.port, statusRequest({}), false, kWaitMs, {}, 50).status, 200);
    QVERIFY(connected(idle));
    const QStringList log = server.log();
    const QString first = QStringLiteral("127.0.0.1:%1 ").arg(localPort(answered[0]));
    QVERIFY2(log.filter(first + "closed: answered, waited longest for its close when all 3 "
                                "places were taken")
                     .size() == 1,
             qPrintable(log.join('\n')));
    for (const RawSocket s : answered) closeRaw(s);
}

// A newcomer does not wait for a place, however new the connection that holds it: with the
// one place held by a connection accepted a moment ago, a client is served at once.
void SimServerTest::aNewcomerNeverWaitsForAPlace() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.maxConnections = 1;
    limits.newcomerGrace = 5s;  // the idle one is not given up for a newcomer meanwhile
    RunningServer server(limits);
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(first.waitForConnected(kWaitMs));
    QTest::qWait(20);

    QElapsedTimer took;
    took.start();
    QCOMPARE(exchange(server.port, statusRequest({})).status, 200);
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    QVERIFY(connected(first));
}

// A client whose head passes the limit gets its 400, and when it goes on sending it is read
// only a little further: the server closes the connection long before its wait for the
// client's close would end.
void SimServerTest::stopsReadingAClientThatGoesOnSendingPastItsAnswer() {
    controller_sim::ServerLimits limits = RunningServer::testLimits();
    limits.lingerTimeout = 10s;
    RunningServer server(limits);
    const RawSocket s = connectRaw(server.port);
    QVERIFY(s != kNoSocket);
    QVERIFY2(streamUntilReset(s, 5000), "still read after 5 s");
    closeRaw(s);
    QVERIFY(QTest::qWaitFor([&] { return server.log().size() == 2; }, kWaitMs));
    const QStringList log = server.log();
    QVERIFY2(log[0].contains("400 Bad Request (request head too large)"), qPrintable(log[0]));
    QVERIFY2(log[1].contains("closed: went on sending 16384 bytes past its answer"),
             qPrintable(log[1]));
}

// Once stopped, the server closes the connections it holds, accepts no more, and leaves the
// io_context nothing to wait for: its run() returns without being told to.
void SimServerTest::stopClosesConnectionsAndTheLoopEnds() {
    RunningServer server;
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(idle.waitForConnected(kWaitMs));
    QTest::qWait(50);  // accepted
    QVERIFY(server.stop());
    QVERIFY(droppedUnanswered(idle));
    QVERIFY(server.runEndsWithin(2000));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(!late.waitForConnected(1000));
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
    QVERIFY(QTest::qWaitFor(
        [&] {
            return exchange(port, statusRequest({}, "s3cr%26t")).value("Main", "StateName") ==
                   "Open";
        },
        kWaitMs));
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

// A port that another socket listens on is refused, whether a server of one loop holds it or
// another simulator, whose loops share their port among themselves (on Linux) but with no
// other program.
void SimServerTest::programReportsAPortInUse_data() {
    QTest::addColumn<bool>("heldByAProgram");
    QTest::newRow("a server of this process") << false;
    QTest::newRow("another simulator") << true;
}

void SimServerTest::programReportsAPortInUse() {
    QFETCH(bool, heldByAProgram);
    std::optional<RunningServer> server;
    QProcess first;
    quint16 port = 0;
    if (heldByAProgram) {
        support::setUpSimulator(first, LUMENO_SIM_BINARY, {"--port", "0"});
        first.start();
        QVERIFY(first.waitForStarted(kWaitMs));
        QDeadlineTimer deadline(kWaitMs);
        while (!first.canReadLine() && !deadline.hasExpired())
            first.waitForReadyRead(int(deadline.remainingTime()));
        port = support::listeningPort(first.readLine());
    } else {
        server.emplace();
        port = server->port;
    }
    QVERIFY(port != 0);
    QProcess sim;
    support::setUpSimulator(sim, LUMENO_SIM_BINARY, {"--port", QString::number(port)});
    sim.start();
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitCode(), 1);
    QVERIFY(sim.readAllStandardError().contains("cannot listen on 127.0.0.1:"));
    if (heldByAProgram) {
        first.kill();
        first.waitForFinished(kWaitMs);
    }
}

QTEST_GUILESS_MAIN(SimServerTest)
#include "tst_sim_server.moc"
