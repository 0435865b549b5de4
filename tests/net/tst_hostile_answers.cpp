// Hostile answers against the real client over loopback: every answer a controller's network
// could deliver gets the outcome the reading rules give it, within a bounded time, and no
// socket is left open afterwards, neither the client's nor the server's.
#include <QtTest>
#include <chrono>
#include <string>

#include "net/http_get.h"
#include "tests/support/handles.h"
#include "tests/support/scripted_server.h"

using namespace std::chrono_literals;
using support::Script;
using support::ScriptedServer;

// Plays raw bytes to net::httpGetText() over a loopback connection and checks the result, the
// text, the time taken and the handles left open. answers_data() describes each case as a script,
// an idle limit and an expected outcome, and answers() runs one case per call with a server of its
// own. The lines fetched are joined with CR LF before the comparison, so expected documents end
// every line that way, whatever the server sent. The open handles are counted before the server
// exists and again once it is gone.
Q_DECLARE_METATYPE(support::Script)

namespace {

// Ends after the status line, so a row adds its own headers and the blank line.
const std::string kOk = "HTTP/1.0 200 OK\r\n";
// Already includes the blank line, so a row continues with the first chunk size.
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::size_t kMiB = 1024 * 1024;
// Idle limits: answers that come at once get one that a loaded machine cannot miss; the cases
// about silence get a short one.
constexpr int kPatientMs = 3000;
constexpr int kBriefMs = 300;

// `count` sends of `piece`: a stream that outlasts any bound the client has.
void appendRepeated(Script& script, const std::string& piece, int count) {
    for (int i = 0; i < count; ++i) script.push_back(support::send(piece));
}

}  // namespace

class TestHostileAnswers : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
};

void TestHostileAnswers::answers_data() {
    using namespace support;
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("idleLimitMs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("document");

    // A row that names no limit gets the patient one.
    auto good = [](const char* name, Script script, const QByteArray& document,
                   int limit = kPatientMs) {
        QTest::newRow(name) << std::move(script) << limit << true << document;
    };
    // A failed fetch is expected to leave no text at all, so the document is always empty here,
    // even where part of a body arrived.
    auto bad = [](const char* name, Script script, int limit = kPatientMs) {
        QTest::newRow(name) << std::move(script) << limit << false << QByteArray();
    };

    // Chunk sizes.
    bad("chunk size over 64 bits", {send(kChunked + "10000000000000000\r\nabc"), staySilent()});
    // This is 2^64 - 1, which still fits in 64 bits. Checking the digits for overflow is not
    // enough to refuse it, and adding to such a size would wrap round.
    bad("chunk size of 64 one bits", {send(kChunked + "FFFFFFFFFFFFFFFF\r\nabc"), staySilent()});
    bad("chunk size not hex", {send(kChunked + "zz\r\nabc\r\n0\r\n\r\n")});
    bad("chunk size missing", {send(kChunked + "\r\nabc\r\n0\r\n\r\n")});
    bad("chunk size negative", {send(kChunked + "-3\r\nabc\r\n0\r\n\r\n")});
    // The size 3 can be read, but its line runs on for 4096 bytes with no end.
    bad("chunk-size line without end", {send(kChunked + "3;" + std::string(4096, 'e'))});
    // After the three bytes "abc" a line end is due, and "def" stands there instead.
    bad("chunk data longer than its size", {send(kChunked + "3\r\nabcdef\r\n0\r\n\r\n")});
    // Forty-one digits with the value 3: the value counts, not the number of digits.
    good("chunk size with forty leading zeros",
         {send(kChunked + std::string(40, '0') + "3\r\nabc\r\n0\r\n\r\n")}, "abc\r\n");
    // The chunk of size 0 completes the body. The trailers lack their closing blank line and the
    // server goes silent, so a client that waited for them would run into its idle limit.
    good("chunk extension, trailers left unread",
         {send(kChunked + "3;name=\"v\"\r\nabc\r\n0\r\nX-Trailer: t\r\n"), staySilent()},
         "abc\r\n");

    // Content-Length.
    bad("negative length", {send(kOk + "Content-Length: -3\r\n\r\nabc")});
    // One more than the largest 64-bit value; cut to 64 bits it would become 0 and pass for an
    // empty body.
    bad("length of 2^64", {send(kOk + "Content-Length: 18446744073709551616\r\n\r\nabc")});
    bad("length of thirty digits",
        {send(kOk + "Content-Length: " + std::string(30, '9') + "\r\n\r\nabc")});
    bad("length with letters", {send(kOk + "Content-Length: 3x\r\n\r\nabc")});
    bad("two lengths that differ",
        {send(kOk + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")});
    // The server stays silent after the body, so the client has to stop after three bytes and not
    // wait for the close.
    good("two lengths that agree",
         {send(kOk + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc"), staySilent()},
         "abc\r\n");
    // Read by the length, the body would be the two bytes "5" and CR; read as chunks it is
    // "abcde".
    good("chunked wins over a length after it",
         {send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"
               "5\r\nabcde\r\n0\r\n\r\n")},
         "abcde\r\n");
    // The coding is found after another one and with a capital C. Nothing is unpacked for the gzip
    // named beside it: the chunk's bytes come out as sent.
    good("chunked named among other codings",
         {send("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")},
         "ok\r\n");

    // Line ends and odd bytes in the header block.
    good("header lines ended by a bare LF",
         {send("HTTP/1.0 200 OK\nContent-Length: 5\n\nhello"), staySilent()}, "hello\r\n");
    // Without a single LF no line ever ends, so the close comes before the status line is
    // complete.
    bad("header lines ended by a bare CR only",
        {send("HTTP/1.0 200 OK\rContent-Length: 5\r\rhello"), closeConnection()});
    // The text after the CR belongs to the value of X. Taken as a header, the length of 1 would
    // cut the body to "a".
    good("a bare CR cannot start a header line",
         {send(kOk + "X: a\rContent-Length: 1\r\n\r\nabc"), closeConnection()}, "abc\r\n");
    good("NUL byte in a header value",
         {send(kOk + "X: a" + std::string(1, '\0') + "b\r\nContent-Length: 3\r\n\r\nabc")},
         "abc\r\n");
    // The name no longer matches Content-Length, so the body runs to the close and is "abc", not
    // "a".
    good(
        "NUL byte in a header name hides it",
        {send(kOk + "Content" + std::string(1, '\0') + "-Length: 1\r\n\r\nabc"), closeConnection()},
        "abc\r\n");
    // Six bytes are sent: a, NUL, b, LF, NUL, c. Each of the two lines gets CR LF, which makes
    // nine, and the size is passed because QByteArray would otherwise stop at the first NUL.
    good("NUL bytes in the body kept",
         {send(kOk + "Content-Length: 6\r\n\r\na" + std::string(1, '\0') + "b\n" +
               std::string(1, '\0') + "c")},
         QByteArray("a\0b\r\n\0c\r\n", 9));
    good("header line without a colon ignored",
         {send(kOk + "garbage line\r\nContent-Length: 2\r\n\r\nok")}, "ok\r\n");

    // The bounds.
    bad("header line of several MiB",
        {send(kOk + "X: " + std::string(4 * kMiB, 'h') + "\r\n\r\nabc")});
    bad("status line of several MiB", {send("HTTP/1.0 200 " + std::string(4 * kMiB, 's'))});
    {
        // The header block ends without a length, so only the close could end this body. The
        // twenty pieces of 1 MiB that follow must go over the client's bound first.
        Script endless{send(kOk + "\r\n")};
        appendRepeated(endless, std::string(kMiB, 'b'), 20);
        bad("endless body without a length", std::move(endless));
    }
    {
        Script endless{send(kOk + "Content-Length: 1000000000000\r\n\r\n")};
        appendRepeated(endless, std::string(kMiB, 'b'), 20);
        bad("endless body with a huge length", std::move(endless));
    }
    {
        Script endless{send(kChunked)};
        // Hexadecimal 100000 is 1048576, exactly kMiB, so every chunk is well formed and only the
        // total is too much.
        appendRepeated(endless, "100000\r\n" + std::string(kMiB, 'b') + "\r\n", 20);
        bad("endless chunked body", std::move(endless));
    }
    {
        std::string interim;
        // Each interim answer takes 25 bytes, 25,000 in all, and must be skipped. The 4000 further
        // down make 100,000 bytes and must be given up.
        for (int i = 0; i < 1000; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
        good("a thousand 100 answers, then the answer",
             {send(interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}, "ok\r\n");
        std::string endless;
        for (int i = 0; i < 4000; ++i) endless += "HTTP/1.1 100 Continue\r\n\r\n";
        bad("100 answers without end", {send(endless), staySilent()});
    }
    {
        // 71,680 line ends and no status line: skipping blank lines has to have a bound too.
        std::string blank(70 * 1024, '\n');
        bad("blank lines without end", {send(blank), staySilent()});
    }

    // Status lines.
    bad("status line without a code", {send("HTTP/1.0\r\n\r\nabc"), closeConnection()});
    bad("status line with a blank but no code", {send("HTTP/1.0 \r\n\r\nabc"), closeConnection()});
    bad("status line with letters as code",
        {send("HTTP/1.0 OK 200\r\n\r\nabc"), closeConnection()});
    // The code is all digits but larger than a 32-bit integer can hold.
    bad("status code too long for a number",
        {send("HTTP/1.0 2000000000000 OK\r\n\r\nabc"), closeConnection()});
    // The answer does not begin with "HTTP/", so all of it is taken as the body: the status line
    // and the header show up as text, and the last line gains its CR LF.
    good("byte-order mark before the status line",
         {send("\xEF\xBB\xBFHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n<DI1>"), closeConnection()},
         "\xEF\xBB\xBFHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n<DI1>\r\n");
    // A 204 has no body whatever length it announces, so the fetch succeeds with no text and does
    // not wait.
    good("204 with a length and bytes after it",
         {send("HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\nhello"), staySilent()}, "");

    // Resets and closes in every part of the answer.
    bad("reset in the middle of the headers",
        {send(kOk + "Content-Le"), pause(50ms), resetConnection()});
    // The size "a" announces ten bytes and three arrive. The pause gives the client time to read
    // them, since a reset can discard data not yet read.
    bad("reset in a chunk", {send(kChunked + "a\r\nabc"), pause(50ms), resetConnection()});
    bad("reset in a length-delimited body",
        {send(kOk + "Content-Length: 10\r\n\r\nabc"), pause(50ms), resetConnection()});
    // With no length announced, the end of the connection ends the body, and here even a reset
    // counts as that. The lines received so far are kept.
    good("reset in a close-delimited body",
         {send(kOk + "\r\n<DI1>1</DI1>\nab"), pause(50ms), resetConnection()},
         "<DI1>1</DI1>\r\nab\r\n");
    bad("closed after an interim answer",
        {send("HTTP/1.1 100 Continue\r\n\r\n"), closeConnection()});
    // The three bytes are complete, but the chunk ends only with its CR LF and the last chunk
    // never came.
    bad("closed between chunk data and its line end",
        {send(kChunked + "3\r\nabc"), closeConnection()});

    // Time.
    {
        // Sixteen bytes 200 ms apart against a 1 s limit: slow, but never idle for the limit.
        const std::string answer = "HTTP/1.0 200\n\nok";
        // The whole answer takes about 3.2 s, over three times the limit, so the limit has to
        // start again with each byte received.
        Script trickle;
        for (const char c : answer) {
            trickle.push_back(send(std::string(1, c)));
            trickle.push_back(pause(200ms));
        }
        good("one byte every 200 ms", std::move(trickle), "ok\r\n", 1000);
    }
    // The pause is three times the limit, so the rest of the answer comes too late.
    bad("a pause longer than the limit in the headers",
        {send("HTTP/1.0 200 OK\r\n"), pause(900ms), send("\r\nok")}, kBriefMs);
    bad("accepts and never speaks", {staySilent()}, kBriefMs);
    // Silence does not end a body without a length, unlike a close or the reset above, so the text
    // received is dropped.
    bad("silent after headers without a length", {send(kOk + "\r\n<DI1>"), staySilent()}, kBriefMs);
}

void TestHostileAnswers::answers() {
    QFETCH(Script, script);
    QFETCH(int, idleLimitMs);
    QFETCH(bool, ok);
    QFETCH(QByteArray, document);
    // Has to be read before the script is moved into the server below.
    const bool endsSilent = !script.empty() && script.back().kind == support::Step::Kind::Silent;

    const int fdsBefore = support::openHandles();
    {
        ScriptedServer server(std::move(script));
        QVERIFY(server.listening());
        const std::string url =
            "http://127.0.0.1:" + std::to_string(server.port()) + "/current_state.xml?pw=pelix&";

        net::BodyLines lines;
        QElapsedTimer clock;
        clock.start();
        const bool fetched =
            net::httpGetText(url, lines, net::FetchOptions{std::chrono::milliseconds(idleLimitMs)});
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(fetched, ok);
        const std::string joined = net::joinWithCrLf(lines);
        // The size is passed along so that NUL bytes in the text are compared too.
        QCOMPARE(QByteArray(joined.data(), qsizetype(joined.size())), document);
        // Bounded: no answer holds the client much past its idle limit, however it trickles.
        QVERIFY2(elapsed < idleLimitMs + 5000, qPrintable(QString::number(elapsed) + " ms"));
        // One connection per fetch: a failure does not lead to a second try.
        QCOMPARE(server.connections(), std::size_t(1));
        // A server that keeps the connection open sees the client close it.
        if (endsSilent) QTRY_COMPARE_WITH_TIMEOUT(server.peerCloses(), std::size_t(1), 5000);
    }
    // Stands outside the block, so the server and its sockets are gone by now and a difference
    // means a handle left open.
    QCOMPARE(support::openHandles(), fdsBefore);
}

// Runs with a QCoreApplication and needs no display, as no widget is used here.
QTEST_GUILESS_MAIN(TestHostileAnswers)
#include "tst_hostile_answers.moc"
