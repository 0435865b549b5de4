// Reading answers and turning bodies into status documents, fed from memory with no sockets.
// Every answer is fed both whole and one byte at a time, each piece placed right before a
// page that cannot be read, so that a read past the end of a piece faults at once.
#include <QtTest>
#include <cstring>
#include <memory>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define LUMENO_GUARD_PAGES 1
#endif

#include "net/body_lines.h"
#include "net/response_reader.h"

using net::ResponseReader;
using Result = ResponseReader::Result;
using Error = ResponseReader::Error;

Q_DECLARE_METATYPE(ResponseReader::Result)
Q_DECLARE_METATYPE(ResponseReader::Error)

namespace {

#ifdef LUMENO_GUARD_PAGES
// Memory whose end borders an inaccessible page: bytes placed with place() end right at it.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t capacity) {
        page_ = std::size_t(sysconf(_SC_PAGESIZE));
        dataBytes_ = (capacity + page_ - 1) / page_ * page_;
        void* base = mmap(nullptr, dataBytes_ + page_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) qFatal("mmap failed");
        base_ = static_cast<char*>(base);
        if (mprotect(base_ + dataBytes_, page_, PROT_NONE) != 0) qFatal("mprotect failed");
    }
    ~GuardedBuffer() { munmap(base_, dataBytes_ + page_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::string_view place(const char* data, std::size_t size) {
        char* start = base_ + dataBytes_ - size;
        if (size) std::memcpy(start, data, size);
        return {start, size};
    }

private:
    std::size_t page_ = 0;
    std::size_t dataBytes_ = 0;
    char* base_ = nullptr;
};
#else
// Without guard pages: an exact-size heap block, which a sanitiser build still guards.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t) {}
    std::string_view place(const char* data, std::size_t size) {
        block_ = std::make_unique<char[]>(size ? size : 1);
        if (size) std::memcpy(block_.get(), data, size);
        return {block_.get(), size};
    }

private:
    std::unique_ptr<char[]> block_;
};
#endif

const char* resultName(Result r) {
    switch (r) {
        case Result::NeedMore:
            return "NeedMore";
        case Result::Done:
            return "Done";
        case Result::Error:
            return "Error";
    }
    return "?";
}

// What a reader ended with, as one text, so that a failing comparison shows all of it.
QByteArray outcome(const ResponseReader& reader, Result last) {
    QByteArray text = resultName(last);
    if (last != reader.result()) text += " (result() disagrees)";
    if (last == Result::Error) return text + ": " + net::errorReason(reader.error());
    text += " status " + QByteArray::number(reader.statusCode());
    if (last == Result::Done) {
        text += " body [" + QByteArray(reader.body().data(), qsizetype(reader.body().size())) + "]";
    }
    return text;
}

QByteArray expectedOutcome(Result result, Error error, int status, const QByteArray& body) {
    QByteArray text = resultName(result);
    if (result == Result::Error) return text + ": " + net::errorReason(error);
    text += " status " + QByteArray::number(status);
    if (result == Result::Done) text += " body [" + body + "]";
    return text;
}

QByteArray readWhole(const QByteArray& answer, bool closed, ResponseReader::Limits limits) {
    GuardedBuffer buffer(std::size_t(answer.size()));
    ResponseReader reader(limits);
    Result r = reader.feed(buffer.place(answer.constData(), std::size_t(answer.size())));
    if (closed) r = reader.endOfConnection();
    return outcome(reader, r);
}

QByteArray readByteByByte(const QByteArray& answer, bool closed, ResponseReader::Limits limits) {
    GuardedBuffer buffer(1);
    ResponseReader reader(limits);
    Result r = reader.result();
    for (const char c : answer) r = reader.feed(buffer.place(&c, 1));
    if (closed) r = reader.endOfConnection();
    return outcome(reader, r);
}

const QByteArray kOk = "HTTP/1.0 200 OK\r\n";

}  // namespace

class TestNetReader : public QObject {
    Q_OBJECT

private slots:
    void answer_data();
    void answer();
    void bounds_data();
    void bounds();
    void boundsAtFullSize();
    void emptyFeedChangesNothing();
    void lines_data();
    void lines();
};

void TestNetReader::answer_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closed");  // the connection ends after the bytes
    QTest::addColumn<Result>("result");
    QTest::addColumn<Error>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const bool open = false;
    const bool closed = true;
    auto done = [](const char* name, const QByteArray& answer, bool end, int status,
                   const QByteArray& body) {
        QTest::newRow(name) << answer << end << Result::Done << Error::None << status << body;
    };
    auto error = [](const char* name, const QByteArray& answer, bool end, Error e) {
        QTest::newRow(name) << answer << end << Result::Error << e << 0 << QByteArray();
    };

    // Where the body ends.
    done("content-length", kOk + "Content-Length: 5\r\n\r\nhello", open, 200, "hello");
    done("bytes after the stated length ignored", kOk + "Content-Length: 2\r\n\r\nhello", open, 200,
         "he");
    done("zero length", kOk + "Content-Length: 0\r\n\r\n", open, 200, "");
    done("same length twice", kOk + "Content-Length: 1\r\nContent-Length:  1 \r\n\r\nx", open, 200,
         "x");
    done("chunked",
         kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n", open,
         200, "hello world");
    done("chunked, upper-case hex, LF ends, no trailer read",
         kOk + "transfer-encoding: Chunked\r\n\r\nA\nABCDEFGHIJ\n00 \nTrailer: x", open, 200,
         "ABCDEFGHIJ");
    done("chunked among other codings",
         kOk + "Transfer-Encoding: gzip , chunked\r\n\r\n1\r\nz\r\n0\r\n", open, 200, "z");
    done("chunked wins over a length",
         kOk + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", open,
         200, "abc");
    done("chunked wins over a bad length",
         kOk + "Content-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", open, 200, "");
    done("until close", kOk + "Server: x\r\n\r\nabc\r\ndef", closed, 200, "abc\r\ndef");
    done("until close, empty", kOk + "\r\n", closed, 200, "");
    QTest::newRow("until close, still open")
        << kOk + "\r\nabc" << open << Result::NeedMore << Error::None << 200 << QByteArray();
    done("204 has no body", "HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\n", open, 204, "");
    done("304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", open,
         304, "");

    // How the status line is found.
    done("100 then the real status line",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", open, 200,
         "ok");
    done("100 with headers of its own",
         "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n\r\nHTTP/1.0 200 OK\r\n\r\nok", closed,
         200, "ok");
    done("blank lines before the status line", "\r\n\n\r\n" + kOk + "Content-Length: 1\r\n\r\nx",
         open, 200, "x");
    done("status line in lower case", "http/1.0 200 ok\r\ncontent-length: 1\r\n\r\nx", open, 200,
         "x");
    done("LF-only line ends", "HTTP/1.0 200 OK\nContent-Length: 1\n\nx", open, 200, "x");
    done("code after several blanks", "HTTP/1.0   404\r\n\r\nnot found", closed, 404, "not found");
    done("401 with a body", "HTTP/1.0 401 Unauthorized\r\nContent-Length: 9\r\n\r\n<Message>", open,
         401, "<Message>");
    done("500 with a chunked body",
         "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfail\r\n0\r\n", open, 500,
         "fail");
    done("other 1xx is a final answer", "HTTP/1.1 101 Switching\r\n\r\nraw", closed, 101, "raw");
    done("no status line: the first line begins the body", "\r\n<DI1>on</DI1>\nrest\rmore", closed,
         0, "<DI1>on</DI1>\r\nrest\rmore");
    done("no status line: header-like text is body", "Content-Length: 1\r\n\r\nxyz", closed, 0,
         "Content-Length: 1\r\n\r\nxyz");
    done("no status line after a 100", "HTTP/1.1 100 Continue\r\n\r\nhello\n", closed, 0,
         "hello\r\n");

    // Answers that can never be complete.
    error("length cut short", kOk + "Content-Length: 10\r\n\r\nabc", closed, Error::BodyCut);
    error("chunked cut in chunk data", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", closed,
          Error::BodyCut);
    error("chunked cut before the last chunk",
          kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", closed, Error::BodyCut);
    error("chunked cut in a size line", kOk + "Transfer-Encoding: chunked\r\n\r\n2;a", closed,
          Error::BodyCut);
    error("closed before anything", "", closed, Error::ClosedBeforeStatus);
    error("closed after blank lines", "\r\n\n", closed, Error::ClosedBeforeStatus);
    error("closed inside the status line", "HTTP/1.0 20", closed, Error::ClosedBeforeStatus);
    error("closed inside a first line without status", "<DI1>", closed, Error::ClosedBeforeStatus);
    error("closed after a 100", "HTTP/1.1 100 Continue\r\n\r\n", closed, Error::ClosedBeforeStatus);
    error("closed inside the headers", kOk + "Content-Length: 5\r\n", closed,
          Error::ClosedInHeaders);
    error("closed before the empty line", kOk, closed, Error::ClosedInHeaders);
    error("status line without a code", "HTTP/1.0 OK\r\n", open, Error::BadStatusCode);
    error("status line without a blank", "HTTP/1.0\r\n", open, Error::BadStatusCode);
    error("status code too long", "HTTP/1.0 1234567890 OK\r\n", open, Error::BadStatusCode);
    error("length not a number", kOk + "Content-Length: 5x\r\n\r\n", open, Error::BadContentLength);
    error("negative length", kOk + "Content-Length: -1\r\n\r\n", open, Error::BadContentLength);
    error("empty length", kOk + "Content-Length:\r\n\r\n", open, Error::BadContentLength);
    error("conflicting lengths", kOk + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", open,
          Error::BadContentLength);
    error("length past any size", kOk + "Content-Length: 999999999999999999999999\r\n\r\n", open,
          Error::BodyTooLarge);
    error("chunk size not hex", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", open,
          Error::BadChunkSize);
    error("chunk size missing", kOk + "Transfer-Encoding: chunked\r\n\r\n\r\n", open,
          Error::BadChunkSize);
    error("chunk size with a sign", kOk + "Transfer-Encoding: chunked\r\n\r\n-1\r\n", open,
          Error::BadChunkSize);
    error("chunk size overflowing",
          kOk + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff1\r\n", open,
          Error::BodyTooLarge);
    error("chunk data without a line end", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX",
          open, Error::BadChunkEnd);
    error("chunk data with CR but no LF", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\rX",
          open, Error::BadChunkEnd);
    error("chunk extension too long",
          kOk + "Transfer-Encoding: chunked\r\n\r\n1;" + QByteArray(2000, 'e') + "\r\n", open,
          Error::ChunkLineTooLong);
    error("chunk size with endless zeros",
          kOk + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray(2000, '0'), open,
          Error::ChunkLineTooLong);
}

void TestNetReader::answer() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, closed);
    QFETCH(Result, result);
    QFETCH(Error, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const QByteArray expected = expectedOutcome(result, error, status, body);
    QCOMPARE(readWhole(answer, closed, {}), expected);
    QCOMPARE(readByteByByte(answer, closed, {}), expected);
}

void TestNetReader::bounds_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<Result>("result");
    QTest::addColumn<Error>("error");
    QTest::addColumn<QByteArray>("body");

    // With the bounds 64 (header) and 8 (body); "HTTP/1.0 200 OK\r\n" is 17 bytes.
    const QByteArray pad45 = "X: " + QByteArray(40, 'a') + "\r\n";  // 45 bytes
    QTest::newRow("header block at the bound")
        << kOk + pad45 + "\r\n"
        << true << Result::Done << Error::None << QByteArray();
    QTest::newRow("header block one byte over")
        << kOk + "Y" + pad45 + "\r\n"
        << true << Result::Error << Error::HeaderTooLarge << QByteArray();
    QTest::newRow("blank lines count")
        << QByteArray(50, '\n') + "\r\n" + kOk + "\r\n"
        << true << Result::Error << Error::HeaderTooLarge << QByteArray();
    QTest::newRow("interim answers count")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" + kOk + "\r\n"
        << true << Result::Error << Error::HeaderTooLarge << QByteArray();
    QTest::newRow("endless first line")
        << QByteArray(65, 'x') << false << Result::Error << Error::HeaderTooLarge << QByteArray();
    QTest::newRow("length at the bound") << kOk + "Content-Length: 8\r\n\r\n12345678" << false
                                         << Result::Done << Error::None << QByteArray("12345678");
    QTest::newRow("length over the bound")
        << kOk + "Content-Length: 9\r\n\r\n"
        << false << Result::Error << Error::BodyTooLarge << QByteArray();
    QTest::newRow("until close at the bound")
        << kOk + "\r\n12345678" << true << Result::Done << Error::None << QByteArray("12345678");
    QTest::newRow("until close over the bound")
        << kOk + "\r\n123456789" << false << Result::Error << Error::BodyTooLarge << QByteArray();
    QTest::newRow("chunks at the bound")
        << kOk + "Transfer-Encoding: chunked\r\n\r\n4\r\n1234\r\n4\r\n5678\r\n0\r\n"
        << false << Result::Done << Error::None << QByteArray("12345678");
    QTest::newRow("chunks over the bound")
        << kOk + "Transfer-Encoding: chunked\r\n\r\n4\r\n1234\r\n5\r\n"
        << false << Result::Error << Error::BodyTooLarge << QByteArray();
    QTest::newRow("first body line over the bound")
        << QByteArray("1234567\r\n") << false << Result::Error << Error::BodyTooLarge
        << QByteArray();
}

void TestNetReader::bounds() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, closed);
    QFETCH(Result, result);
    QFETCH(Error, error);
    QFETCH(QByteArray, body);
    const ResponseReader::Limits limits{64, 8};
    const QByteArray expected = expectedOutcome(result, error, 200, body);
    QCOMPARE(readWhole(answer, closed, limits), expected);
    QCOMPARE(readByteByByte(answer, closed, limits), expected);
}

// The real bounds, fed in pieces the size of one socket read.
void TestNetReader::boundsAtFullSize() {
    auto read = [](const QByteArray& head, std::size_t bodyBytes, bool closed) {
        ResponseReader reader;
        Result r = reader.feed(std::string_view(head.constData(), std::size_t(head.size())));
        const std::string piece(64 * 1024, 'b');
        while (bodyBytes > 0 && r == Result::NeedMore) {
            const std::size_t n = std::min(bodyBytes, piece.size());
            r = reader.feed(std::string_view(piece).substr(0, n));
            bodyBytes -= n;
        }
        if (closed) r = reader.endOfConnection();
        return std::pair{r, reader};
    };
    constexpr std::size_t kBody = net::kMaxBodyBytes;

    auto [r1, full] = read(kOk + "\r\n", kBody, true);
    QCOMPARE(r1, Result::Done);
    QCOMPARE(full.body().size(), kBody);
    auto [r2, over] = read(kOk + "\r\n", kBody + 1, false);
    QCOMPARE(r2, Result::Error);
    QCOMPARE(over.error(), Error::BodyTooLarge);
    auto [r3, stated] =
        read(kOk + "Content-Length: " + QByteArray::number(qulonglong(kBody + 1)) + "\r\n\r\n", 0,
             false);
    QCOMPARE(r3, Result::Error);
    QCOMPARE(stated.error(), Error::BodyTooLarge);

    const QByteArray longHeader = "X: " + QByteArray(int(net::kMaxHeaderBytes), 'h') + "\r\n";
    auto [r4, header] = read(kOk + longHeader, 0, false);
    QCOMPARE(r4, Result::Error);
    QCOMPARE(header.error(), Error::HeaderTooLarge);
    const QByteArray fits = "X: " + QByteArray(int(net::kMaxHeaderBytes) - 24, 'h') + "\r\n";
    auto [r5, fitting] = read(kOk + fits + "\r\n", 0, true);
    QCOMPARE(r5, Result::Done);
}

void TestNetReader::emptyFeedChangesNothing() {
    ResponseReader reader;
    QCOMPARE(reader.feed({}), Result::NeedMore);
    QCOMPARE(reader.feed("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n"), Result::NeedMore);
    QCOMPARE(reader.feed({}), Result::NeedMore);
    QCOMPARE(reader.feed("x"), Result::Done);
    QCOMPARE(reader.feed("more"), Result::Done);
    QCOMPARE(reader.endOfConnection(), Result::Done);
    QCOMPARE(QByteArray::fromStdString(reader.body()), QByteArray("x"));
}

void TestNetReader::lines_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("document");

    QTest::newRow("empty body, empty document") << QByteArray() << 0 << QByteArray();
    QTest::newRow("CR LF ends") << QByteArray("a\r\nb\r\n") << 2 << QByteArray("a\r\nb\r\n");
    QTest::newRow("LF ends") << QByteArray("a\nb\n") << 2 << QByteArray("a\r\nb\r\n");
    QTest::newRow("one LF among CR LF ends")
        << QByteArray("a\r\nb\nc\r\n") << 3 << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("CR ends") << QByteArray("a\rb\r") << 2 << QByteArray("a\r\nb\r\n");
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << 3 << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("CR CR LF is two ends")
        << QByteArray("a\r\r\nb") << 3 << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("no final line end")
        << QByteArray("a\r\nlast") << 2 << QByteArray("a\r\nlast\r\n");
    QTest::newRow("a lone line end is one empty line")
        << QByteArray("\n") << 1 << QByteArray("\r\n");
    QTest::newRow("only empty lines") << QByteArray("\r\n\n\r") << 3 << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("other bytes kept as they are")
        << QByteArray("\xef\xbb\xbf<a>&amp;\0\x80\t z", 16) << 1
        << QByteArray("\xef\xbb\xbf<a>&amp;\0\x80\t z\r\n", 18);
}

void TestNetReader::lines() {
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    QFETCH(QByteArray, document);
    net::BodyLines lines;
    lines.append("left over from before");
    lines.assignBody(body.toStdString());
    QCOMPARE(int(lines.size()), count);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QVERIFY(lines[i].find_first_of("\r\n") == std::string_view::npos);
    }
    QCOMPARE(QByteArray::fromStdString(net::joinWithCrLf(lines)), document);
    // Taking the lines over gives the same document.
    QCOMPARE(QByteArray::fromStdString(net::joinWithCrLf(std::move(lines))), document);
}

QTEST_APPLESS_MAIN(TestNetReader)
#include "tst_net_reader.moc"
