// Input that the operator makes while the window waits for the controller. The clicks come in
// through the window system, from another thread, while the scripted controller holds its
// response back: they wait in the window system's queue, are neither swallowed nor run inside
// the display update, and each sends its own command once the request has finished.
#include <qpa/qwindowsysteminterface.h>

#include <QtTest>
#include <QtWidgets>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "app/look.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scripted_server.h"
#include "tests/support/window_support.h"
#include "ui/unit1.h"

using namespace std::chrono_literals;
using support::ScriptedServer;

namespace {

// How long the controller holds each response back: long enough for the click to be made while
// the window waits.
constexpr auto kHold = 1000ms;

// A left click at the centre of `target`, as the window system reports it: press and release,
// queued for the window's thread.
class WindowSystemClick {
public:
    explicit WindowSystemClick(QWidget* target)
        : window_(target->window()->windowHandle()),
          device_(QPointingDevice::primaryPointingDevice()),
          local_(target->mapTo(target->window(), target->rect().center())),
          global_(target->mapToGlobal(target->rect().center())) {}

    // Safe from any thread: the window system's queue takes events from everywhere.
    void inject() const {
        using Delivery = QWindowSystemInterface::AsynchronousDelivery;
        QWindowSystemInterface::handleMouseEvent<Delivery>(window_, device_, local_, global_,
                                                           Qt::LeftButton, Qt::LeftButton,
                                                           QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent<Delivery>(window_, device_, local_, global_,
                                                           Qt::NoButton, Qt::LeftButton,
                                                           QEvent::MouseButtonRelease);
    }

private:
    QWindow* window_;
    const QPointingDevice* device_;
    QPointF local_;
    QPointF global_;
};

}  // namespace

class TestQueuedInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void clickDuringRequest_data();
    void clickDuringRequest();
};

void TestQueuedInput::initTestCase() {
    setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

void TestQueuedInput::cleanup() { QVERIFY(!isUpdatingNow); }

void TestQueuedInput::clickDuringRequest_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QByteArray>("firstParameter");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QByteArray>("clickedParameter");
    QTest::addColumn<QString>("status");

    const QString established = QString::fromLatin1(support::kEstablishedText);
    // The response ticks relay 1, so the click made before it clears the box: the command
    // carries the state after the update and the toggle.
    QTest::newRow("relay box during a status response")
        << "Button1" << QByteArray("MS=1") << support::statusDocument("1", "0") << "relayState1"
        << QByteArray("R1=0") << established;
    QTest::newRow("button during a relay command")
        << "relayState2" << QByteArray("R2=1") << support::statusDocument("0", "1") << "Button2"
        << QByteArray("MS=2") << established;
    QTest::newRow("relay box during a refused request")
        << "connectButton" << QByteArray() << support::kRefusal << "relayState2"
        << QByteArray("R2=1") << QString::fromLatin1(support::kWrongPasswordText);
}

void TestQueuedInput::clickDuringRequest() {
    QFETCH(QString, first);
    QFETCH(QByteArray, firstParameter);
    QFETCH(QByteArray, response);
    QFETCH(QString, clicked);
    QFETCH(QByteArray, clickedParameter);
    QFETCH(QString, status);

    ScriptedServer server({support::pause(kHold), support::send(support::ok(response))});
    QVERIFY(server.listening());
    TForm1 w;
    support::aimAt(w, server.port());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* firstControl = w.findChild<QAbstractButton*>(first);
    auto* clickedControl = w.findChild<QAbstractButton*>(clicked);
    QVERIFY(firstControl && clickedControl);
    const WindowSystemClick click(clickedControl);

    // The click is made once the controller has the request, while it holds the response.
    std::atomic<bool> injected{false};
    std::thread injector([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        if (server.requests().empty()) return;
        click.inject();
        injected = true;
    });
    firstControl->click();
    const bool madeDuringRequest = injected.load();
    const std::size_t sentDuringRequest = server.requests().size();
    injector.join();

    QVERIFY(madeDuringRequest);
    // Nothing nested: the click had not run when the first request returned.
    QCOMPARE(sentDuringRequest, std::size_t(1));
    // Not lost: it runs from the event loop and sends its own command.
    // qWaitFor, not QTRY_*: from Qt 6.8 those macros narrow their time-out to int inside
    // themselves, which the warnings-as-errors build rejects.
    QVERIFY(QTest::qWaitFor([&] { return server.requests().size() == 2; }, 10000));
    const auto requests = server.requests();
    QCOMPARE(support::requestLine(requests[0]),
             support::statusRequestLine(support::factoryQuery(firstParameter)));
    QCOMPARE(support::requestLine(requests[1]),
             support::statusRequestLine(support::factoryQuery(clickedParameter)));
    QCOMPARE(w.statusLabel->text(), status);
    // One click, one command.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), std::size_t(2));
}

QTEST_MAIN(TestQueuedInput)
#include "tst_queued_input.moc"
