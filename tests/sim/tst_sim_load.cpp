// The simulated controller under attack from loopback: floods of connections that send
// nothing, send one bad line and then hold their place, or stream a line that never ends; and
// the program itself under a low limit of open descriptors. A good client must be served in
// every try, and the log must not grow with the flood.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "tests/sim/server_fixture.h"
#include "tests/support/sim_process.h"

using namespace sim_fixture;

namespace {

constexpr int kTries = 50;

}  // namespace

class SimLoadTest : public QObject {
    Q_OBJECT

private slots:
    void idleConnectionsCannotStarveAClient();
    void answeredConnectionsCannotStarveAClient();
    void endlessLinesCannotStarveAClient();
    void logStaysBoundedUnderAnIdleFlood();
    void programFitsItsPlacesToALowDescriptorLimit();
};

// 64 connections that send nothing, each opened again as soon as the simulator drops it, hold
// every place all the time; a client that sends its request is still served every time.
void SimLoadTest::idleConnectionsCannotStarveAClient() {
    controller_sim::ServerLimits limits;  // the program's own: 1 s, 5 s, 64 places
    RunningServer server(limits);
    QVERIFY(server.started);
    Flood flood(server.port, int(limits.maxConnections));
    QTRY_COMPARE_WITH_TIMEOUT(flood.holding(), int(limits.maxConnections), kWaitMs);
    QTest::qWait(200);

    // 50 tries over more than five seconds, through several rounds of first-byte drops.
    const Tries tries = askRepeatedly(server.port, kTries);
    const int opened = flood.opened();
    flood.stop();
    QVERIFY2(tries.served == kTries, qPrintable(tries.failures.join("; ")));
    QVERIFY2(opened >= 64 + 50, qPrintable(QString::number(opened)));
    qInfo("idle connections opened during the attack: %d", opened);
}

// 128 connections that each send one bad line, get its 400 at once and then keep the
// connection open for 2 s (as long as the simulator waits for a client to close) before
// opening another: answered connections fill every place, and give them up to newcomers.
void SimLoadTest::answeredConnectionsCannotStarveAClient() {
    controller_sim::ServerLimits limits;  // 2 s of waiting for the client's close, 64 places
    RunningServer server(limits);
    QVERIFY(server.started);
    Flood flood(server.port, 128, {"x\r\n", 0, limits.lingerTimeout});
    QTRY_VERIFY_WITH_TIMEOUT(flood.opened() >= 128, kWaitMs);
    QTest::qWait(300);

    const Tries tries = askRepeatedly(server.port, kTries, 60);
    const int opened = flood.opened();
    flood.stop();
    QVERIFY2(tries.served == kTries, qPrintable(tries.failures.join("; ")));
    qInfo("answered connections opened during the attack: %d", opened);
}

// 16 connections that each stream 1 MiB with no line end, and open another once they have sent
// it or the simulator has reset them: each gets its 400 once its head passes the limit, and is
// read only a little further before it is closed.
void SimLoadTest::endlessLinesCannotStarveAClient() {
    controller_sim::ServerLimits limits;
    RunningServer server(limits);
    QVERIFY(server.started);
    Flood flood(server.port, 16, {{}, 1024 * 1024, 0ms});
    QTRY_VERIFY_WITH_TIMEOUT(flood.opened() >= 32, kWaitMs);

    const Tries tries = askRepeatedly(server.port, kTries, 60);
    const int opened = flood.opened();
    flood.stop();
    QVERIFY2(tries.served == kTries, qPrintable(tries.failures.join("; ")));
    // Each was closed for going on past its answer, none for want of a place: those being
    // drained never filled the places.
    QVERIFY(server.stop());
    const auto reasons = countReasons(server.log());
    const QString drained = "closed: went on sending 16384 bytes past its answer";
    QVERIFY2(reasons.keys() == QStringList{drained}, qPrintable(reasons.keys().join('\n')));
    QVERIFY(reasons.value(drained).connections >= 16);
    qInfo("streaming connections opened during the attack: %d", opened);
}

// 200 connections that send nothing, opened again as soon as they are dropped, for 3 s: the
// simulator drops or evicts thousands, and writes at most one line a second for each reason,
// whose counts add up to every connection it gave up on.
void SimLoadTest::logStaysBoundedUnderAnIdleFlood() {
    RunningServer server(controller_sim::ServerLimits{});
    QVERIFY(server.started);
    QElapsedTimer attack;
    attack.start();
    Flood flood(server.port, 200);
    QTest::qWait(3000);
    flood.stop();
    const qint64 attackMs = attack.elapsed();
    QTest::qWait(300);       // the simulator takes in the flood's last closes
    QVERIFY(server.stop());  // and writes the counts it still holds

    const QStringList log = server.log();
    const auto reasons = countReasons(log);
    const int opened = flood.opened();
    // The first line of a reason comes at once, then at most one a second, and one more
    // when the server stops.
    const int linesAllowed = int(std::ceil(double(attackMs) / 1000.0)) + 2;
    int connections = 0;
    for (auto r = reasons.begin(); r != reasons.end(); ++r) {
        QVERIFY2(r->lines <= linesAllowed, qPrintable(QStringLiteral("%1 lines for \"%2\" in %3 ms")
                                                          .arg(r->lines)
                                                          .arg(r.key())
                                                          .arg(attackMs)));
        connections += r->connections;
    }
    QVERIFY2(opened >= 1000, qPrintable(QString::number(opened)));
    QVERIFY2(connections <= opened && connections >= opened - flood.heldAtStop(),
             qPrintable(QStringLiteral("log counts %1 connections, %2 opened, %3 held at the end")
                            .arg(connections)
                            .arg(opened)
                            .arg(flood.heldAtStop())));
    qInfo("%d idle connections in %lld ms: %lld lines, %lld bytes of log", opened, qint64(attackMs),
          qint64(log.size()), qint64(log.join('\n').size()));
}

// Started with at most 40 descriptors, the program cannot hold 64 connections: it says how
// many places it holds, and 64 idle connections still cannot keep a client from being served.
void SimLoadTest::programFitsItsPlacesToALowDescriptorLimit() {
#ifdef _WIN32
    QSKIP("Windows has no limit of open descriptors to start the simulator under");
#else
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString output = folder.filePath("sim.log");
    QProcess sim;
    sim.setProgram(LUMENO_SIM_BINARY);
    sim.setArguments({"--port", "0", "--password", "pelix"});
    sim.setStandardOutputFile(output);  // a file: a full pipe would hold the simulator up
    sim.setChildProcessModifier([] {
        const rlimit low{40, 40};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    sim.start();
    QVERIFY(sim.waitForStarted(kWaitMs));
    QByteArray start;  // its first lines
    QStringList first;
    QFile out(output);
    QDeadlineTimer deadline(kWaitMs);
    while (first.size() < 2 && !deadline.hasExpired()) {
        QTest::qWait(20);
        if (out.open(QIODevice::ReadOnly)) {
            start = out.readAll();
            first = QString::fromLatin1(start).split('\n', Qt::SkipEmptyParts);
            out.close();
        }
    }
    QVERIFY2(first.size() >= 2, start.constData());
    const quint16 port = support::listeningPort(start);
    QVERIFY2(port != 0, start.constData());
    const auto places =
        QRegularExpression("^holding (\\d+) places, not 64: the limit of open descriptors is 40$")
            .match(first[1]);
    QVERIFY2(places.hasMatch(), qPrintable(first[1]));
    QVERIFY(places.captured(1).toInt() >= 8 && places.captured(1).toInt() < 40);

    {
        Flood flood(port, 64);
        QTRY_VERIFY_WITH_TIMEOUT(flood.opened() >= 64, kWaitMs);
        QTest::qWait(200);
        const Tries tries = askRepeatedly(port, kTries, 60);
        flood.stop();
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QString log = QString::fromLatin1(out.readAll());
        QVERIFY2(tries.served == kTries,
                 qPrintable(tries.failures.join("; ") + "\nthe simulator's last lines:\n" +
                            log.right(2000)));
        // Every connection found a descriptor: no accept failed.
        QVERIFY2(!log.contains("accept"), qPrintable(log.right(2000)));
    }
    sim.terminate();
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitCode(), 0);
#endif
}

QTEST_GUILESS_MAIN(SimLoadTest)
#include "tst_sim_load.moc"
