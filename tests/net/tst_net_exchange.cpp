// Whole exchanges of the device link with a scripted server on loopback: the exact request
// bytes, every response of the table in response_cases.h, the idle limit, the send deadline, and
// what fails before anything is sent.
#include <QtTest>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/http_get.h"
#include "net/response_reader.h"
#include "net/status_url.h"
#include "tests/support/expected_texts.h"
#include "tests/support/handles.h"
#include "tests/support/response_cases.h"
#include "tests/support/scripted_server.h"

using namespace std::chrono_literals;
using support::Loopback;
using support::Script;
using support::ScriptedServer;

Q_DECLARE_METATYPE(support::Script)

namespace {

std::string text(const QByteArray& b) { return b.toStdString(); }

struct Fetched {
    bool ok = false;
    QByteArray document;
    qint64 elapsedMs = 0;
};

Fetched fetch(const std::string& url, std::chrono::milliseconds idleLimit) {
    net::BodyLines lines;
    QElapsedTimer clock;
    clock.start();
    Fetched f;
    f.ok = net::httpGetText(url, lines, net::FetchOptions{idleLimit});
    f.elapsedMs = clock.elapsed();
    f.document = QByteArray::fromStdString(net::joinWithCrLf(lines));
    return f;
}

// The status URL the window composes for these boxes, "{port}" standing for the server's port.
std::string statusUrl(QByteArray address, QByteArray port, const QByteArray& password,
                      const QByteArray& parameter, std::uint16_t serverPort) {
    const QByteArray number = QByteArray::number(serverPort);
    return net::composeStatusUrl(text(address.replace("{port}", number)),
                                 text(port.replace("{port}", number)), text(password),
                                 text(parameter));
}

std::string urlFor(const ScriptedServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/current_state.xml?pw=pelix&";
}

const QByteArray kTail = support::kRequestTail;
const std::string kOk = "HTTP/1.0 200 OK\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// Generous for responses that come at once, so a loaded machine cannot fail them.
constexpr auto kPatient = 5000ms;

}  // namespace

class TestNetExchange : public QObject {
    Q_OBJECT

private slots:
    void requestBytes_data();
    void requestBytes();
    void failsBeforeSending_data();
    void failsBeforeSending();
    void refusedConnection();
    void responses_data();
    void responses();
    void idleLimit_data();
    void idleLimit();
    void endsEveryExchange();
    void sendDeadline();
};

void TestNetExchange::requestBytes_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("plain status request")
        << QByteArray("127.0.0.1") << QByteArray("{port}") << QByteArray("pelix") << QByteArray()
        << false
        << "GET /current_state.xml?pw=pelix& HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + kTail;
    QTest::newRow("command parameter")
        << QByteArray("127.0.0.1") << QByteArray("{port}") << QByteArray("pelix")
        << QByteArray("MS=1") << false
        << "GET /current_state.xml?pw=pelix&MS=1 HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + kTail;
    QTest::newRow("port with a leading zero named as typed")
        << QByteArray("127.0.0.1") << QByteArray("0{port}") << QByteArray("pelix")
        << QByteArray("R1=0") << false
        << "GET /current_state.xml?pw=pelix&R1=0 HTTP/1.0\r\nHost: 127.0.0.1:0{port}\r\n" + kTail;
    QTest::newRow("empty address goes to localhost over IPv4")
        << QByteArray() << QByteArray("{port}") << QByteArray("pelix") << QByteArray() << false
        << "GET /current_state.xml?pw=pelix& HTTP/1.0\r\nHost: localhost:{port}\r\n" + kTail;
    QTest::newRow("user-info in the address")
        << QByteArray("admin:pelix@127.0.0.1") << QByteArray("{port}") << QByteArray("pelix")
        << QByteArray() << false
        << "GET /current_state.xml?pw=pelix& HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
           "Authorization: Basic YWRtaW46cGVsaXg=\r\n" +
               kTail;
    QTest::newRow("IPv6 address in brackets")
        << QByteArray("[::1]") << QByteArray("{port}") << QByteArray("pelix") << QByteArray()
        << true << "GET /current_state.xml?pw=pelix& HTTP/1.0\r\nHost: [::1]:{port}\r\n" + kTail;
}

void TestNetExchange::requestBytes() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, parameter);
    QFETCH(bool, ipv6);
    QFETCH(QByteArray, request);

    ScriptedServer server({support::send(kOk + "Content-Length: 13\r\n\r\n<DI1>1</DI1>\n")},
                          ipv6 ? Loopback::IPv6 : Loopback::IPv4);
    if (!server.listening()) QSKIP("this machine has no such loopback address");
    const Fetched f = fetch(statusUrl(address, port, password, parameter, server.port()), kPatient);
    QVERIFY(f.ok);
    QCOMPARE(f.document, QByteArray("<DI1>1</DI1>\r\n"));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(requests[0]),
             request.replace("{port}", QByteArray::number(server.port())));
}

void TestNetExchange::failsBeforeSending_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("port");
    QTest::newRow("address with a port in it")
        << QByteArray("127.0.0.1:{port}") << QByteArray("{port}");
    QTest::newRow("IPv6 address without brackets") << QByteArray("::1") << QByteArray("{port}");
    QTest::newRow("blank after the address") << QByteArray("127.0.0.1 ") << QByteArray("{port}");
    QTest::newRow("CR LF in the address") << QByteArray("127.0.0.1\r\nX") << QByteArray("{port}");
    QTest::newRow("blank before the port") << QByteArray("127.0.0.1") << QByteArray(" {port}");
    QTest::newRow("tab after the port") << QByteArray("127.0.0.1") << QByteArray("{port}\t");
    QTest::newRow("port not a number") << QByteArray("127.0.0.1") << QByteArray("{port}x");
    QTest::newRow("empty port") << QByteArray("127.0.0.1") << QByteArray();
}

void TestNetExchange::failsBeforeSending() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, port);
    ScriptedServer server({support::send(kOk + "\r\n<DI1>")});
    QVERIFY(server.listening());
    const Fetched f = fetch(statusUrl(address, port, "pelix", "", server.port()), kPatient);
    QVERIFY(!f.ok);
    QVERIFY(f.document.isEmpty());
    QVERIFY(server.requests().empty());
    QCOMPARE(server.connections(), std::size_t(0));
}

void TestNetExchange::refusedConnection() {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(support::closedLoopbackPort()) + "/";
    QVERIFY(!fetch(url, kPatient).ok);
}

void TestNetExchange::responses_data() {
    QTest::addColumn<int>("index");
    const auto& table = support::responseCases();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].runsOverLoopback()) QTest::newRow(table[i].name.c_str()) << int(i);
}

// Each response gets its outcome within its idle limit and a margin, and leaves no socket open,
// neither the client's nor the server's.
void TestNetExchange::responses() {
    QFETCH(int, index);
    const support::ResponseCase& c = support::responseCases()[std::size_t(index)];

    const int handlesBefore = support::openHandles();
    {
        ScriptedServer server(c.script);
        QVERIFY(server.listening());
        const Fetched f = fetch(urlFor(server), c.idleLimit);
        QCOMPARE(f.ok, c.ok);
        QCOMPARE(f.document, QByteArray::fromStdString(c.document));
        QVERIFY2(f.elapsedMs < (c.idleLimit + support::kExchangeMargin).count(),
                 qPrintable(QString::number(f.elapsedMs) + " ms"));
        QCOMPARE(server.connections(), std::size_t(1));
        QCOMPARE(server.requests().size(), std::size_t(1));
        // A server that keeps the connection open sees the client close it.
        // qWaitFor, not QTRY_*: from Qt 6.8 those macros narrow their time-out to int inside
        // themselves, which the warnings-as-errors build rejects.
        if (c.endsSilent())
            QVERIFY(QTest::qWaitFor([&] { return server.peerCloses() == 1; }, 5000));
    }
    QCOMPARE(support::openHandles(), handlesBefore);
}

void TestNetExchange::idleLimit_data() {
    using namespace support;
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("atLeastMs");  // the exchange cannot be over sooner

    QTest::newRow("silent before the status line") << Script{staySilent()} << 300 << false << 300;
    QTest::newRow("silent after headers without a length")
        << Script{send(kOk + "\r\n<DI1>"), staySilent()} << 300 << false << 300;
    QTest::newRow("silent inside a stated length")
        << Script{send(kOk + "Content-Length: 10\r\n\r\nabc"), staySilent()} << 300 << false << 300;
    QTest::newRow("silent inside the headers")
        << Script{send(kOk + "Server: x\r\n"), staySilent()} << 300 << false << 300;

    // Six gaps of 250 ms, 1.5 s in all, against a 1 s limit: the wait starts anew with data.
    Script trickle{send(kOk + "Content-Length: 6\r\n\r\n")};
    for (int i = 0; i < 6; ++i) {
        trickle.push_back(pause(250ms));
        trickle.push_back(send("x"));
    }
    QTest::newRow("data keeps the wait alive") << trickle << 1000 << true << 1500;
}

void TestNetExchange::idleLimit() {
    QFETCH(Script, script);
    QFETCH(int, limitMs);
    QFETCH(bool, ok);
    QFETCH(int, atLeastMs);
    ScriptedServer server(std::move(script));
    QVERIFY(server.listening());
    const Fetched f = fetch(urlFor(server), std::chrono::milliseconds(limitMs));
    QCOMPARE(f.ok, ok);
    QVERIFY2(f.elapsedMs >= atLeastMs, QByteArray::number(f.elapsedMs).constData());
    // Bounded: a failure comes from the limit, not from the server's own give-up time.
    QVERIFY2(f.elapsedMs < atLeastMs + 5000, QByteArray::number(f.elapsedMs).constData());
}

// After the body the client closes its side, whatever the headers said.
void TestNetExchange::endsEveryExchange() {
    using namespace support;
    for (const std::string& response :
         {kOk + "Connection: keep-alive\r\nContent-Length: 1\r\n\r\nx",
          kChunked + "1\r\nx\r\n0\r\n\r\n", std::string("HTTP/1.1 204 No Content\r\n\r\n")}) {
        ScriptedServer server({send(response), staySilent()});
        QVERIFY(server.listening());
        QVERIFY(fetch(urlFor(server), kPatient).ok);
        QVERIFY(QTest::qWaitFor([&] { return server.peerCloses() == 1; }, 5000));
    }
}

// A request far larger than both sockets' buffers, to a peer that never reads, fails when the
// send deadline passes, long before the idle limit for response data would.
void TestNetExchange::sendDeadline() {
    support::DeafListener deaf;
    const std::string url = "http://127.0.0.1:" + std::to_string(deaf.port()) +
                            "/current_state.xml?pw=pelix&" + std::string(64 << 20, 'a');
    net::FetchOptions options;
    options.readIdleTimeout = 60s;
    options.sendTimeout = 300ms;
    net::BodyLines lines;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!net::httpGetText(url, lines, options));
    QCOMPARE_LT(clock.elapsed(), 20000);
    QCOMPARE(lines.size(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestNetExchange)
#include "tst_net_exchange.moc"
