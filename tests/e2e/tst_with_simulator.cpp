// The real window against the simulated controller on loopback: connecting fills every value,
// the opener travels from OPEN to open, a relay switches on and stays on, and a wrong password
// is refused. Each test starts its own simulator on a free port and stops it at the end.
#include <QtTest>
#include <QtWidgets>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/look.h"
#include "tests/build_settings.h"
#include "tests/support/expected_texts.h"
#include "tests/support/sim_process.h"
#include "tests/support/status_readings.h"
#include "tests/support/window_support.h"
#include "ui/unit1.h"

namespace {

const QString kEstablished = QString::fromLatin1(support::kEstablishedText);

}  // namespace

class TestWithSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectShowsEveryValue();
    void openThenRefreshShowsTheOpenerTravel();
    void relayTickSwitchesTheRelayOn();
    void wrongPasswordIsRefused();

private:
    // Presses a control of the window as the operator does. The request blocks the window
    // until the simulator has answered, so the outcome shows when the press returns.
    void press(QAbstractButton* control) { QTest::mouseClick(control, Qt::LeftButton); }
    // Stops the simulator; true when it was asked to stop and wrote its closing line.
    bool stopSimulator();

    QProcess sim_;
    std::uint16_t port_ = 0;
    std::unique_ptr<TForm1> w_;
};

void TestWithSimulator::initTestCase() {
    setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

// Starts the simulator with a one-second travel on a port of the system's choosing, reads the
// port from its first line, and shows a window pointed at it.
void TestWithSimulator::init() {
    stopSimulator();  // one left running by a test whose start failed
    support::setUpSimulator(sim_, QStringLiteral(LUMENO_SIM_BINARY),
                            support::factorySimulatorArguments() << "--travel"
                                                                 << "1");
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start();
    QVERIFY2(sim_.waitForStarted(5000), qPrintable(sim_.errorString()));
    for (int i = 0; i < 50 && !sim_.canReadLine(); ++i) sim_.waitForReadyRead(100);
    const QByteArray line = sim_.readLine();
    port_ = support::listeningPort(line);
    QVERIFY2(port_ != 0, line.constData());

    w_ = std::make_unique<TForm1>();
    support::aimAt(*w_, port_);
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
}

void TestWithSimulator::cleanup() {
    w_.reset();
    const bool stoppedCleanly = stopSimulator();
    QVERIFY(!isUpdatingNow);
    // Under Wine a Windows test cannot ask the simulator to stop (support::askSimulatorToStop).
    if (!support::canAskSimulatorToStop()) return;
    QVERIFY2(stoppedCleanly, "the simulator did not stop with its closing line");
}

bool TestWithSimulator::stopSimulator() {
    if (sim_.state() == QProcess::NotRunning) return false;
    if (support::askSimulatorToStop(sim_) && sim_.waitForFinished(5000)) {
        const QByteArray out = sim_.readAllStandardOutput().trimmed();
        return out.endsWith(support::simulatorStopLine().toUtf8()) &&
               sim_.exitStatus() == QProcess::NormalExit && sim_.exitCode() == 0;
    }
    sim_.kill();
    sim_.waitForFinished(3000);
    return false;
}

void TestWithSimulator::connectShowsEveryValue() {
    TForm1& w = *w_;
    QCOMPARE(w.passwordTextBox->text(), QStringLiteral(LUMENO_TEST_FACTORY_PASSWORD));
    press(w.connectButton);
    QCOMPARE(w.statusLabel->text(), kEstablished);
    QCOMPARE(w.connectButton->text(), QStringLiteral("Refresh"));

    for (const char* name : support::valueLabels()) {
        const auto* label = w.findChild<QLabel*>(QLatin1String(name));
        QVERIFY2(label && !label->text().isEmpty(), name);
    }
    // A freshly started simulator: the opener closed on its closed limit switch.
    QCOMPARE(w.mainName->text(), QStringLiteral("Gate"));
    QCOMPARE(w.mainState->text(), QStringLiteral("Closed"));
    QCOMPARE(w.diState1->text(), QStringLiteral("ON"));
    QCOMPARE(w.diState2->text(), QStringLiteral("OFF"));
    const QStringList flagWords{"ON", "OFF"};
    const QStringList alarmWords{"ENABLED", "DISABLED"};
    QVERIFY(flagWords.contains(w.diState3->text()));
    for (const QLabel* alarm : {w.diAlarm1, w.diAlarm2, w.diAlarm3, w.aiAlarm, w.tiAlarm}) {
        QVERIFY2(alarmWords.contains(alarm->text()), qPrintable(alarm->objectName()));
    }
    bool number = false;
    w.aiValue->text().toDouble(&number);
    QVERIFY2(number, qPrintable(w.aiValue->text()));
    w.tiValue->text().toDouble(&number);
    QVERIFY2(number, qPrintable(w.tiValue->text()));
    QVERIFY(!w.relayState1->isChecked() && !w.relayState2->isChecked());
}

void TestWithSimulator::openThenRefreshShowsTheOpenerTravel() {
    TForm1& w = *w_;
    press(w.Button1);
    QCOMPARE(w.statusLabel->text(), kEstablished);
    QCOMPARE(w.mainState->text(), QStringLiteral("Opening"));
    const QString lastOpenedBefore = w.lastOpened->text();

    // The travel takes one second; Refresh until the opener is open, a bounded number of times.
    for (int i = 0; i < 40 && w.mainState->text() != QStringLiteral("Open"); ++i) {
        QTest::qWait(100);
        press(w.connectButton);
    }
    QCOMPARE(w.mainState->text(), QStringLiteral("Open"));
    QCOMPARE(w.diState1->text(), QStringLiteral("OFF"));
    QCOMPARE(w.diState2->text(), QStringLiteral("ON"));
    QVERIFY(w.lastOpened->text() != lastOpenedBefore);
    QCOMPARE(w.statusLabel->text(), kEstablished);
}

void TestWithSimulator::relayTickSwitchesTheRelayOn() {
    TForm1& w = *w_;
    press(w.relayState1);
    QCOMPARE(w.statusLabel->text(), kEstablished);
    QVERIFY(w.relayState1->isChecked());
    QVERIFY(!w.relayState2->isChecked());

    // The simulator keeps the relay on: a later Refresh reports it on as well.
    press(w.connectButton);
    QCOMPARE(w.statusLabel->text(), kEstablished);
    QVERIFY(w.relayState1->isChecked());
    QVERIFY(!w.relayState2->isChecked());
}

void TestWithSimulator::wrongPasswordIsRefused() {
    TForm1& w = *w_;
    press(w.connectButton);
    QCOMPARE(w.connectButton->text(), QStringLiteral("Refresh"));

    w.passwordTextBox->setText(QStringLiteral("not-the-password"));
    press(w.connectButton);
    QCOMPARE(w.statusLabel->text(), QString::fromLatin1(support::kWrongPasswordText));
    QCOMPARE(w.connectButton->text(), QStringLiteral("Connect"));
    // A refusal carries no status: the values shown stay as they were.
    QCOMPARE(w.mainName->text(), QStringLiteral("Gate"));
}

QTEST_MAIN(TestWithSimulator)
#include "tst_with_simulator.moc"
