// How the simulated controller reads a request and what it answers, without sockets.
#include <QtTest>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/xml_value.h"
#include "sim/controller_service.h"
#include "sim/device_model.h"
#include "sim/request_head.h"
#include "tests/support/sim_support.h"

using namespace std::chrono_literals;
using controller_sim::ParseStatus;
using support::ManualClock;

namespace {

// The request the window sends for a status, with its header lines.
const QByteArray kWindowRequest =
    "GET /current_state.xml?pw=pelix&MS=1 HTTP/1.0\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "Keep-Alive: 300\r\n"
    "Connection: keep-alive\r\n"
    "User-Agent: Mozilla/4.0 (compatible)\r\n"
    "\r\n";

// The view is built with an explicit size, so a NUL inside the bytes reaches the parser instead of
// ending them. It lasts only for the call: get() passes a temporary, so the result must not point
// back into the input.
controller_sim::ParseResult parse(const QByteArray& bytes) {
    return controller_sim::parseRequestHead(std::string_view(bytes.constData(), bytes.size()));
}

// A response taken apart by split(); status stays a number so that rows can compare it directly.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

Answer split(const std::string& response) {
    Answer a;
    const QByteArray all = QByteArray::fromStdString(response);
    const auto end = all.indexOf("\r\n\r\n");
    // The head stops before the blank line, so its last header has no line end. Checks therefore
    // search for a header with "\r\n" in front of it, not behind.
    a.head = all.left(end);
    // The 4 skips the "\r\n\r\n" itself, so body.size() is the number Content-Length has to give.
    a.body = all.mid(end + 4);
    // "HTTP/1.1 " is 9 characters long, so the three digits of the code start at offset 9.
    a.status = all.mid(9, 3).toInt();
    return a;
}

// A device, the service in front of it, and requests made the way the server makes them.
struct Controller {
    // An empty password is a valid setting and stands for a controller that has none.
    explicit Controller(std::string password = "pelix")
        : device(settings(), clock.function()), service(device, std::move(password)) {}

    // Static because it runs while the object is still being built. The 4 s travel is what the
    // tests' clock steps are measured against: 2000ms is half the way.
    static controller_sim::DeviceSettings settings() {
        controller_sim::DeviceSettings s;
        s.travel = 4000ms;
        return s;
    }

    // The target goes into the request line as it is, so it must already be percent-encoded; a raw
    // blank in it would make parse() refuse the line and the answer come from reject().
    controller_sim::Exchange get(const QByteArray& target) {
        const controller_sim::ParseResult parsed = parse("GET " + target + " HTTP/1.0\r\n\r\n");
        if (parsed.status != ParseStatus::Complete) {
            return service.reject(parsed.errorStatus, parsed.reason);
        }
        return service.answer(parsed.request);
    }

    // Sends a real request each time, so a command in the target acts again with every call; this
    // is no mere look at the state. Use "pw=pelix&" to read without a command.
    std::string value(const QByteArray& target, std::string_view parent, std::string_view child) {
        return net::xmlValue(parent, child, split(get(target).response).body.toStdString());
    }

    // Members are built in the order of declaration: device is given the clock's function and
    // service is given device, so the three must stay in this order.
    ManualClock clock;
    controller_sim::DeviceModel device;
    controller_sim::ControllerService service;
};

}  // namespace

// Every test function that needs a controller makes its own, so no door position, relay or clock
// time carries over from one row to the next.
class SimRequests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs it once for
    // each row made there. The names must match exactly, and so must the column names and types
    // and their QFETCH lines.
    void readsGoodHeads_data();
    void readsGoodHeads();
    void refusesBadHeads_data();
    void refusesBadHeads();
    void boundsTheHeadSize();

    void decodesQueries_data();
    void decodesQueries();

    void answersStatusWithLengthAndClose();
    void refusesWrongPasswordWithoutActing_data();
    void refusesWrongPasswordWithoutActing();
    void commandsShowInTheirOwnAnswer();
    void answersOtherMethodsAndPaths_data();
    void answersOtherMethodsAndPaths();
    void logNeverHoldsThePassword_data();
    void logNeverHoldsThePassword();
};

void SimRequests::readsGoodHeads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("minor");

    QTest::newRow("the window's request")
        << kWindowRequest << QByteArray("GET") << QByteArray("/current_state.xml")
        << QByteArray("pw=pelix&MS=1") << 0;
    // The query is expected raw, with "%20" and the trailing "&" untouched: decoding is left to
    // parseQuery(), which has to see the separators first.
    QTest::newRow("HTTP/1.1 with Host")
        << QByteArray("GET /current_state.xml?pw=a%20b& HTTP/1.1\r\nHost: localhost\r\n\r\n")
        << QByteArray("GET") << QByteArray("/current_state.xml") << QByteArray("pw=a%20b&") << 1;
    QTest::newRow("LF line ends") << QByteArray("GET /x?y HTTP/1.0\nAccept: */*\n\n")
                                  << QByteArray("GET") << QByteArray("/x") << QByteArray("y") << 0;
    // Two empty lines, one ended by CRLF and one by LF, come first. They count as consumed: 3
    // bytes and an 18-byte head make 21.
    QTest::newRow("empty lines before the request line")
        << QByteArray("\r\n\nGET / HTTP/1.0\r\n\r\n") << QByteArray("GET") << QByteArray("/")
        << QByteArray() << 0;
    // The scheme may be in upper case, and scheme, host and port are dropped from the path. The
    // Host header lacks the target's port, and the head still passes.
    QTest::newRow("absolute target")
        << QByteArray(
               "GET HTTP://127.0.0.1:8080/current_state.xml?pw=x HTTP/1.1\r\n"
               "Host: 127.0.0.1\r\n\r\n")
        << QByteArray("GET") << QByteArray("/current_state.xml") << QByteArray("pw=x") << 1;
    QTest::newRow("absolute target without path")
        << QByteArray("GET http://h HTTP/1.0\r\n\r\n") << QByteArray("GET") << QByteArray("/")
        << QByteArray() << 0;
    // The "?" ends the host part even without a slash, so "h:80" is cut off and the path becomes
    // "/".
    QTest::newRow("absolute target with a query but no path")
        << QByteArray("GET http://h:80?pw=x HTTP/1.0\r\n\r\n") << QByteArray("GET")
        << QByteArray("/") << QByteArray("pw=x") << 0;
    // Unlike the query, the path is decoded by the parser: "%5F" becomes "_", so the service
    // compares plain paths.
    QTest::newRow("encoded path") << QByteArray("GET /current%5Fstate.xml HTTP/1.0\r\n\r\n")
                                  << QByteArray("GET") << QByteArray("/current_state.xml")
                                  << QByteArray() << 0;
    // POST passes here because the parser takes the method as it comes; refusing it with 405 is
    // the service's part.
    QTest::newRow("header value with tabs, no blank after colon")
        << QByteArray("POST / HTTP/1.0\r\nX-A:\tone\ttwo \r\n\r\n") << QByteArray("POST")
        << QByteArray("/") << QByteArray() << 0;
}

void SimRequests::readsGoodHeads() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(int, minor);

    const auto r = parse(bytes);
    QCOMPARE(r.status, ParseStatus::Complete);
    // Consumed covers everything up to and including the blank line that ends the head.
    QCOMPARE(r.consumed, std::size_t(bytes.size()));
    QCOMPARE(QByteArray::fromStdString(r.request.method), method);
    QCOMPARE(QByteArray::fromStdString(r.request.path), path);
    QCOMPARE(QByteArray::fromStdString(r.request.rawQuery), query);
    QCOMPARE(r.request.minorVersion, minor);

    // Arriving a byte at a time, the head is incomplete until its last byte.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        const auto partial = parse(bytes.left(n));
        QVERIFY2(partial.status == ParseStatus::NeedMore, qPrintable(QString::number(n)));
    }
}

void SimRequests::refusesBadHeads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    QTest::newRow("garbage") << QByteArray("garbage\r\n\r\n") << 400;
    // A complete but wrong request line is refused at once; waiting for the blank line would only
    // hold the connection.
    QTest::newRow("bad request line before the head ends") << QByteArray("garbage\r\n") << 400;
    QTest::newRow("no version") << QByteArray("GET /current_state.xml\r\n\r\n") << 400;
    QTest::newRow("two blanks") << QByteArray("GET  / HTTP/1.0\r\n\r\n") << 400;
    QTest::newRow("blank in target") << QByteArray("GET /a b HTTP/1.0\r\n\r\n") << 400;
    QTest::newRow("control byte in target") << QByteArray("GET /a\x01 HTTP/1.0\r\n\r\n") << 400;
    QTest::newRow("8-bit byte in target") << QByteArray("GET /\xe4 HTTP/1.0\r\n\r\n") << 400;
    QTest::newRow("target not a path")
        << QByteArray("GET current_state.xml HTTP/1.0\r\n\r\n") << 400;
    QTest::newRow("malformed escape in path") << QByteArray("GET /%zz HTTP/1.0\r\n\r\n") << 400;
    // The path is checked after decoding, since "%0d%0a" looks harmless until then. Paths appear
    // in the log line, where a decoded line end would break one entry into two.
    QTest::newRow("escaped line end in path")
        << QByteArray("GET /current_state.xml%0d%0aX:y HTTP/1.0\r\n\r\n") << 400;
    QTest::newRow("escaped NUL in path") << QByteArray("GET /a%00 HTTP/1.0\r\n\r\n") << 400;
    QTest::newRow("escaped DEL in path") << QByteArray("GET /a%7F HTTP/1.0\r\n\r\n") << 400;
    // This is 400, since the version is not written as HTTP requires; the next row is well formed
    // but names a major version not served, which is 505.
    QTest::newRow("version in lower case") << QByteArray("GET / http/1.0\r\n\r\n") << 400;
    QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.0\r\nHost\r\n\r\n") << 400;
    QTest::newRow("blank before colon") << QByteArray("GET / HTTP/1.0\r\nHost : x\r\n\r\n") << 400;
    // A line that starts with a blank would continue the header above it; such folding is refused,
    // not joined.
    QTest::newRow("folded header")
        << QByteArray("GET / HTTP/1.0\r\nX-A: one\r\n two\r\n\r\n") << 400;
    // The length is given because a plain literal would end at the NUL: 16 bytes of request line,
    // 6 of "X-A: a", the NUL, "b" and 4 of line ends make 28.
    QTest::newRow("NUL in header value")
        << QByteArray("GET / HTTP/1.0\r\nX-A: a\0b\r\n\r\n", 28) << 400;
    // A CR not followed by LF does not end a line, so the rest up to the CRLF belongs to the
    // request line and spoils it.
    QTest::newRow("stray CR") << QByteArray("GET / HTTP/1.0\rX: y\r\n\r\n") << 400;
    // Host is required from HTTP/1.1 on; heads with HTTP/1.0 pass without it.
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    // "Host" and "host" are the same header, as names ignore letter case, and a second one is
    // refused even in HTTP/1.0.
    QTest::newRow("two Host headers")
        << QByteArray("GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n") << 400;
}

void SimRequests::refusesBadHeads() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    const auto r = parse(bytes);
    QCOMPARE(r.status, ParseStatus::Bad);
    QCOMPARE(r.errorStatus, status);
    // The reason is what get() hands on to reject(), so a refusal has to name one.
    QVERIFY(!r.reason.empty());
}

void SimRequests::boundsTheHeadSize() {
    const QByteArray start = "GET / HTTP/1.0\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    // The limit counts the whole head, line ends included. With 23 bytes in start and 4 in end,
    // the padding is the limit less 27, and one more byte must tip it over.
    const auto pad = qsizetype(controller_sim::kMaxRequestHeadBytes) - start.size() - end.size();
    const QByteArray atLimit = start + QByteArray(pad, 'a') + end;
    QCOMPARE(parse(atLimit).status, ParseStatus::Complete);

    const QByteArray overLimit = start + QByteArray(pad + 1, 'a') + end;
    QCOMPARE(parse(overLimit).status, ParseStatus::Bad);
    QCOMPARE(parse(overLimit).errorStatus, 400);

    // A head that never ends is refused once it passes the limit, not kept waiting for.
    const QByteArray endless =
        start + QByteArray(qsizetype(controller_sim::kMaxRequestHeadBytes) - start.size() + 1, 'a');
    // The full input is one byte over the limit, so without its last byte it is exactly at the
    // limit and still counts as unfinished.
    QCOMPARE(parse(endless.left(endless.size() - 1)).status, ParseStatus::NeedMore);
    QCOMPARE(parse(endless).status, ParseStatus::Bad);
}

void SimRequests::decodesQueries_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArrayList>("pairs");  // key, value, key, value, ...

    QTest::newRow("password and command")
        << QByteArray("pw=pelix&MS=1") << true << QByteArrayList{"pw", "pelix", "MS", "1"};
    // The trailing "&" leaves an empty piece, which gives no pair.
    QTest::newRow("empty command after the password")
        << QByteArray("pw=pelix&") << true << QByteArrayList{"pw", "pelix"};
    // A bare "+" means a blank, so a plus sign in a password has to be sent as "%2B".
    QTest::newRow("escapes and plus")
        << QByteArray("pw=p%40ss%20w+rd%2B") << true << QByteArrayList{"pw", "p@ss w rd+"};
    // Pieces are split at "&" and "=" before they are decoded. The other way round, this one value
    // would turn into a password and a command.
    QTest::newRow("escaped separators stay in the value")
        << QByteArray("pw=%26MS%3D1") << true << QByteArrayList{"pw", "&MS=1"};
    // The expected value has its length given, so that the "x" behind the NUL is compared too.
    QTest::newRow("lower-case hex and a NUL")
        << QByteArray("pw=%ff%00x") << true << QByteArrayList{"pw", QByteArray("\xff\0x", 3)};
    QTest::newRow("empty pieces") << QByteArray("&&MS=2&") << true << QByteArrayList{"MS", "2"};
    QTest::newRow("key alone") << QByteArray("MS") << true << QByteArrayList{"MS", ""};
    // Only the first "=" separates key from value.
    QTest::newRow("second equals sign")
        << QByteArray("a=b=c") << true << QByteArrayList{"a", "b=c"};
    QTest::newRow("escape cut at the end") << QByteArray("pw=abc%4") << false << QByteArrayList{};
    // One malformed escape makes the whole query invalid; the sound "MS=1" behind it is not handed
    // out either.
    QTest::newRow("lone percent") << QByteArray("pw=%&MS=1") << false << QByteArrayList{};
    QTest::newRow("not hex") << QByteArray("pw=%g0") << false << QByteArrayList{};
}

void SimRequests::decodesQueries() {
    QFETCH(QByteArray, query);
    QFETCH(bool, valid);
    QFETCH(QByteArrayList, pairs);
    const auto params = controller_sim::parseQuery(query.toStdString());
    QCOMPARE(params.has_value(), valid);
    // An invalid query has no list, so the loop below must not be reached.
    if (!valid) return;
    QByteArrayList got;
    // Pairs are compared in the order they came, which matters where a key appears twice and the
    // first counts.
    for (const auto& p : *params) {
        got << QByteArray::fromStdString(p.key) << QByteArray::fromStdString(p.value);
    }
    QCOMPARE(got, pairs);
}

void SimRequests::answersStatusWithLengthAndClose() {
    Controller c;
    const controller_sim::ParseResult parsed = parse(kWindowRequest);
    QCOMPARE(parsed.status, ParseStatus::Complete);
    const Answer a = split(c.service.answer(parsed.request).response);
    QCOMPARE(a.status, 200);
    // The answer names HTTP/1.1 although the request was HTTP/1.0.
    QVERIFY(a.head.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(a.head.contains("\r\nContent-Length: " + QByteArray::number(a.body.size())));
    QVERIFY(a.head.contains("\r\nConnection: close"));
    QVERIFY(a.head.contains("\r\nContent-Type: text/xml"));
    QVERIFY(a.body.contains("<DI1>"));
}

void SimRequests::refusesWrongPasswordWithoutActing_data() {
    QTest::addColumn<QByteArray>("password");  // the controller's
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("right") << QByteArray("pelix") << QByteArray("/current_state.xml?pw=pelix&MS=1")
                           << true;
    QTest::newRow("wrong") << QByteArray("pelix") << QByteArray("/current_state.xml?pw=pelox&MS=1")
                           << false;
    QTest::newRow("other letter case")
        << QByteArray("pelix") << QByteArray("/current_state.xml?pw=Pelix&MS=1") << false;
    QTest::newRow("missing") << QByteArray("pelix") << QByteArray("/current_state.xml?MS=1")
                             << false;
    QTest::newRow("no query at all")
        << QByteArray("pelix") << QByteArray("/current_state.xml") << false;
    QTest::newRow("empty, controller has one")
        << QByteArray("pelix") << QByteArray("/current_state.xml?pw=&MS=1") << false;
    // With no password set, an empty "pw=" matches it and the command is carried out.
    QTest::newRow("empty, controller has none")
        << QByteArray() << QByteArray("/current_state.xml?pw=&MS=1") << true;
    QTest::newRow("percent-encoded")
        << QByteArray("p&ss w%rd+") << QByteArray("/current_state.xml?pw=p%26ss%20w%25rd%2B&MS=1")
        << true;
    // The raw text after "pw=" equals the password, but it decodes to the password "a" and a
    // command MS=1. It would match only if the password were compared before splitting.
    QTest::newRow("a command hidden in the password")
        << QByteArray("a&MS=1") << QByteArray("/current_state.xml?pw=a&MS=1") << false;
    // A later, correct pw does not make up for a wrong first one.
    QTest::newRow("the first pw counts")
        << QByteArray("pelix") << QByteArray("/current_state.xml?pw=x&pw=pelix&MS=1") << false;
}

void SimRequests::refusesWrongPasswordWithoutActing() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, target);
    QFETCH(bool, accepted);

    Controller c(password.toStdString());
    const Answer a = split(c.get(target).response);
    // A wrong password is no HTTP error: the status is 200 either way, and the body tells the two
    // apart by holding <Message> or <DI1>.
    QCOMPARE(a.status, 200);
    QCOMPARE(a.body.contains("<DI1>"), accepted);
    QCOMPARE(a.body.contains("<Message>"), !accepted);

    // A refused request moves nothing.
    c.clock.advance(1000ms);
    QCOMPARE(c.device.snapshot().opener,
             accepted ? controller_sim::OpenerState::Opening : controller_sim::OpenerState::Closed);
}

void SimRequests::commandsShowInTheirOwnAnswer() {
    Controller c;
    QCOMPARE(c.value("/current_state.xml?pw=pelix&MS=1", "Main", "StateName"), "Opening");
    // Half of the 4 s travel passes, so the opener stops midway, and closing from there takes the
    // same 2 s again: the second step brings it exactly to Closed.
    c.clock.advance(2000ms);
    QCOMPARE(c.value("/current_state.xml?pw=pelix&MS=2", "Main", "StateName"), "Stopped");
    QCOMPARE(c.value("/current_state.xml?pw=pelix&MS=0", "Main", "StateName"), "Closing");
    c.clock.advance(2000ms);
    QCOMPARE(c.value("/current_state.xml?pw=pelix&", "Main", "StateName"), "Closed");
    QCOMPARE(c.value("/current_state.xml?pw=pelix&", "DI1", "State"), "1");

    QCOMPARE(c.value("/current_state.xml?pw=pelix&R1=1", "Relay1", "State"), "1");
    QCOMPARE(c.value("/current_state.xml?pw=pelix&R2=1", "Relay2", "State"), "1");
    QCOMPARE(c.value("/current_state.xml?pw=pelix&R1=0", "Relay1", "State"), "0");
    // Sending R1=0 again changes nothing: the command sets a state and does not toggle it, and the
    // other relay keeps its own.
    QCOMPARE(c.value("/current_state.xml?pw=pelix&R1=0", "Relay2", "State"), "1");

    // A command the controller does not know is ignored, and the status is answered.
    QCOMPARE(c.value("/current_state.xml?pw=pelix&XY=9", "Main", "StateName"), "Closed");
    // Asked again through get(), because value() returns only text from the body and drops the log
    // line.
    const auto log = c.get("/current_state.xml?pw=pelix&XY=9").logLine;
    QVERIFY2(log.find("XY=9 ignored") != std::string::npos, log.c_str());
}

void SimRequests::answersOtherMethodsAndPaths_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // The heads in these rows are all well formed, so parse() completes them and the refusal has
    // to come from the service.
    QTest::newRow("POST") << QByteArray("POST /current_state.xml?pw=pelix& HTTP/1.0\r\n\r\n")
                          << 405;
    QTest::newRow("method in lower case")
        << QByteArray("get /current_state.xml?pw=pelix& HTTP/1.0\r\n\r\n") << 405;
    // No password is sent, and the answer is still 404.
    QTest::newRow("root") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 404;
    QTest::newRow("path in other letter case")
        << QByteArray("GET /Current_State.xml?pw=pelix& HTTP/1.0\r\n\r\n") << 404;
    QTest::newRow("trailing slash")
        << QByteArray("GET /current_state.xml/?pw=pelix& HTTP/1.0\r\n\r\n") << 404;
    // The parser hands the query on undecoded, so this escape is found only when the service
    // decodes it; the same fault in a path already fails in parse().
    QTest::newRow("malformed escape in query")
        << QByteArray("GET /current_state.xml?pw=pelix&MS=%1 HTTP/1.0\r\n\r\n") << 400;
}

void SimRequests::answersOtherMethodsAndPaths() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    Controller c;
    const auto parsed = parse(request);
    QCOMPARE(parsed.status, ParseStatus::Complete);
    const Answer a = split(c.service.answer(parsed.request).response);
    QCOMPARE(a.status, status);
    QVERIFY(a.head.contains("\r\nContent-Length: " + QByteArray::number(a.body.size())));
    // HTTP requires a 405 to list the methods allowed, and the other refusals must not carry that
    // header.
    QCOMPARE(a.head.contains("\r\nAllow: GET"), status == 405);
    QVERIFY(!a.body.contains("<DI1>"));
}

void SimRequests::logNeverHoldsThePassword_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("logged");  // a part the log line must hold

    QTest::newRow("right password") << QByteArray("/current_state.xml?pw=SECRET&MS=1")
                                    << QByteArray("GET /current_state.xml?pw=***&MS=1 -> 200");
    // The wrong password contains the right one, so the search for SECRET also finds it if a
    // refused password is logged as it was sent.
    QTest::newRow("wrong password")
        << QByteArray("/current_state.xml?pw=SECRETX&") << QByteArray("200 wrong password");
    // "%77" is "w", so the key is pw once decoded. Masking has to go by the decoded key, since a
    // search for "pw=" in the raw text would miss it.
    QTest::newRow("key written in escapes")
        << QByteArray("/current_state.xml?p%77=SECRET&") << QByteArray("?pw=***&");
    // Both values are masked, although only the first is compared.
    QTest::newRow("password twice")
        << QByteArray("/current_state.xml?pw=SECRET&pw=SECRET") << QByteArray("?pw=***&pw=***");
    QTest::newRow("unknown path") << QByteArray("/other?pw=SECRET") << QByteArray("404");
    // This query cannot be decoded, so there are no pairs to mask by; the log line must still keep
    // the password out.
    QTest::newRow("malformed query")
        << QByteArray("/current_state.xml?pw=SECRET&%zz=1") << QByteArray("400");
}

void SimRequests::logNeverHoldsThePassword() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, logged);
    Controller c("SECRET");
    const std::string log = c.get(target).logLine;
    QVERIFY2(log.find("SECRET") == std::string::npos, log.c_str());
    QVERIFY2(log.find(logged.toStdString()) != std::string::npos, log.c_str());
}

// Runs with a core application only, so the tests need no display. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SimRequests)
#include "tst_sim_requests.moc"
