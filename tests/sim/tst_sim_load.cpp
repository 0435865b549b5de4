// The simulated controller under attack from loopback: floods of connections that send
// nothing, send one bad line and then hold their place, send a byte now and then, stream a line
// that never ends, or ask for the status as fast as they can; and the program itself under low
// limits of open descriptors. A good client must be served in every try, and the log must stay
// within its bound however long the flood goes on.
//
// The largest floods hold up to 16,000 connections in this process, and the server a place for
// up to 1,024 of them: the test raises its own soft limit of open descriptors, within the hard
// limit, to 20,000. The floods of thousands come from 5,000 loopback addresses of their own
// (127.20.0.1 to 127.20.19.250, each connection bound to the next), which Linux has on loopback.
// A machine whose hard limit is lower (ulimit -Hn), or that lets no socket bind to those
// addresses, skips the rows that need them, saying what they need; under CI=true those rows
// fail instead. The server runs as the program does, with an event loop a core.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstddef>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "tests/sim/server_fixture.h"
#include "tests/support/sim_process.h"

using namespace sim_fixture;

namespace {

constexpr int kTries = 50;
// Requests of a person at the window during a request flood, 1.5 s apart.
constexpr int kPersonTries = 3;
constexpr quint64 kWantedDescriptors = 20000;
// The source addresses of the floods that come from many (127.20.0.1 and on).
constexpr int kFloodAddresses = 5000;
// Floods of at least this many connections come from kFloodAddresses addresses, on
// floodThreads() threads.
constexpr int kLargeFlood = 8000;
// The largest flood run under Wine (floodsCannotStarveAClient).
constexpr int kWineConnections = 128;
// What no attack may make the log grow by: 10 MB an hour.
constexpr double kLogBytesPerHour = 10e6;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How long a try of the good client may take during an attack: the sanitizers slow the
// server about threefold, more on a loaded 2-core machine.
constexpr int kTryWithinMs = kSanitized ? 6000 : 2000;
// Whether a SYN of the good client sent again fails a row. The sanitiser build accepts several
// times slower; on two cores shared with other builds its accepts can fall a second behind
// the floods' reconnects, and its SYNs are then counted but not judged: the normal build keeps
// the listen queues from filling.
constexpr bool kJudgesSynsSentAgain = !kSanitized;

// The soft limit of open descriptors, raised toward `wanted` within the hard limit; 0 where the
// system sets none.
quint64 raiseDescriptorLimit(quint64 wanted) {
#ifdef _WIN32
    (void)wanted;
    return 0;
#else
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;
    if (limits.rlim_cur != RLIM_INFINITY && limits.rlim_cur < wanted) {
        limits.rlim_cur = limits.rlim_max == RLIM_INFINITY
                              ? rlim_t(wanted)
                              : std::min<rlim_t>(rlim_t(wanted), limits.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limits);
        ::getrlimit(RLIMIT_NOFILE, &limits);
    }
    return limits.rlim_cur == RLIM_INFINITY ? 0 : quint64(limits.rlim_cur);
#endif
}

// Whether this process may bind a socket to the loopback address `address` (host order), as a
// flood from many addresses does: Linux has the whole of 127.0.0.0/8 on loopback.
bool canBindTo(quint32 address) {
    const RawSocket s = openRaw();
    if (s == kNoSocket) return false;
    const bool bound = bindRaw(s, address);
    closeRaw(s);
    return bound;
}

// What this machine lacks for a row that holds `descriptors` open and comes from `addresses`
// source addresses (0: from 127.0.0.1 only), given the soft limit `limit` (0 for none), or
// empty when it has all.
QString machineLacks(quint64 descriptors, int addresses, quint64 limit) {
    if (limit != 0 && limit < descriptors) {
        return QStringLiteral(
                   "needs %1 open descriptors, and this machine's hard limit allows "
                   "%2: raise it with ulimit -Hn")
            .arg(descriptors)
            .arg(limit);
    }
    if (addresses > 0 && !canBindTo(floodAddress(addresses - 1))) {
        return QStringLiteral(
                   "needs the loopback addresses 127.20.0.1 to %1, which this "
                   "machine does not let a socket bind to")
            .arg(QHostAddress(floodAddress(addresses - 1)).toString());
    }
    return {};
}

// A row this machine cannot run is skipped, saying why; under CI=true it fails instead, so
// that a CI run cannot pass without these rows.
#define SKIP_UNLESS_THE_MACHINE_ALLOWS(descriptors, addresses, limit)                         \
    do {                                                                                      \
        const QString lack = machineLacks((descriptors), (addresses), (limit));               \
        if (!lack.isEmpty()) {                                                                \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                          \
                QFAIL(qPrintable(lack + QStringLiteral(" (CI=true: the row may not skip)"))); \
            QSKIP(qPrintable(lack));                                                          \
        }                                                                                     \
    } while (false)

// As many threads for a large flood as the server has loops, at least 2: enough to fill one
// loop's core, and no more than the machine's cores can run beside the server.
int floodThreads() { return std::max(2, int(controller_sim::defaultLoops())); }

// The server as the program runs it: an event loop a core.
controller_sim::ServerLimits programLimits() {
    controller_sim::ServerLimits limits;
    limits.loops = controller_sim::defaultLoops();
    return limits;
}

qint64 logBytes(const QStringList& log) {
    qint64 bytes = 0;
    for (const QString& line : log) bytes += line.size() + 10;  // the time stamp and line end
    return bytes;
}

// The log's growth over `ms`, as megabytes an hour.
double megabytesAnHour(qint64 bytes, qint64 ms) {
    return double(bytes) / 1e6 * 3600.0 * 1000.0 / double(std::max<qint64>(ms, 1));
}

}  // namespace

enum class Attack { Idle, AnsweredHolding, SlowSender, HalfRequest };
Q_DECLARE_METATYPE(Attack)

namespace {

FloodScript scriptFor(Attack attack) {
    switch (attack) {
        case Attack::Idle:
            return {};
        case Attack::AnsweredHolding:
            // One bad line, its 400 at once, then the connection held for 2 s, as long as the
            // simulator waits for a client's close, before another is opened.
            return {"x\r\n", 0, 2000ms};
        case Attack::SlowSender:
            return {{}, 0, 0ms, 900ms};
        case Attack::HalfRequest:
            // The request line and a header, then nothing: dropped once the whole head is
            // due, or evicted.
            return {"GET /current_state.xml?pw=pelix& HTTP/1.0\r\nHost: 127.0.0.1\r\n"};
    }
    return {};
}

}  // namespace

class SimLoadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void floodsCannotStarveAClient_data();
    void floodsCannotStarveAClient();
    void aStormOfEverythingCannotStarveAClient();
    void endlessLinesCannotStarveAClient();
    void requestFloodsKeepTheLogBounded_data();
    void requestFloodsKeepTheLogBounded();
    void logSummarisesAnIdleFlood();
    void programServesUnderALowDescriptorLimit_data();
    void programServesUnderALowDescriptorLimit();

private:
    quint64 descriptors_ = 0;  // the soft limit this process has, 0 for none
};

void SimLoadTest::initTestCase() { descriptors_ = raiseDescriptorLimit(kWantedDescriptors); }

// Floods that hold every place all the time, each connection opened again as soon as the
// simulator drops it: a client that sends its request is still served every time, within 2 s,
// and the log grows by less than 10 MB an hour.
void SimLoadTest::floodsCannotStarveAClient_data() {
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("places");
    QTest::newRow("64 idle, 64 places") << Attack::Idle << 64 << 64;
    QTest::newRow("128 answered and holding on, 64 places") << Attack::AnsweredHolding << 128 << 64;
    QTest::newRow("2,000 idle") << Attack::Idle << 2000 << 1024;
    QTest::newRow("4,000 idle") << Attack::Idle << 4000 << 1024;
    QTest::newRow("8,000 idle") << Attack::Idle << 8000 << 1024;
    QTest::newRow("2,000 sending a byte every 0.9 s") << Attack::SlowSender << 2000 << 1024;
    QTest::newRow("16,000 idle") << Attack::Idle << 16000 << 1024;
    QTest::newRow("8,000 half-requests") << Attack::HalfRequest << 8000 << 1024;
}

void SimLoadTest::floodsCannotStarveAClient() {
    QFETCH(Attack, attack);
    QFETCH(int, connections);
    QFETCH(int, places);
    // Wine passes every socket operation through its server process, which cannot keep
    // thousands of connections going at once: there the test would measure Wine. The same
    // server code meets these rows in the Linux builds.
    if (support::runsUnderWine() && connections > kWineConnections) {
        QSKIP(qPrintable(
            QStringLiteral("more than %1 connections at once under Wine").arg(kWineConnections)));
    }
    SKIP_UNLESS_THE_MACHINE_ALLOWS(quint64(connections + places + 256),
                                   connections >= kLargeFlood ? kFloodAddresses : 0, descriptors_);
    controller_sim::ServerLimits limits = programLimits();  // its bounds: 1 s, 5 s, 2 s
    limits.maxConnections = std::size_t(places);
    RunningServer server(limits);
    QVERIFY(server.started);
    QElapsedTimer attackTime;
    attackTime.start();
    // The largest floods come from many addresses on several threads, as from several
    // attackers' cores: more connects a second than one thread of the server could accept.
    Floods flood;
    FloodScript script = scriptFor(attack);
    const bool large = connections >= kLargeFlood;
    if (large) script.addresses = kFloodAddresses;
    flood.add(server.port, connections, script, large ? floodThreads() : 1);
    // qWaitFor, not QTRY_*: from Qt 6.8 those macros narrow their time-out to int inside
    // themselves, which the warnings-as-errors build rejects.
    QVERIFY(QTest::qWaitFor([&] { return flood.opened() >= connections; }, 10000));
    QTest::qWait(300);

    // 50 tries over some seconds: rounds of first-byte drops and of places changing hands.
    const Tries tries = askRepeatedly(server.port, kTries, 40, kTryWithinMs);
    const int opened = flood.opened();
    const int holding = flood.holding();
    const qint64 attackMs = attackTime.elapsed();
    flood.stop();
    QVERIFY2(tries.served == kTries, qPrintable(tries.failures.join("; ")));
    const QStringList log = server.log();
    const double rate = megabytesAnHour(logBytes(log), attackMs);
    qInfo(
        "%d connections held, %d opened in %lld ms; answers: %s, %d SYN sent again; log %lld "
        "lines, %.2f MB an hour",
        holding, opened, attackMs, qPrintable(tries.waits()), tries.synRetransmits,
        qint64(log.size()), rate);
    // The accepts keep ahead of the flood: no SYN of the good client was dropped for a full
    // listen queue (which would show as a second's wait for its retransmission).
    if (kJudgesSynsSentAgain) QCOMPARE(tries.synRetransmits, 0);
    QVERIFY2(rate * 1e6 < kLogBytesPerHour, qPrintable(log.mid(0, 40).join('\n')));
}

// Everything at once, each flood holding its connections all the time: idle connections,
// half-requests, slow senders, lines that never end, and requests with a wrong password from
// thousands of addresses. The good client is served every time, none of its SYNs dropped, and
// the log keeps its bound.
void SimLoadTest::aStormOfEverythingCannotStarveAClient() {
    if (support::runsUnderWine()) {
        QSKIP(qPrintable(
            QStringLiteral("more than %1 connections at once under Wine").arg(kWineConnections)));
    }
    SKIP_UNLESS_THE_MACHINE_ALLOWS(quint64(9100 + 1024 + 256), kFloodAddresses, descriptors_);
    RunningServer server(programLimits());
    QVERIFY(server.started);
    QElapsedTimer attackTime;
    attackTime.start();
    FloodScript fromMany{statusRequest({}, "wrong"), 0, 0ms};
    fromMany.addresses = kFloodAddresses;
    Floods floods;
    for (Attack attack : {Attack::Idle, Attack::HalfRequest}) {
        FloodScript script = scriptFor(attack);
        script.addresses = kFloodAddresses;
        floods.add(server.port, 4000, script, 2);
    }
    floods.add(server.port, 1000, scriptFor(Attack::SlowSender));
    floods.add(server.port, 16, FloodScript{{}, 1024 * 1024, 0ms});
    floods.add(server.port, 64, fromMany);
    QVERIFY(QTest::qWaitFor([&] { return floods.opened() >= 9000; }, 10000));
    QTest::qWait(300);

    const Tries tries = askRepeatedly(server.port, kTries, 40, kTryWithinMs);
    const int connections = floods.opened();
    const qint64 attackMs = attackTime.elapsed();
    floods.stop();
    QVERIFY2(tries.served == kTries, qPrintable(tries.failures.join("; ")));
    const QStringList log = server.log();
    const double rate = megabytesAnHour(logBytes(log), attackMs);
    qInfo("%d opened in %lld ms; answers: %s, %d SYN sent again; log %lld lines, %.2f MB an hour",
          connections, attackMs, qPrintable(tries.waits()), tries.synRetransmits,
          qint64(log.size()), rate);
    if (kJudgesSynsSentAgain) QCOMPARE(tries.synRetransmits, 0);
    QVERIFY2(rate * 1e6 < kLogBytesPerHour, qPrintable(log.mid(0, 40).join('\n')));
}

// 16 connections that each stream 1 MiB with no line end, and open another once they have sent
// it or the simulator has reset them: each gets its 400 once its head passes the limit, and is
// read only a little further before it is closed.
void SimLoadTest::endlessLinesCannotStarveAClient() {
    controller_sim::ServerLimits limits;
    RunningServer server(limits);
    QVERIFY(server.started);
    Flood flood(server.port, 16, {{}, 1024 * 1024, 0ms});
    QVERIFY(QTest::qWaitFor([&] { return flood.opened() >= 32; }, kWaitMs));

    const Tries tries = askRepeatedly(server.port, kTries, 60, kTryWithinMs);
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

// Requests as fast as 16 connections can send them, each connection opened again once it is
// answered: the log keeps to its bound, and a person at the window, asking every 1.5 s from
// another address, still has a line for each of its requests.
void SimLoadTest::requestFloodsKeepTheLogBounded_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("addresses");  // 0: all from 127.0.0.1
    QTest::newRow("wrong password") << statusRequest({}, "wrong") << "200 wrong password" << 0;
    QTest::newRow("right password") << statusRequest({}) << "200 status" << 0;
    QTest::newRow("9 KB request line")
        << QByteArray("GET /" + QByteArray(9 * 1024, 'a') + " HTTP/1.0\r\n\r\n")
        << "400 Bad Request (request head too large)" << 0;
    QByteArray headers = "GET /current_state.xml?pw=pelix HTTP/1.0\r\n";
    while (headers.size() < 100 * 1024) headers += "X-Filler: " + QByteArray(90, 'b') + "\r\n";
    QTest::newRow("100 KB of headers")
        << headers << "400 Bad Request (request head too large)" << 0;
    QTest::newRow("5,000 addresses, wrong password")
        << statusRequest({}, "wrong") << "200 wrong password" << kFloodAddresses;
    QTest::newRow("5,000 addresses, right password")
        << statusRequest({}) << "200 status" << kFloodAddresses;
}

void SimLoadTest::requestFloodsKeepTheLogBounded() {
    QFETCH(QByteArray, request);
    QFETCH(QString, outcome);
    QFETCH(int, addresses);
    if (addresses > 0 && support::runsUnderWine())
        QSKIP("Wine's sockets cannot keep up a flood from thousands of addresses");
    SKIP_UNLESS_THE_MACHINE_ALLOWS(1024, addresses, descriptors_);
    RunningServer server(programLimits());
    QVERIFY(server.started);
    QElapsedTimer attackTime;
    attackTime.start();
    FloodScript script{request, 0, 0ms};
    script.addresses = addresses;
    // Each address asks twice in a row, as a client that asks again at once: by its gaps a
    // fast asker, however slowly this machine serves the flood. A flood whose every address
    // asks only as often as a person cannot be told from persons (docs/simulator.md); the
    // rule for a flood spread evenly is shown on the log's own clock in tst_sim_limits.
    script.inARow = 2;
    Flood flood(server.port, 16, script);
    QTest::qWait(2000);
    const int opened = flood.opened();
    const qint64 floodMs = attackTime.elapsed();
    if (addresses > 0) {
        // Until each of the flood's addresses has asked once, each is new to the log, as the
        // person is, and new addresses share the reserve; then the reserve fills again.
        QVERIFY2(QTest::qWaitFor([&] { return flood.opened() >= addresses * script.inARow + 16; },
                                 40000),
                 qPrintable(QStringLiteral("%1 connections in 40 s").arg(flood.opened())));
        QTest::qWait(600);
    }

    // A person at the window, from an address of its own, asking every 1.5 s.
    const QHostAddress other("127.0.0.2");
    for (int i = 0; i < kPersonTries; ++i) {
        if (i > 0) QTest::qWait(1500);
        const Answer a = exchange(server.port, statusRequest("R1=1"), false, kWaitMs, other);
        QVERIFY2(a.status == 200, qPrintable(a.error));
    }
    const qint64 attackMs = attackTime.elapsed();
    flood.stop();
    const QStringList log = server.log();
    const double rate = megabytesAnHour(logBytes(log), attackMs);
    qInfo(
        "%d requests in %lld ms (%.0f a second over the first %lld ms): log %lld lines, "
        "%.2f MB an hour",
        flood.opened(), attackMs, double(opened) * 1000.0 / double(floodMs), floodMs,
        qint64(log.size()), rate);
    // Far more than the whole lines written at the start of a burst, so that the counts bound
    // the log; Wine's sockets manage about half of the native figure on a loaded machine.
    QVERIFY2(opened >= (support::runsUnderWine() ? 100 : 200), qPrintable(QString::number(opened)));
    QVERIFY2(rate * 1e6 < kLogBytesPerHour, qPrintable(log.mid(0, 40).join('\n')));
    QCOMPARE(
        log.filter(QRegularExpression("^127\\.0\\.0\\.2:\\d+ GET .*R1=1 -> 200 status")).size(),
        kPersonTries);
    const QString counted = (addresses > 0 ? "more requests from other addresses: "
                                           : "more requests from 127.0.0.1: ") +
                            outcome;
    QVERIFY2(!log.filter(counted).isEmpty(), qPrintable(log.mid(0, 40).join('\n')));
}

// 200 connections that send nothing, opened again as soon as they are dropped, for 3 s against
// 64 places: the simulator drops or evicts thousands, and writes at most one line a second for
// each reason, whose counts add up to every connection it gave up on.
void SimLoadTest::logSummarisesAnIdleFlood() {
    controller_sim::ServerLimits limits;
    limits.maxConnections = 64;
    RunningServer server(limits);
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
    // Enough that the per-second summaries are what bounds the log: thousands natively, and
    // under Wine, whose sockets are slower, at least some hundreds.
    QVERIFY2(opened >= (support::runsUnderWine() ? 500 : 1000),
             qPrintable(QString::number(opened)));
    QVERIFY2(connections <= opened && connections >= opened - flood.heldAtStop(),
             qPrintable(QStringLiteral("log counts %1 connections, %2 opened, %3 held at the end")
                            .arg(connections)
                            .arg(opened)
                            .arg(flood.heldAtStop())));
    qInfo("%d idle connections in %lld ms: %lld lines, %lld bytes of log", opened, qint64(attackMs),
          qint64(log.size()), logBytes(log));
}

// The program under a limit of 20 or 10 open descriptors, set when it starts or lowered while
// it runs (which needs the right to change another process's limit, as its owner has): it
// holds the places that fit, says so, and a good client is served every time against 64 idle
// connections and then against 128 that are answered and hold on.
void SimLoadTest::programServesUnderALowDescriptorLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<int>("minPlaces");
    QTest::newRow("20 at start") << 20 << true << 7;
    QTest::newRow("10 at start") << 10 << true << 1;
    QTest::newRow("20 while it runs") << 20 << false << 7;
    QTest::newRow("10 while it runs") << 10 << false << 1;
}

void SimLoadTest::programServesUnderALowDescriptorLimit() {
#ifdef _WIN32
    QSKIP("Windows has no limit of open descriptors to start the simulator under");
#else
    if (kSanitized) {
        // UBSan's check of an object's type opens a pipe to test that the memory it reads is
        // there; under a limit of 10 or 20 that pipe fails and every check reports a fault.
        QSKIP(
            "the sanitizers need descriptors of their own, which these limits take away; "
            "the GCC build runs these rows");
    }
    QFETCH(int, limit);
    QFETCH(bool, atStart);
    QFETCH(int, minPlaces);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString output = folder.filePath("sim.log");
    QProcess sim;
    sim.setProgram(LUMENO_SIM_BINARY);
    sim.setArguments({"--port", "0", "--password", "pelix"});
    sim.setStandardInputFile(QProcess::nullDevice());
    sim.setStandardOutputFile(output);  // a file: a full pipe would hold the simulator up
    sim.setStandardErrorFile(folder.filePath("sim.err"));
    // The simulator starts with the standard streams only, as from a shell: descriptors this
    // test was handed without close-on-exec would otherwise take the few it may have.
    sim.setChildProcessModifier([limit, atStart] {
        for (int fd = 3; fd < 1024; ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags != -1 && (flags & FD_CLOEXEC) == 0) ::close(fd);
        }
        if (atStart) {
            const rlimit low{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_NOFILE, &low);
        }
    });
    sim.start();
    QVERIFY(sim.waitForStarted(kWaitMs));
    QFile out(output);
    QFile err(folder.filePath("sim.err"));
    const auto readLog = [&] {
        QString text;
        if (out.open(QIODevice::ReadOnly)) {
            text = QString::fromLatin1(out.readAll());
            out.close();
        }
        return text;
    };
    const auto errors = [&] {
        QString text;
        if (err.open(QIODevice::ReadOnly)) {
            text = QString::fromLatin1(err.readAll()).left(3000);
            err.close();
        }
        return text;
    };
    QString start;
    QDeadlineTimer deadline(kWaitMs);
    while (start.count('\n') < (atStart ? 2 : 1) && !deadline.hasExpired()) {
        QTest::qWait(20);
        start = readLog();
    }
    const quint16 port = support::listeningPort(start.toLatin1());
    QVERIFY2(port != 0, qPrintable(start + errors()));
    // "holding 1 place, not 1024: ..." or "holding 10 places, not 1024: ...": the places that
    // the limit leaves besides the 9 or so descriptors the program holds for itself.
    const QRegularExpression holding(
        QStringLiteral("(?:^|\\d )holding (\\d+) (places?), not 1024: the limit of open "
                       "descriptors is %1$")
            .arg(limit),
        QRegularExpression::MultilineOption);
    const auto checkPlaces = [&](const QString& text) {
        const auto m = holding.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text.left(3000)));
        const int held = m.captured(1).toInt();
        QCOMPARE(m.captured(2), held == 1 ? QStringLiteral("place") : QStringLiteral("places"));
        QVERIFY2(held >= minPlaces && held <= limit - 9, qPrintable(m.captured(0)));
    };
    if (atStart) {
        checkPlaces(start.split('\n').value(1));
        if (QTest::currentTestFailed()) return;
    } else {
        const rlimit low{rlim_t(limit), rlim_t(limit)};
        QVERIFY2(::prlimit(pid_t(sim.processId()), RLIMIT_NOFILE, &low, nullptr) == 0,
                 "cannot lower the simulator's limit of open descriptors");
    }

    for (const Attack attack : {Attack::Idle, Attack::AnsweredHolding}) {
        Flood flood(port, attack == Attack::Idle ? 64 : 128, scriptFor(attack));
        QVERIFY(QTest::qWaitFor([&] { return flood.opened() >= 64; }, kWaitMs));
        QTest::qWait(200);
        QElapsedTimer took;
        took.start();
        const Tries tries = askRepeatedly(port, kTries, 40, kTryWithinMs);
        qInfo("%s: %d served in %lld ms, %s", attack == Attack::Idle ? "idle" : "answered",
              tries.served, took.elapsed(), qPrintable(tries.waits()));
        flood.stop();
        QVERIFY2(tries.served == kTries,
                 qPrintable(errors() + tries.failures.mid(0, 3).join("; ") +
                            "\nthe simulator's last lines:\n" + readLog().right(2000) + errors()));
    }
    // Lowered while it runs, it follows the limit at its first accept that fails.
    if (!atStart) checkPlaces(readLog());
    sim.terminate();
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY2(readLog().trimmed().endsWith("stopped (SIGTERM)"), qPrintable(readLog().right(500)));
#endif
}

QTEST_GUILESS_MAIN(SimLoadTest)
#include "tst_sim_load.moc"
