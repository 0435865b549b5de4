// The simulator's rules for floods of connections, without sockets: the log that summarises
// the connections given up on, and the places that fit a limit of open descriptors.
#include <QtTest>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "sim/descriptor_limit.h"
#include "sim/load_log.h"

using namespace std::chrono_literals;
using controller_sim::LoadLog;

class SimLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void logWritesOneLineASecondForEachReason();
    void requestLinesAreSummarisedPastTheirRate();
    void placesFitTheDescriptorLimit_data();
    void placesFitTheDescriptorLimit();
    void raisesTheSoftLimitForItsPlaces();
};

// A reason that has been quiet gets its line at once, with the peer; the connections that
// follow within its second are counted, and the count is written when the second is over,
// starting the next; a second with nothing to count ends it, and the count still held is
// written when the server stops. Each reason keeps its own time.
void SimLimitsTest::logWritesOneLineASecondForEachReason() {
    std::vector<std::string> lines;
    LoadLog log([&](const std::string& line) { lines.push_back(line); });
    const controller_sim::GiveUpReason idle{"dropped", "nothing received within 1.0 s"};
    const controller_sim::GiveUpReason drained{"closed", "went on sending past its answer"};
    const LoadLog::Clock::time_point t0{};
    const auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };

    QCOMPARE(log.note(at(0ms), idle, "127.0.0.1:1"), at(1000ms));
    log.note(at(200ms), idle, "127.0.0.1:2");
    log.note(at(500ms), idle, "127.0.0.1:3");
    QCOMPARE(log.note(at(600ms), drained, "127.0.0.1:4"), at(1000ms));
    QCOMPARE(log.flushDue(at(999ms)), at(1000ms));
    QCOMPARE(lines,
             (std::vector<std::string>{"127.0.0.1:1 dropped: nothing received within 1.0 s",
                                       "127.0.0.1:4 closed: went on sending past its answer"}));

    lines.clear();
    QCOMPARE(log.flushDue(at(1000ms)), at(1600ms));  // the first second of "dropped" is over
    log.note(at(1500ms), idle, "127.0.0.1:5");
    QCOMPARE(log.flushDue(at(1600ms)), at(2000ms));  // "closed" had nothing more: forgotten
    QCOMPARE(log.flushDue(at(2000ms)), at(3000ms));
    QCOMPARE(log.flushDue(at(3000ms)), std::nullopt);  // a quiet second: "dropped" forgotten
    QCOMPARE(lines, (std::vector<std::string>{
                        "dropped 2 more connections: nothing received within 1.0 s",
                        "dropped 1 more connection: nothing received within 1.0 s"}));

    lines.clear();
    log.note(at(3100ms), idle, "127.0.0.1:6");
    log.note(at(3200ms), idle, "127.0.0.1:7");
    log.note(at(3300ms), drained, {});
    log.flushAll();
    QCOMPARE(log.flushDue(at(9000ms)), std::nullopt);
    QCOMPARE(lines, (std::vector<std::string>{
                        "127.0.0.1:6 dropped: nothing received within 1.0 s",
                        "closed: went on sending past its answer",
                        "dropped 1 more connection: nothing received within 1.0 s"}));
}

// Each address writes its requests' lines whole for a burst of 20, then one a second; past that
// they are counted for each outcome, and each count is written when its second is over. Another
// address has its own rate, and a quiet spell gives the burst back.
void SimLimitsTest::requestLinesAreSummarisedPastTheirRate() {
    std::vector<std::string> lines;
    LoadLog log([&](const std::string& line) { lines.push_back(line); });
    const LoadLog::Clock::time_point t0{};
    const auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
    const auto ask = [&](std::chrono::milliseconds ms, const char* address, const char* outcome) {
        return log.noteRequest(at(ms), address, outcome,
                               std::string(address) + ":1 GET /x -> " + outcome);
    };

    for (int i = 0; i < 20; ++i) QCOMPARE(ask(0ms, "127.0.0.3", "200 status"), std::nullopt);
    QCOMPARE(lines.size(), std::size_t(20));
    QCOMPARE(ask(10ms, "127.0.0.3", "200 status"), at(1010ms));  // counted
    ask(20ms, "127.0.0.3", "200 status");
    ask(30ms, "127.0.0.3", "404 Not Found");
    ask(40ms, "127.0.0.4", "200 status");  // another address: written whole
    QCOMPARE(lines.size(), std::size_t(21));
    QCOMPARE(lines.back(), "127.0.0.4:1 GET /x -> 200 status");

    lines.clear();
    ask(1000ms, "127.0.0.3", "200 status");  // a line a second comes back
    ask(1005ms, "127.0.0.3", "200 status");
    log.flushDue(at(1030ms));
    QCOMPARE(lines,
             (std::vector<std::string>{"127.0.0.3:1 GET /x -> 200 status",
                                       "answered 3 more requests from 127.0.0.3: 200 status",
                                       "answered 1 more request from 127.0.0.3: 404 Not Found"}));

    // After 20 quiet seconds the whole burst is back.
    lines.clear();
    QCOMPARE(log.flushDue(at(3000ms)), std::nullopt);
    for (int i = 0; i < 20; ++i) ask(22000ms, "127.0.0.3", "200 status");
    QCOMPARE(lines.size(), std::size_t(20));
    ask(22000ms, "127.0.0.3", "200 status");
    log.flushAll();
    QCOMPARE(lines.back(), "answered 1 more request from 127.0.0.3: 200 status");
}

void SimLimitsTest::placesFitTheDescriptorLimit_data() {
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<int>("places");
    // 64 places need 74 when the program holds 9 descriptors besides: one a place and one for
    // a newcomer before it takes the place of another.
    QTest::newRow("plenty") << quint64(20000) << 64;
    QTest::newRow("just enough") << quint64(74) << 64;
    QTest::newRow("one short") << quint64(73) << 63;
    QTest::newRow("ulimit -n 20") << quint64(20) << 10;
    QTest::newRow("one left over") << quint64(11) << 1;
    QTest::newRow("ulimit -n 10") << quint64(10) << 1;
    QTest::newRow("none") << quint64(0) << 1;
}

void SimLimitsTest::placesFitTheDescriptorLimit() {
    QFETCH(quint64, limit);
    QFETCH(int, places);
    QCOMPARE(controller_sim::descriptorsFor(64, 9), 74u);
    QCOMPARE(controller_sim::placesWithin(limit, 64, 9), std::size_t(places));
}

// Started with a soft limit below what its places need and a hard limit above it, the
// simulator raises the soft limit as far as it needs, no further, and holds every place.
void SimLimitsTest::raisesTheSoftLimitForItsPlaces() {
#ifdef _WIN32
    QSKIP("Windows has no limit of open descriptors");
#else
    rlimit before{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 200)
        QSKIP("the hard limit here is below what the test raises to");
    rlimit low = before;
    low.rlim_cur = 40;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    const controller_sim::DescriptorFit fit = controller_sim::fitPlacesToDescriptors(64, 9);
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    ::setrlimit(RLIMIT_NOFILE, &before);
    QCOMPARE(fit.places, std::size_t(64));
    QCOMPARE(fit.limit, 74u);
    QCOMPARE(after.rlim_cur, rlim_t(74));
    QCOMPARE(after.rlim_max, before.rlim_max);
#endif
}

QTEST_GUILESS_MAIN(SimLimitsTest)
#include "tst_sim_limits.moc"
