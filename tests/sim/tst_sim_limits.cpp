// The simulator's rules for floods of connections, without sockets: the log that summarises
// the connections given up on, and the places that fit a limit of open descriptors.
#include <QRegularExpression>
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
    void floodsFromManyAddressesKeepTheLogBounded_data();
    void floodsFromManyAddressesKeepTheLogBounded();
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

// Whole request lines come from one rate for every address: a burst of 20, then one a second.
// Past that they are counted for each address and outcome, and the counts written when their
// second is over. A new address, which has not asked fast, still has a line from the reserve
// kept for slow askers; a quiet spell gives the burst back.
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
    ask(40ms, "127.0.0.4", "200 status");  // another address, new: written whole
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

// A flood of 10,000 requests a second spread over many addresses, with a person asking every
// 1.5 s from an address of its own: the log writes a bounded number of lines each second
// whatever the number of addresses, the counts past the first few addresses are summed under
// "other addresses", every request is in a line or a count, and the person has a whole line
// for each request while the flood's addresses each ask faster than it (up to the addresses
// the log follows), from its first request on, once the flood's first round of addresses new
// to the log has passed.
void SimLimitsTest::floodsFromManyAddressesKeepTheLogBounded_data() {
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("personFromMs");  // the person's first request, from the flood's start
    QTest::addColumn<bool>("personHasItsLines");
    QTest::newRow("1 address") << 1 << 3000 << true;
    QTest::newRow("64 addresses") << 64 << 3000 << true;
    QTest::newRow("65 addresses") << 65 << 3000 << true;
    QTest::newRow("5,000 addresses") << 5000 << 3000 << true;
    // Each of the 5,000 has asked two or three times (every 0.5 s): known as fast already,
    // though an average of its pace would not yet tell it from a person.
    QTest::newRow("5,000 addresses, the person early") << 5000 << 1200 << true;
    // Each address then comes back only after more than the log follows have asked: each
    // looks new, as a person does; the bound still holds.
    QTest::newRow("more addresses than followed")
        << int(LoadLog::kFollowedAddresses) + 2000 << 3000 << false;
}

void SimLimitsTest::floodsFromManyAddressesKeepTheLogBounded() {
    QFETCH(int, addresses);
    QFETCH(int, personFromMs);
    QFETCH(bool, personHasItsLines);
    constexpr int kSeconds = 20;
    constexpr int kPerSecond = 10000;
    std::vector<int> linesInSecond(kSeconds + 2, 0);
    int second = 0;
    long long accounted = 0;  // requests in whole lines and in counts
    int personLines = 0;
    bool othersCounted = false;
    static const QRegularExpression countLine("^answered (\\d+) more requests? from (\\S+)");
    LoadLog log([&](const std::string& text) {
        ++linesInSecond[std::size_t(second)];
        const QString line = QString::fromStdString(text);
        if (const auto m = countLine.match(line); m.hasMatch()) {
            accounted += m.captured(1).toLongLong();
            othersCounted = othersCounted || m.captured(2) == "other";
        } else {
            ++accounted;
            personLines += line.startsWith("127.0.0.1:");
        }
    });
    const LoadLog::Clock::time_point t0{};
    const std::string line = "127.9.0.0:40000 GET /current_state.xml?pw=***& -> 200 status";
    std::vector<std::string> from(static_cast<std::size_t>(addresses));
    for (int i = 0; i < addresses; ++i)
        from[std::size_t(i)] = "127.9." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    long long asked = 0;
    int personAsked = 0;
    auto nextPerson = t0 + std::chrono::milliseconds(personFromMs);
    for (long long i = 0; i < kSeconds * kPerSecond; ++i) {
        const auto now = t0 + std::chrono::microseconds(i * 1000000 / kPerSecond);
        second = int(std::chrono::duration_cast<std::chrono::seconds>(now - t0).count());
        if (now >= nextPerson) {
            log.noteRequest(now, "127.0.0.1", "200 status", "127.0.0.1:50000 GET /x -> 200 status");
            ++personAsked;
            ++asked;
            nextPerson += 1500ms;
        }
        log.noteRequest(now, from[std::size_t(i % addresses)], "200 wrong password", line);
        ++asked;
        QVERIFY(log.followed() <= LoadLog::kFollowedAddresses);
    }
    second = kSeconds;
    log.flushAll();
    QCOMPARE(accounted, asked);
    // After the first second: the whole lines' rate and reserve, and the second's counts.
    const int bound =
        int(LoadLog::kRequestsPerSecond + LoadLog::kSlowPerSecond) + 1 + int(LoadLog::kCountLines);
    for (int s = 1; s < kSeconds; ++s) {
        QVERIFY2(
            linesInSecond[std::size_t(s)] <= bound,
            qPrintable(
                QStringLiteral("%1 lines in second %2").arg(linesInSecond[std::size_t(s)]).arg(s)));
    }
    QCOMPARE(othersCounted, addresses > int(LoadLog::kCountedAddresses));
    if (personHasItsLines) QCOMPARE(personLines, personAsked);
}

void SimLimitsTest::placesFitTheDescriptorLimit_data() {
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("places");
    // 64 places need 74 when the program holds 9 descriptors besides: one a place and one for
    // a newcomer before it takes the place of another.
    QTest::newRow("plenty") << quint64(20000) << 64 << 64;
    QTest::newRow("just enough") << quint64(74) << 64 << 64;
    QTest::newRow("one short") << quint64(73) << 64 << 63;
    QTest::newRow("ulimit -n 20") << quint64(20) << 64 << 10;
    QTest::newRow("one left over") << quint64(11) << 64 << 1;
    QTest::newRow("ulimit -n 10") << quint64(10) << 64 << 1;
    QTest::newRow("none") << quint64(0) << 64 << 1;
    // However few are wanted or allowed, one place is always held: a server of none would
    // serve nothing.
    QTest::newRow("none wanted, plenty") << quint64(20000) << 0 << 1;
    QTest::newRow("none wanted, none left") << quint64(5) << 0 << 1;
}

void SimLimitsTest::placesFitTheDescriptorLimit() {
    QFETCH(quint64, limit);
    QFETCH(int, wanted);
    QFETCH(int, places);
    QCOMPARE(controller_sim::placesWithin(limit, std::size_t(wanted), 9), std::size_t(places));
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
