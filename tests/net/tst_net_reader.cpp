// Reading responses and turning bodies into status documents, fed from memory with no sockets.
// Every response of the table in response_cases.h is fed both whole and one byte at a time, each
// piece placed right before a page that cannot be read, so that a read past the end of a
// piece faults at once.
#include <QtTest>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define LUMENO_GUARD_PAGES 1
#elif defined(_WIN32)
#include <windows.h>
#define LUMENO_GUARD_PAGES 1
#endif

#include "net/body_lines.h"
#include "net/response_reader.h"
#include "tests/support/response_cases.h"

using net::ResponseReader;
using Result = ResponseReader::Result;
using Error = ResponseReader::Error;

namespace {

#ifdef LUMENO_GUARD_PAGES
// Memory whose end borders an inaccessible page: bytes placed with place() end right at it.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t capacity) {
#ifdef _WIN32
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        dataBytes_ = (capacity + page_ - 1) / page_ * page_;
        void* base =
            VirtualAlloc(nullptr, dataBytes_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!base) qFatal("VirtualAlloc failed");
        base_ = static_cast<char*>(base);
        DWORD before = 0;
        if (!VirtualProtect(base_ + dataBytes_, page_, PAGE_NOACCESS, &before))
            qFatal("VirtualProtect failed");
#else
        page_ = std::size_t(sysconf(_SC_PAGESIZE));
        dataBytes_ = (capacity + page_ - 1) / page_ * page_;
        void* base = mmap(nullptr, dataBytes_ + page_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) qFatal("mmap failed");
        base_ = static_cast<char*>(base);
        if (mprotect(base_ + dataBytes_, page_, PROT_NONE) != 0) qFatal("mprotect failed");
#endif
    }
    ~GuardedBuffer() {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, dataBytes_ + page_);
#endif
    }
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
QByteArray outcome(const ResponseReader& reader, Result last, bool withBody) {
    QByteArray text = resultName(last);
    if (last != reader.result()) text += " (result() disagrees)";
    if (last == Result::Error) return text + ": " + net::errorReason(reader.error());
    text += " status " + QByteArray::number(reader.statusCode());
    if (last != Result::Done) return text;
    if (withBody) text += " body [" + QByteArray::fromStdString(reader.body()) + "]";
    net::BodyLines lines;
    lines.assignBody(reader.body());
    return text + " document [" + QByteArray::fromStdString(net::joinWithCrLf(lines)) + "]";
}

QByteArray expectedOutcome(const support::ResponseCase& c) {
    if (!c.ok && c.error != Error::None) return QByteArray("Error: ") + net::errorReason(c.error);
    QByteArray text = resultName(c.ok ? Result::Done : Result::NeedMore);
    text += " status " + QByteArray::number(c.status);
    if (!c.ok) return text;
    if (c.body) text += " body [" + QByteArray::fromStdString(*c.body) + "]";
    return text + " document [" + QByteArray::fromStdString(c.document) + "]";
}

QByteArray readWhole(const support::ResponseCase& c) {
    const std::string response = c.bytes();
    GuardedBuffer buffer(response.size());
    ResponseReader reader(c.limits);
    Result r = reader.feed(buffer.place(response.data(), response.size()));
    if (!c.endsSilent()) r = reader.endOfConnection();
    return outcome(reader, r, c.body.has_value());
}

QByteArray readByteByByte(const support::ResponseCase& c) {
    GuardedBuffer buffer(1);
    ResponseReader reader(c.limits);
    Result r = reader.result();
    for (const char ch : c.bytes()) r = reader.feed(buffer.place(&ch, 1));
    if (!c.endsSilent()) r = reader.endOfConnection();
    return outcome(reader, r, c.body.has_value());
}

}  // namespace

class TestNetReader : public QObject {
    Q_OBJECT

private slots:
    void responses_data();
    void responses();
    void emptyFeedChangesNothing();
    void lines_data();
    void lines();
};

void TestNetReader::responses_data() {
    QTest::addColumn<int>("index");
    const auto& table = support::responseCases();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].runsOnReader()) QTest::newRow(table[i].name.c_str()) << int(i);
}

void TestNetReader::responses() {
    QFETCH(int, index);
    const support::ResponseCase& c = support::responseCases()[std::size_t(index)];
    const QByteArray expected = expectedOutcome(c);
    QCOMPARE(readWhole(c), expected);
    QCOMPARE(readByteByByte(c), expected);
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
