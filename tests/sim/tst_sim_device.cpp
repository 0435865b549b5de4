// The simulated device on a clock that the test steps by hand, and the documents it is
// shown in.
#include <QtTest>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "net/xml_value.h"
#include "sim/device_model.h"
#include "sim/status_document.h"
#include "tests/support/sim_support.h"

using namespace std::chrono_literals;
using controller_sim::CommandEffect;
using controller_sim::DeviceModel;
using controller_sim::OpenerState;
using support::ManualClock;

// Checks how a simulated opener, its relays and its inputs behave as time passes, then checks the
// XML text written from a snapshot. The device tests build their own ManualClock and DeviceModel,
// send key and value pairs through apply() and read the outcome through snapshot(), so nothing
// waits in real time and no state passes from one test to the next. The clock is declared before
// the device that reads it and so outlives it. Tables in the _data() slots feed the tests of the
// same name, and the two enums are declared as metatypes to serve as columns there.
Q_DECLARE_METATYPE(controller_sim::OpenerState)
Q_DECLARE_METATYPE(controller_sim::CommandEffect)

namespace {

// With 4000 ms for the full way, 1000 ms of movement is a position of 0.25, which the expected
// values below rely on.
constexpr auto kTravel = 4000ms;

// Fields not set here keep their defaults. The seed is the same on every run, so a failure in the
// drifting inputs can be repeated.
controller_sim::DeviceSettings settings(std::uint32_t seed = 7) {
    controller_sim::DeviceSettings s;
    s.travel = kTravel;
    s.seed = seed;
    return s;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() ahead of them
// all. A slot named with _data is not a test but fills the table for its namesake.
class SimDevice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void startsClosed();
    void opensAndClosesOverTravelTime();
    void stopHoldsPositionAndResumeTakesTheRest();
    void reversingMidwayReturnsInTheTimeTravelled();
    void commandsThatChangeNothing_data();
    void commandsThatChangeNothing();
    void relaysSwitchIndependently();
    void clockSteppingBackMovesNothing();
    void longPauseFinishesTheMovement();
    void inputsDriftAndButtonIsPressedNowAndThen();

    void documentCarriesEveryValue_data();
    void documentCarriesEveryValue();
    void documentsAreWrittenLineByLineWithCrLf();
};

void SimDevice::initTestCase() {
    // Time stamps in the document are local time; UTC makes them predictable here.
    qputenv("TZ", "UTC");
    // Makes the C library read TZ again; a zone it had already taken up could otherwise stay in
    // use after the change of environment.
    tzset();
}

void SimDevice::startsClosed() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    const auto s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Closed);
    QVERIFY(s.closedLimit);
    QVERIFY(!s.openLimit);
    QVERIFY(!s.lastOpened);
    // The start counts as the last closing although no movement has ended, while the last opening
    // stays empty until the opener has really arrived.
    QCOMPARE(s.lastClosed, std::optional(support::startTime()));
    QVERIFY(!s.relay1);
    QVERIFY(!s.relay2);
}

void SimDevice::opensAndClosesOverTravelTime() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    const auto t0 = clock.now;

    // For the key "MS" the value 1 opens, 0 closes and 2 stops.
    QCOMPARE(device.apply("MS", "1"), CommandEffect::Applied);
    clock.advance(1000ms);
    auto s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Opening);
    // 1000 ms of 4000 ms gives 0.25. Between the ends neither limit is reported.
    QCOMPARE(s.position, 0.25);
    QVERIFY(!s.closedLimit);
    QVERIFY(!s.openLimit);
    QCOMPARE(s.movementTime, 1000ms);

    // Asked well after the arrival, the device still tells the moment it arrived.
    clock.advance(9000ms);
    s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Open);
    QVERIFY(s.openLimit);
    QVERIFY(!s.closedLimit);
    QCOMPARE(s.lastOpened, std::optional(t0 + kTravel));
    // The movement time stops at the arrival: 4000 ms, not the 10000 ms that have passed since the
    // command.
    QCOMPARE(s.movementTime, kTravel);

    const auto closeAt = clock.now;
    QCOMPARE(device.apply("MS", "0"), CommandEffect::Applied);
    // One millisecond short of the travel time the opener still has to be closing; at exactly 4000
    // ms it has to be closed.
    clock.advance(kTravel - 1ms);
    QCOMPARE(device.snapshot().opener, OpenerState::Closing);
    clock.advance(1ms);
    s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Closed);
    QVERIFY(s.closedLimit);
    QCOMPARE(s.lastClosed, std::optional(closeAt + kTravel));
    // Closing leaves the time of the last opening as it was, so the two moments are kept
    // separately.
    QCOMPARE(s.lastOpened, std::optional(t0 + kTravel));
}

void SimDevice::stopHoldsPositionAndResumeTakesTheRest() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    device.apply("MS", "1");
    clock.advance(1000ms);
    // No snapshot is taken between the start and the stop, so apply() itself has to work out the
    // 1000 ms already travelled before it stops the movement.
    QCOMPARE(device.apply("MS", "2"), CommandEffect::Applied);

    // A minute at rest must add nothing to the position or to the movement time.
    clock.advance(60s);
    auto s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Stopped);
    QCOMPARE(s.position, 0.25);
    QVERIFY(!s.closedLimit);
    QVERIFY(!s.openLimit);
    QCOMPARE(s.movementTime, 1000ms);

    const auto resumeAt = clock.now;
    QCOMPARE(device.apply("MS", "1"), CommandEffect::Applied);
    // From 0.25 there is 0.75 of the way left, or 3000 ms. The opener is still moving at 2999 ms
    // and arrives with the next millisecond.
    clock.advance(2999ms);
    QCOMPARE(device.snapshot().opener, OpenerState::Opening);
    clock.advance(1ms);
    s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Open);
    QCOMPARE(s.lastOpened, std::optional(resumeAt + 3000ms));
    // The movement time starts again with the new command: 3000 ms for this stretch, not 4000 ms
    // for both together.
    QCOMPARE(s.movementTime, 3000ms);
}

void SimDevice::reversingMidwayReturnsInTheTimeTravelled() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    device.apply("MS", "1");
    clock.advance(3000ms);
    QCOMPARE(device.apply("MS", "0"), CommandEffect::Applied);
    // After 3000 ms of opening the position is 0.75, so the way back takes 3000 ms and not the
    // full 4000. The reversal needs no stop in between.
    clock.advance(2999ms);
    QCOMPARE(device.snapshot().opener, OpenerState::Closing);
    clock.advance(1ms);
    const auto s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Closed);
    QVERIFY(!s.lastOpened);  // it never got there
}

// NoChange is expected for a command that is understood but already fulfilled, Ignored for a key
// or value the device does not know. Both must leave the state alone.
void SimDevice::commandsThatChangeNothing_data() {
    QTest::addColumn<bool>("startOpen");
    QTest::addColumn<bool>("startMoving");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<CommandEffect>("effect");
    QTest::addColumn<OpenerState>("state");

    QTest::newRow("open when open") << true << false << QByteArray("MS") << QByteArray("1")
                                    << CommandEffect::NoChange << OpenerState::Open;
    QTest::newRow("close when closed") << false << false << QByteArray("MS") << QByteArray("0")
                                       << CommandEffect::NoChange << OpenerState::Closed;
    QTest::newRow("stop when closed") << false << false << QByteArray("MS") << QByteArray("2")
                                      << CommandEffect::NoChange << OpenerState::Closed;
    QTest::newRow("stop when open") << true << false << QByteArray("MS") << QByteArray("2")
                                    << CommandEffect::NoChange << OpenerState::Open;
    // Repeating the command must not restart the movement or its time.
    QTest::newRow("open while opening") << false << true << QByteArray("MS") << QByteArray("1")
                                        << CommandEffect::NoChange << OpenerState::Opening;
    QTest::newRow("unknown opener command") << false << false << QByteArray("MS") << QByteArray("3")
                                            << CommandEffect::Ignored << OpenerState::Closed;
    // The opener is moving here, so an empty value mistaken for a stop or a close would show in
    // the state.
    QTest::newRow("empty opener command") << false << true << QByteArray("MS") << QByteArray()
                                          << CommandEffect::Ignored << OpenerState::Opening;
    // Values are matched exactly: "1 " with its blank is not taken as "1", and the opener stays
    // closed.
    QTest::newRow("command with a blank") << false << false << QByteArray("MS") << QByteArray("1 ")
                                          << CommandEffect::Ignored << OpenerState::Closed;
    QTest::newRow("key in lower case") << false << false << QByteArray("ms") << QByteArray("1")
                                       << CommandEffect::Ignored << OpenerState::Closed;
    QTest::newRow("unknown key") << false << false << QByteArray("XY") << QByteArray("1")
                                 << CommandEffect::Ignored << OpenerState::Closed;
    QTest::newRow("third relay") << false << false << QByteArray("R3") << QByteArray("1")
                                 << CommandEffect::Ignored << OpenerState::Closed;
    // The value 2 has a meaning for the opener but none for a relay, which takes 0 and 1.
    QTest::newRow("relay value 2") << false << false << QByteArray("R1") << QByteArray("2")
                                   << CommandEffect::Ignored << OpenerState::Closed;
}

void SimDevice::commandsThatChangeNothing() {
    QFETCH(bool, startOpen);
    QFETCH(bool, startMoving);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(CommandEffect, effect);
    QFETCH(OpenerState, state);

    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    if (startOpen || startMoving) device.apply("MS", "1");
    // A start in the open state needs the full 4000 ms. Otherwise 1000 ms pass, which brings a
    // moving opener to 0.25 and leaves a closed one closed.
    clock.advance(startOpen ? kTravel : 1000ms);
    // The clock stands still from here on, so any difference between the two snapshots comes from
    // the command and not from time passing.
    const auto before = device.snapshot();

    QCOMPARE(device.apply(key.toStdString(), value.toStdString()), effect);
    const auto after = device.snapshot();
    QCOMPARE(after.opener, state);
    QCOMPARE(after.position, before.position);
    QCOMPARE(after.lastOpened, before.lastOpened);
    QCOMPARE(after.lastClosed, before.lastClosed);
    QCOMPARE(after.movementTime, before.movementTime);
    QCOMPARE(after.relay1, before.relay1);
    QCOMPARE(after.relay2, before.relay2);
}

void SimDevice::relaysSwitchIndependently() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    QCOMPARE(device.apply("R1", "1"), CommandEffect::Applied);
    // Setting a relay to the value it already has is reported as NoChange, like a fulfilled opener
    // command.
    QCOMPARE(device.apply("R1", "1"), CommandEffect::NoChange);
    auto s = device.snapshot();
    QVERIFY(s.relay1);
    QVERIFY(!s.relay2);

    QCOMPARE(device.apply("R2", "1"), CommandEffect::Applied);
    // Switching relay 1 off while relay 2 is on shows that neither follows the other.
    QCOMPARE(device.apply("R1", "0"), CommandEffect::Applied);
    s = device.snapshot();
    QVERIFY(!s.relay1);
    QVERIFY(s.relay2);
    QCOMPARE(s.opener, OpenerState::Closed);
}

void SimDevice::clockSteppingBackMovesNothing() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    const auto t0 = clock.now;
    device.apply("MS", "1");
    clock.advance(2000ms);
    QCOMPARE(device.snapshot().position, 0.5);

    // An hour before the command was even given: the position must stay at 0.5, neither falling
    // back nor jumping ahead.
    clock.now = t0 - 1h;
    auto s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Opening);
    QCOMPARE(s.position, 0.5);

    // Back on time, the movement goes on from where it was, not from the earlier time.
    clock.now = t0 + 4000ms;
    s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Open);
    // Half the way, 2000 ms, was left at t0 + 2000 ms, hence the arrival at t0 + 4000 ms. Had the
    // device gone on from the earlier reading, the arrival would be told as t0 - 1 h + 2000 ms.
    QCOMPARE(s.lastOpened, std::optional(t0 + kTravel));
}

void SimDevice::longPauseFinishesTheMovement() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    const auto t0 = clock.now;
    device.apply("MS", "1");
    // Thirty days are 2,592,000,000 ms, more than a signed 32-bit number holds, so the device's
    // arithmetic has to be wider than that.
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(24h * 30));
    const auto s = device.snapshot();
    QCOMPARE(s.opener, OpenerState::Open);
    QCOMPARE(s.lastOpened, std::optional(t0 + kTravel));
    // The inputs have to come through the long gap within their range too: 0 to 1000 tenths is 0
    // to 100 %.
    QVERIFY(s.aiTenths >= 0 && s.aiTenths <= 1000);
}

void SimDevice::inputsDriftAndButtonIsPressedNowAndThen() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    auto previous = device.snapshot();
    int aiAlarms = 0;
    int tiAlarms = 0;
    int presses = 0;
    int aiChanges = 0;
    int tiChanges = 0;
    auto pressStart = clock.now;
    // Counts as a release at the start, so the first press may not come within the first 10 s
    // either.
    auto releaseAt = clock.now;
    // Two hours in steps of one second make 7200 samples. Changes of the button are seen only at
    // these steps, so the times below are measured in whole seconds.
    for (int second = 0; second < 2 * 3600; ++second) {
        clock.advance(1000ms);
        const auto s = device.snapshot();
        QVERIFY2(s.aiTenths >= 0 && s.aiTenths <= 1000, "tank level outside 0 to 100 %");
        QVERIFY2(s.tiTenths >= 50 && s.tiTenths <= 350, "temperature outside 5 to 35 degrees");
        // Limits the change between two samples to 50 tenths, or 5 %; the temperature below may
        // change by 10 tenths, or one degree.
        QVERIFY2(std::abs(s.aiTenths - previous.aiTenths) <= 50, "tank level jumped");
        QVERIFY2(std::abs(s.tiTenths - previous.tiTenths) <= 10, "temperature jumped");
        // The button has no threshold: its alarm is on exactly while it is pressed.
        QCOMPARE(s.buttonAlarm(), s.button);
        // A comparison adds 1 when true and 0 when false, so these sums count samples.
        aiChanges += s.aiTenths != previous.aiTenths;
        tiChanges += s.tiTenths != previous.tiTenths;
        aiAlarms += s.aiAlarm();
        tiAlarms += s.tiAlarm();
        if (s.button && !previous.button) {
            ++presses;
            pressStart = clock.now;
            QVERIFY2(clock.now - releaseAt >= 10s, "button pressed again too soon");
        }
        if (!s.button && previous.button) {
            releaseAt = clock.now;
            QVERIFY2(clock.now - pressStart <= 3s, "button held too long");
        }
        // Must come last, since the jumps and the edges of the button are found by comparing with
        // the sample before.
        previous = s;
    }
    // Over two hours both inputs cross their alarm thresholds and come back, and the
    // button is pressed now and then but is mostly released.
    QVERIFY(aiAlarms > 0 && aiAlarms < 2 * 3600 / 2);
    // An alarm has to occur, but in fewer than 3600 of the 7200 samples, so a stuck alarm fails as
    // well as a missing one.
    QVERIFY(tiAlarms > 0 && tiAlarms < 2 * 3600 / 2);
    QVERIFY(aiChanges > 3600);
    QVERIFY(tiChanges > 600);
    // From one press in 72 s on average up to one in 10 s, which fits the shortest pause allowed
    // above.
    QVERIFY(presses >= 100 && presses <= 720);
    // Two hours of drifting inputs and button presses must not move the opener; only commands do
    // so in these tests.
    QCOMPARE(previous.opener, OpenerState::Closed);
}

// Each row names an element, a child within it and the text expected there, so a failure points to
// a single value.
void SimDevice::documentCarriesEveryValue_data() {
    QTest::addColumn<QByteArray>("parent");
    QTest::addColumn<QByteArray>("child");
    QTest::addColumn<QByteArray>("value");

    // The snapshot of documentCarriesEveryValue(): stopped after 1.25 s of opening, relay 2
    // on, the button pressed, a high tank and a temperature just below zero.
    QTest::newRow("opener name") << QByteArray("Main") << QByteArray("Name") << QByteArray("Gate");
    QTest::newRow("opener state") << QByteArray("Main") << QByteArray("StateName")
                                  << QByteArray("Stopped");
    // 1250 ms is written with one decimal as 1.2, not rounded up to 1.3.
    QTest::newRow("opener time") << QByteArray("Main") << QByteArray("OpeningTime")
                                 << QByteArray("1.2 s");
    // A time that was never set is written as a dash, not left out or empty.
    QTest::newRow("last opened never")
        << QByteArray("Main") << QByteArray("LastOpened") << QByteArray("-");
    QTest::newRow("last closed") << QByteArray("Main") << QByteArray("LastClosed")
                                 << QByteArray("2026-03-01 12:00:00");
    QTest::newRow("DI1 name") << QByteArray("DI1") << QByteArray("Name")
                              << QByteArray("Closed limit");
    // Stopped on the way, the opener is at neither end, so both limit inputs read 0.
    QTest::newRow("DI1 state") << QByteArray("DI1") << QByteArray("State") << QByteArray("0");
    QTest::newRow("DI1 alarm") << QByteArray("DI1") << QByteArray("Alarm") << QByteArray("0");
    QTest::newRow("DI2 name") << QByteArray("DI2") << QByteArray("Name")
                              << QByteArray("Open limit");
    QTest::newRow("DI2 state") << QByteArray("DI2") << QByteArray("State") << QByteArray("0");
    QTest::newRow("DI2 alarm") << QByteArray("DI2") << QByteArray("Alarm") << QByteArray("0");
    QTest::newRow("DI3 name") << QByteArray("DI3") << QByteArray("Name")
                              << QByteArray("Push button");
    QTest::newRow("DI3 state") << QByteArray("DI3") << QByteArray("State") << QByteArray("1");
    QTest::newRow("DI3 alarm") << QByteArray("DI3") << QByteArray("Alarm") << QByteArray("1");
    QTest::newRow("AI name") << QByteArray("AI") << QByteArray("Name") << QByteArray("Tank level");
    // 751 tenths become 75.1, and the high level also sets the alarm in the row below.
    QTest::newRow("AI value") << QByteArray("AI") << QByteArray("Scaled_Value")
                              << QByteArray("75.1");
    QTest::newRow("AI alarm") << QByteArray("AI") << QByteArray("Alarm") << QByteArray("1");
    QTest::newRow("TI name") << QByteArray("TI") << QByteArray("Name") << QByteArray("Temperature");
    // The minus sign must survive a whole part of zero: -5 / 10 is 0 in integer arithmetic, which
    // would lose it.
    QTest::newRow("TI value") << QByteArray("TI") << QByteArray("Value") << QByteArray("-0.5");
    QTest::newRow("TI alarm") << QByteArray("TI") << QByteArray("Alarm") << QByteArray("0");
    QTest::newRow("relay 1 name") << QByteArray("Relay1") << QByteArray("Name")
                                  << QByteArray("Yard light");
    QTest::newRow("relay 1 state")
        << QByteArray("Relay1") << QByteArray("State") << QByteArray("0");
    QTest::newRow("relay 2 name") << QByteArray("Relay2") << QByteArray("Name")
                                  << QByteArray("Door lock");
    QTest::newRow("relay 2 state")
        << QByteArray("Relay2") << QByteArray("State") << QByteArray("1");
}

void SimDevice::documentCarriesEveryValue() {
    QFETCH(QByteArray, parent);
    QFETCH(QByteArray, child);
    QFETCH(QByteArray, value);

    // Filled by hand rather than taken from a device, so that the writing is tested alone and with
    // values such as -0.5 degrees, which lies outside the drift range checked above. The last
    // opening and relay 1 are left at their defaults, which the table expects as "-" and "0".
    controller_sim::DeviceSnapshot s;
    s.at = support::startTime() + 1250ms;
    s.opener = OpenerState::Stopped;
    // The position that fits 1250 ms of a 4000 ms travel: 0.3125.
    s.position = 1250.0 / 4000.0;
    s.movementTime = 1250ms;
    s.lastClosed = support::startTime();
    s.closedLimit = false;
    s.openLimit = false;
    s.button = true;
    s.aiTenths = 751;
    s.tiTenths = -5;
    s.relay2 = true;
    // Keep these values in step with the rows of the _data() slot; a change in one without the
    // other fails the test.
    const std::string document = controller_sim::statusDocument(s);
    QCOMPARE(QByteArray::fromStdString(
                 net::xmlValue(parent.toStdString(), child.toStdString(), document)),
             value);
}

void SimDevice::documentsAreWrittenLineByLineWithCrLf() {
    ManualClock clock;
    DeviceModel device(settings(), clock.function());
    const std::string status = controller_sim::statusDocument(device.snapshot());
    const std::string refusal = controller_sim::refusalDocument();

    // The window tells the two apart by these markers alone.
    QVERIFY(status.find("<DI1>") != std::string::npos);
    QVERIFY(status.find("<Message>") == std::string::npos);
    QVERIFY(refusal.find("<Message>") != std::string::npos);
    QVERIFY(refusal.find("<DI1>") == std::string::npos);

    for (const std::string& document : {status, refusal}) {
        // The last line needs its ending as well, and the walk through the lines further down
        // depends on it.
        QVERIFY(document.ends_with("\r\n"));
        std::size_t lines = 0;
        for (std::size_t i = 0; i < document.size(); ++i) {
            if (document[i] == '\n') {
                // The test of i > 0 comes first, so a line feed at the very start fails without
                // reading before the text.
                QVERIFY2(i > 0 && document[i - 1] == '\r', "a line not ended by CR LF");
                ++lines;
            } else if (document[i] == '\r') {
                // Together with the check above, this lets CR and LF appear only as a pair, in
                // that order.
                QVERIFY2(i + 1 < document.size() && document[i + 1] == '\n', "a lone CR");
            }
        }
        // Keeps a document written as one long line from passing merely because its single ending
        // is right.
        QVERIFY(lines >= 3);
    }
    // One element a line: no line holds a second opening tag after its first closing one.
    std::size_t start = 0;
    while (start < status.size()) {
        // An ending is always found, because the text was checked to end with CR LF. Without that,
        // end would be npos, end + 2 would wrap round to 1 and the loop would never finish.
        const auto end = status.find("\r\n", start);
        const std::string_view line = std::string_view(status).substr(start, end - start);
        // In "<Name>Gate</Name>" no "<" follows the closing tag, so the line passes; "<A>1</A><B>"
        // would fail. Lines without a closing tag, such as a lone opening tag, pass too.
        const auto close = line.find("</");
        QVERIFY2(
            close == std::string_view::npos || line.find('<', close + 2) == std::string_view::npos,
            std::string(line).c_str());
        start = end + 2;
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(SimDevice)
#include "tst_sim_device.moc"
