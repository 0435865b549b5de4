// The window over the real device link and a scripted controller on loopback: how each kind of
// response ends up on the window, the exact request bytes composed from the boxes, the six
// controls driven by mouse and keyboard, and what a relay command's response does to its box.
#include <QtTest>
#include <QtWidgets>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/look.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scripted_server.h"
#include "tests/support/window_support.h"
#include "ui/unit1.h"

using support::Script;
using support::ScriptedServer;

// Drives a real TForm1 against a ScriptedServer and compares the widgets and the recorded requests
// with what a row expects. The _data methods fill tables that QFETCH reads back by column name; a
// Script is one of those columns, so it must be a registered metatype. A test builds its server
// first, points the window at its port with aimAt, presses a control and checks straight away,
// which relies on the request having finished by the time the press returns. No window or server
// passes from one row to the next, but isUpdatingNow does, so cleanup checks it.
Q_DECLARE_METATYPE(support::Script)

namespace {

const QString kEstablished = QString::fromLatin1(support::kEstablishedText);
const QString kWrongPassword = QString::fromLatin1(support::kWrongPasswordText);
const QString kRefresh = QStringLiteral("Refresh");
const QString kConnect = QStringLiteral("Connect");
const QString kFailure = QString::fromLatin1(support::kFailureText);

// The whole request the window sends for `query` to the server on `port`.
QByteArray fullRequest(const QByteArray& query, std::uint16_t port) {
    return support::statusRequestLine(query) + "\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\n" + support::kRequestTail;
}

}  // namespace

// Qt Test runs the private slots in the order declared, pairs a slot with the one of the same name
// ending in _data, and calls cleanup after every row. Renaming one of a pair without the other
// leaves the test without its rows.
class TestWindowRequests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void requestBytes_data();
    void requestBytes();
    void eachPressReadsTheBoxes();

    void commands_data();
    void commands();
    void refreshSendsTheSameRequest();
    void relayCommandResponses_data();
    void relayCommandResponses();
};

void TestWindowRequests::initTestCase() {
    // The cast result is dereferenced unchecked: it relies on QTEST_MAIN having created a
    // QApplication, which it does in a widgets build, before this slot runs.
    setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

// The flag lives outside the window, so a true left by one row would survive that row's TForm1 and
// affect the next. Checking after every row pins the failure on the row that caused it.
void TestWindowRequests::cleanup() { QVERIFY(!isUpdatingNow); }

void TestWindowRequests::outcomes_data() {
    using namespace support;
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("portClosed");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("diName1");
    QTest::addColumn<QString>("tiValue");

    // The same word that outcomes() writes into the caption and the status before the click. A row
    // expecting it therefore shows that the response wrote to neither.
    const QString kept = QStringLiteral("kept");
    const QString none;
    // Fixes portClosed to false, as these rows need the server to answer. The two value texts
    // default to empty, which is what the labels of a fresh window hold, so a row that omits them
    // also checks that no value appeared.
    const auto row = [](const char* name, Script script, const QString& caption,
                        const QString& status, const QString& diName1 = {},
                        const QString& tiValue = {}) {
        QTest::newRow(name) << std::move(script) << false << caption << status << diName1
                            << tiValue;
    };

    // Lines ended by a lone LF, the last one by nothing, reach the display ended by CR LF.
    row("status document",
        {send(support::ok("<DI1><Name>Bell</Name></DI1>\n<TI><Value>\n21.5\n</Value></TI>"))},
        kRefresh, kEstablished, QStringLiteral("Bell"), QStringLiteral("\r\n21.5\r\n"));
    row("refusal", {send(support::ok(support::kRefusal))}, kConnect, kWrongPassword);
    // Read together with "401 without markers" below: the same code gives the wrong-password
    // status here and no change there, so the body decides the outcome, not the status code.
    row("refusal with code 401",
        {send(support::response("401 Unauthorized", "<Message>Wrong password</Message>"))},
        kConnect, kWrongPassword);
    // The Message element comes first in the body and the status still wins, so the order of the
    // markers plays no part.
    row("both markers: status wins",
        {send(support::ok("<Message>note</Message>\r\n<DI1><Name>Bell</Name></DI1>"))}, kRefresh,
        kEstablished, QStringLiteral("Bell"));

    // Complete responses holding neither marker change nothing.
    row("neither marker", {send(support::ok("<html>Not Found</html>"))}, kept, kept);
    row("401 without markers", {send(support::response("401 Unauthorized", "<html>401</html>"))},
        kept, kept);
    row("404 without markers", {send(support::response("404 Not Found", "<html>Not Found</html>"))},
        kept, kept);
    row("500 without markers",
        {send(support::response("500 Internal Server Error", "<html>oops</html>"))}, kept, kept);
    // A complete response with nothing in it is not a failed transfer: the caption stays as it was
    // instead of going to Connect.
    row("empty body", {send(support::ok(""))}, kept, kept);
    row("204 without body", {send("HTTP/1.0 204 No Content\r\n\r\n")}, kept, kept);
    // The same elements in capitals would count as a status document, so the markers are matched
    // by case.
    row("markers in lower case",
        {send(support::ok("<di1><Name>Bell</Name></di1>\r\n<message>x</message>"))}, kept, kept);

    // Failed transfers: nothing of a partial response is shown.
    QTest::newRow("connection refused") << Script{} << true << kConnect << kFailure << none << none;
    row("reset before the status line", {resetConnection()}, kConnect, kFailure);
    row("closed inside the headers", {send("HTTP/1.0 200 OK\r\nContent-Len"), closeConnection()},
        kConnect, kFailure);
    // The header promises 500 bytes and 28 arrive before the close. Those 28 hold a complete DI1
    // element, yet diName1 must stay empty: the length is judged before the content is shown.
    row("status document cut short",
        {send("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n<DI1><Name>Bell</Name></DI1>"),
         closeConnection()},
        kConnect, kFailure);
}

void TestWindowRequests::outcomes() {
    QFETCH(Script, script);
    QFETCH(bool, portClosed);
    QFETCH(QString, caption);
    QFETCH(QString, status);
    QFETCH(QString, diName1);
    QFETCH(QString, tiValue);

    ScriptedServer server(script);
    QVERIFY(server.listening());
    TForm1 w;
    // The server listens even in the portClosed row, but the window is aimed at another port where
    // nothing does, so the connection itself fails.
    support::aimAt(w, portClosed ? support::closedLoopbackPort() : server.port());
    // Both texts are overwritten before the click, so an untouched label can be told from one set
    // again to its starting text.
    w.connectButton->setText(QStringLiteral("kept"));
    w.statusLabel->setText(QStringLiteral("kept"));

    w.connectButton->click();
    QCOMPARE(w.connectButton->text(), caption);
    QCOMPARE(w.statusLabel->text(), status);
    QCOMPARE(w.diName1->text(), diName1);
    QCOMPARE(w.tiValue->text(), tiValue);
    // With the port closed the request never reaches this server, so there is nothing recorded to
    // compare.
    if (!portClosed) {
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(support::requestLine(requests[0]),
                 support::statusRequestLine(support::factoryQuery("")));
    }
}

void TestWindowRequests::requestBytes_data() {
    QTest::addColumn<QString>("password");  // null: the box as the window starts
    // In the second row the letter ü becomes its two UTF-8 bytes, %C3%BC, and the typed & becomes
    // %26, so it cannot be taken for the & that ends the password value.
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("factory password") << QString() << support::factoryQuery("");
    // The box's text goes out as UTF-8, encoded as a query value (the encoding itself:
    // tests/net/tst_net_request.cpp).
    QTest::newRow("password typed in the box")
        << QStringLiteral("T\u00fcr&1") << QByteArray("pw=T%C3%BCr%261&");
}

// The exact bytes that reach the controller for a plain status request: the boxes, the
// factory password or the one typed, composed into the request.
void TestWindowRequests::requestBytes() {
    QFETCH(QString, password);
    QFETCH(QByteArray, query);
    ScriptedServer server({support::send(support::ok(support::statusDocument("0", "0")))});
    QVERIFY(server.listening());
    TForm1 w;
    support::aimAt(w, server.port());
    // Tests for null, not for empty: an empty but non-null password would be typed into the box,
    // while null leaves the window's starting text there.
    if (!password.isNull()) w.passwordTextBox->setText(password);

    w.connectButton->click();
    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    // Compares the request from first to last byte, headers included, where most other tests look
    // at the request line alone.
    QCOMPARE(QByteArray::fromStdString(requests[0]), fullRequest(query, server.port()));
    QCOMPARE(w.statusLabel->text(), kEstablished);
}

// What the operator typed last is what goes out: a changed port reaches the other controller,
// with the password typed with it.
void TestWindowRequests::eachPressReadsTheBoxes() {
    const Script script{support::send(support::ok(support::statusDocument("0", "0")))};
    ScriptedServer first(script);
    ScriptedServer second(script);
    QVERIFY(first.listening() && second.listening());
    TForm1 w;
    support::aimAt(w, first.port());
    w.connectButton->click();
    // Port and password change with no Connect in between, and the next press is a command button.
    // Had the window kept the address or password of its last connection, the command would go to
    // the first server.
    w.portTextBox->setText(QString::number(second.port()));
    w.passwordTextBox->setText(QStringLiteral("other"));
    w.Button2->click();
    w.passwordTextBox->setText(QStringLiteral("third"));
    w.connectButton->click();

    const auto one = first.requests();
    const auto two = second.requests();
    // The count stays at one: neither of the two later presses went to the old port.
    QCOMPARE(one.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(one[0]),
             fullRequest(support::factoryQuery(""), first.port()));
    QCOMPARE(two.size(), std::size_t(2));
    // A command follows the password value, giving pw=other&MS=2; a plain status request has
    // nothing after the &, giving pw=third& in the next check.
    QCOMPARE(QByteArray::fromStdString(two[0]), fullRequest("pw=other&MS=2", second.port()));
    QCOMPARE(QByteArray::fromStdString(two[1]), fullRequest("pw=third&", second.port()));
}

void TestWindowRequests::commands_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("byKeyboard");
    QTest::addColumn<QByteArray>("parameter");
    // The six controls by object name, each with the parameter it adds to the query. The relay
    // rows expect =1 because a fresh window starts with both boxes clear and the press ticks one.
    // The loop below makes two rows of each entry, twelve in all.
    const struct {
        const char* name;
        const char* control;
        const char* parameter;
    } commands[] = {
        {"Connect", "connectButton", ""},   {"OPEN", "Button1", "MS=1"},
        {"STOP", "Button2", "MS=2"},        {"CLOSE", "Button3", "MS=0"},
        {"relay 1", "relayState1", "R1=1"}, {"relay 2", "relayState2", "R2=1"},
    };
    for (const auto& c : commands) {
        // The control name can be streamed as it is, since Qt Test turns a const char* into a
        // QString. The parameter column holds QByteArray, so that one needs the explicit
        // conversion.
        QTest::addRow("%s by click", c.name) << c.control << false << QByteArray(c.parameter);
        QTest::addRow("%s by Space", c.name) << c.control << true << QByteArray(c.parameter);
    }
}

// Each control on a fresh window, before any Connect, sends one request with its parameter,
// and the response's status shows. The response reports both relays on, as a ticked box asked.
void TestWindowRequests::commands() {
    QFETCH(QString, control);
    QFETCH(bool, byKeyboard);
    QFETCH(QByteArray, parameter);
    ScriptedServer server({support::send(support::ok(support::statusDocument("1", "1")))});
    QVERIFY(server.listening());
    TForm1 w;
    support::aimAt(w, server.port());
    w.show();
    // Waits for the window to be active, not merely exposed, because a widget gets keyboard focus
    // only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* target = w.findChild<QAbstractButton*>(control);
    QVERIFY(target);

    if (byKeyboard) {
        target->setFocus(Qt::TabFocusReason);
        // Stops the row here if focus did not arrive, so that a missing request further down is
        // not blamed on the key handling.
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Space);
    } else {
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // Runs what the press left in the event queue before the requests are counted, so that a
    // second command sent from there would show up.
    QCoreApplication::processEvents();

    const auto requests = server.requests();
    // The response ticks boxes from code as well. A count of one shows that this did not send R1=1
    // or R2=1 as if the operator had clicked.
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(support::requestLine(requests[0]),
             support::statusRequestLine(support::factoryQuery(parameter)));
    QCOMPARE(w.connectButton->text(), kRefresh);
    QCOMPARE(w.statusLabel->text(), kEstablished);
    QVERIFY(w.relayState1->isChecked() && w.relayState2->isChecked());
}

void TestWindowRequests::refreshSendsTheSameRequest() {
    // The one-step script has to serve both presses: a failed second request would turn the
    // caption from Refresh back to Connect.
    ScriptedServer server({support::send(support::ok(support::statusDocument("0", "0")))});
    QVERIFY(server.listening());
    TForm1 w;
    support::aimAt(w, server.port());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.connectButton, Qt::LeftButton);
    QCOMPARE(w.connectButton->text(), kRefresh);
    QTest::mouseClick(w.connectButton, Qt::LeftButton);
    QCOMPARE(w.connectButton->text(), kRefresh);

    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(2));
    // Equal in every byte, so the first response left nothing behind that alters the next request.
    QCOMPARE(requests[1], requests[0]);
    QCOMPARE(QByteArray::fromStdString(requests[0]),
             fullRequest(support::factoryQuery(""), server.port()));
}

void TestWindowRequests::relayCommandResponses_data() {
    using namespace support;
    QTest::addColumn<int>("relay");
    QTest::addColumn<bool>("tickedBefore");
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("tickedAfter");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("status");

    // Mostly relay 1 starts clear and is ticked (R1=1) and relay 2 starts ticked, from an
    // earlier status, and is cleared (R2=0); once each the other way round.
    const Script reportsOn1{send(support::ok(support::statusDocument("1", "0")))};
    const Script reportsOff{send(support::ok(support::statusDocument("0", "0")))};
    const Script reportsOn2{send(support::ok(support::statusDocument("0", "1")))};
    const Script refused{send(support::ok(support::kRefusal))};
    const Script failed{resetConnection()};

    QTest::newRow("relay 1 on, reported on")
        << 1 << false << reportsOn1 << true << kRefresh << kEstablished;
    // The click ticks the box and sends R1=1, the controller reports 0, and the box ends clear:
    // the report overrides the click.
    QTest::newRow("relay 1 on, reported off")
        << 1 << false << reportsOff << false << kRefresh << kEstablished;
    // A refusal carries no relay state, so the box keeps the tick the click gave it although the
    // command was refused.
    QTest::newRow("relay 1 on, refused")
        << 1 << false << refused << true << kConnect << kWrongPassword;
    QTest::newRow("relay 1 on, failed") << 1 << false << failed << true << kConnect << kFailure;
    QTest::newRow("relay 2 off, reported off")
        << 2 << true << reportsOff << false << kRefresh << kEstablished;
    QTest::newRow("relay 2 off, reported on")
        << 2 << true << reportsOn2 << true << kRefresh << kEstablished;
    QTest::newRow("relay 2 off, refused")
        << 2 << true << refused << false << kConnect << kWrongPassword;
    QTest::newRow("relay 2 off, failed") << 2 << true << failed << false << kConnect << kFailure;
    QTest::newRow("relay 1 off, reported off")
        << 1 << true << reportsOff << false << kRefresh << kEstablished;
    QTest::newRow("relay 2 on, reported on")
        << 2 << false << reportsOn2 << true << kRefresh << kEstablished;
}

// The box follows the controller when it reports a state, keeps the operator's state when
// nothing is reported, and either way exactly one command goes out.
void TestWindowRequests::relayCommandResponses() {
    QFETCH(int, relay);
    QFETCH(bool, tickedBefore);
    QFETCH(Script, script);
    QFETCH(bool, tickedAfter);
    QFETCH(QString, caption);
    QFETCH(QString, status);
    ScriptedServer server(script);
    QVERIFY(server.listening());
    TForm1 w;
    support::aimAt(w, server.port());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCheckBox* box = relay == 1 ? w.relayState1 : w.relayState2;
    if (tickedBefore) {
        // Hands the window a status document directly, which ticks the box without a request. A
        // click would tick it too, but would send a command and spoil the count of one below.
        w.getValues(
            support::statusDocument(relay == 1 ? "1" : "0", relay == 2 ? "1" : "0").toStdString());
    }
    // Confirms that the preparation stayed off the network, so the request counted later belongs
    // to the click.
    QVERIFY(server.requests().empty());
    QCOMPARE(box->isChecked(), tickedBefore);

    QTest::mouseClick(box, Qt::LeftButton);
    QCoreApplication::processEvents();

    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    // The box toggles before the command is composed, so the parameter is the opposite of the
    // state before: relay 2 ticked gives R2=0, relay 1 clear gives R1=1.
    const QByteArray parameter =
        QByteArray("R") + QByteArray::number(relay) + (tickedBefore ? "=0" : "=1");
    QCOMPARE(support::requestLine(requests[0]),
             support::statusRequestLine(support::factoryQuery(parameter)));
    QCOMPARE(box->isChecked(), tickedAfter);
    QCOMPARE(w.connectButton->text(), caption);
    QCOMPARE(w.statusLabel->text(), status);
}

QTEST_MAIN(TestWindowRequests)
#include "tst_window_requests.moc"
