// The responses a controller's network could deliver, as one table of data: what the server
// does after the request (send bytes, pause, close, reset, stay silent) and what must come of
// it. Each case runs against the pure response reader, fed whole and one byte at a time
// (tst_net_reader), and over loopback through the real client against the scripted server
// (tst_net_exchange).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/response_reader.h"
#include "tests/support/scripted_server.h"

namespace support {

using ResponseError = net::ResponseReader::Error;

// Idle limits: responses that come at once get one that a loaded machine cannot miss; responses
// that stop short on an open connection, where the client can only give up at its limit, get
// a short one.
inline constexpr std::chrono::milliseconds kPatientIdle{3000};
inline constexpr std::chrono::milliseconds kBriefIdle{300};
// How much longer than its idle limit any exchange may take on a loaded machine.
inline constexpr std::chrono::milliseconds kExchangeMargin{5000};

// One row of the table. `done()`, `fails()` or `waits()` makes it, and the `&&` members below then
// adjust it; each works on a temporary and moves it on, so that calls chain within one expression.
struct ResponseCase {
    enum class Ways {
        Both,
        ReaderOnly,    // needs reader bounds other than the client's
        LoopbackOnly,  // its outcome depends on the time between the bytes
    };

    std::string name;
    Script script;
    // The client's outcome: true with the status document, or false.
    bool ok = false;
    // The body as the client hands it on: a lone LF or CR becomes CRLF, and a last line without an
    // end gets one, so "a\nb" gives "a\r\nb\r\n". An empty body stays empty.
    std::string document;
    // The reader's outcome, fed the bytes of every Send and then, unless the script ends
    // silent, the end of the connection: Done with `status` (and `body` where given) when ok;
    // otherwise Error with `error`, or, with ResponseError::None, NeedMore with `status`.
    int status = 0;
    std::optional<std::string> body;
    // `None` stands for both a complete response and one still waiting; `ok` tells the two apart.
    ResponseError error = ResponseError::None;
    std::chrono::milliseconds idleLimit = kPatientIdle;
    Ways ways = Ways::Both;
    net::ResponseReader::Limits limits{};

    bool runsOnReader() const { return ways != Ways::LoopbackOnly; }
    bool runsOverLoopback() const { return ways != Ways::ReaderOnly; }
    // Looks at the last step only, so a script that ends with a send or a pause counts as one
    // whose connection ends.
    bool endsSilent() const { return !script.empty() && script.back().kind == Step::Kind::Silent; }
    // Joins the sends and drops the pauses, so what the reader is fed carries no timing. A row
    // whose outcome hangs on a pause must therefore be kept from the reader with
    // `onlyOverLoopback()`.
    std::string bytes() const {
        std::string all;
        for (const Step& s : script)
            if (s.kind == Step::Kind::Send) all += s.bytes;
        return all;
    }

    // Takes the body as the reader holds it, before line ends are changed; `document` is given
    // separately because the two can differ.
    ResponseCase withBody(std::string exact) && {
        body = std::move(exact);
        return std::move(*this);
    }
    ResponseCase withIdleLimit(std::chrono::milliseconds limit) && {
        idleLimit = limit;
        return std::move(*this);
    }
    // Also takes the row off loopback, since the bounds reach only the reader. This and
    // `onlyOverLoopback()` write the same field, so the later call in a chain decides.
    ResponseCase withReaderBounds(net::ResponseReader::Limits bounds) && {
        limits = bounds;
        ways = Ways::ReaderOnly;
        return std::move(*this);
    }
    ResponseCase onlyOverLoopback() && {
        ways = Ways::LoopbackOnly;
        return std::move(*this);
    }
};

namespace responses {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A complete response.
inline ResponseCase done(std::string name, Script script, int status, std::string document) {
    // `error` stays `None` and the idle limit stays the patient one.
    ResponseCase c;
    c.name = std::move(name);
    c.script = std::move(script);
    c.ok = true;
    c.document = std::move(document);
    c.status = status;
    return c;
}

// A response that can never be complete.
inline ResponseCase fails(std::string name, Script script, ResponseError error) {
    // `ok` and `status` keep their defaults, false and 0: for a failure only the error is given.
    ResponseCase c;
    c.name = std::move(name);
    c.script = std::move(script);
    c.error = error;
    return c;
}

// A response that stops short on a connection that stays open: the reader waits for more, the
// client gives up at its idle limit.
inline ResponseCase waits(std::string name, Script script, int status) {
    // Leaving both `ok` false and `error` at `None` is what marks the row as NeedMore. `status` is
    // the code read so far, 0 if no status line has come.
    ResponseCase c;
    c.name = std::move(name);
    c.script = std::move(script);
    c.status = status;
    c.idleLimit = kBriefIdle;
    return c;
}

// The bytes, then the connection stays open.
inline Script open(std::string bytes) { return {send(std::move(bytes)), staySilent()}; }
// The bytes, then an orderly close.
inline Script closedAfter(std::string bytes) {
    // With nothing to send, the script is the close alone, without an empty send before it.
    if (bytes.empty()) return {closeConnection()};
    return {send(std::move(bytes)), closeConnection()};
}
// The bytes, then a reset, late enough that the bytes are read first.
inline Script resetAfter(std::string bytes) {
    // A reset can make the receiving side discard data it has not read yet, which would turn
    // "bytes, then reset" into "reset before anything".
    return {send(std::move(bytes)), pause(50ms), resetConnection()};
}
// `head`, then `count` sends of `piece`: a stream that outlasts any bound the client has.
inline Script endless(std::string head, const std::string& piece, int count) {
    // No silent step or close follows the last piece, so the exchange has to be ended by a bound
    // and not by the idle limit.
    Script script{send(std::move(head))};
    for (int i = 0; i < count; ++i) script.push_back(send(piece));
    return script;
}
inline std::string repeated(const std::string& piece, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += piece;
    return all;
}

inline std::vector<ResponseCase> makeTable() {
    using E = ResponseError;
    // The status line only. The header block is still open, so each row adds its headers and the
    // empty line that ends them.
    const std::string kOk = "HTTP/1.0 200 OK\r\n";
    // Ends with the empty line as well, so it has to be the last header of a row; what follows it
    // is body.
    const std::string kTe = "Transfer-Encoding: chunked\r\n\r\n";
    const std::string kChunked = "HTTP/1.1 200 OK\r\n" + kTe;
    constexpr std::size_t kMiB = 1024 * 1024;
    constexpr std::size_t kHead = net::kMaxHeaderBytes;
    constexpr std::size_t kBody = net::kMaxBodyBytes;
    // 25 bytes, a figure the header bound rows below count with.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::vector<ResponseCase> t;

    // Where the body ends. Responses whose end is known leave the connection open: neither the
    // reader nor the client may wait for its end.
    t.push_back(
        done("content-length", open(kOk + "Content-Length: 5\r\n\r\nhello"), 200, "hello\r\n")
            .withBody("hello"));
    // Two of the five bytes make the body; "llo" must neither be added to it nor cause an error.
    t.push_back(done("bytes after the stated length ignored",
                     open(kOk + "Content-Length: 2\r\n\r\nhello"), 200, "he\r\n")
                    .withBody("he"));
    t.push_back(done("zero length", open(kOk + "Content-Length: 0\r\n\r\n"), 200, "").withBody(""));
    // The second value has blanks around it. Both mean 1, so they agree; lengths that differ are
    // refused further down.
    t.push_back(done("same length twice",
                     open(kOk + "Content-Length: 1\r\nContent-Length:  1 \r\n\r\nx"), 200, "x\r\n")
                    .withBody("x"));
    // The LF is the sixth byte of the first chunk, so it is data and not a line end of the coding.
    // The response is complete at the "0" line, although the empty line that closes the trailers
    // never comes.
    t.push_back(done("chunked, a line end inside a chunk",
                     open(kOk + kTe + "6\r\n<DI1>\n\r\n8;x=1\r\nok world\r\n0\r\n"), 200,
                     "<DI1>\r\nok world\r\n")
                    .withBody("<DI1>\nok world"));
    // "A" is ten, the length of the data. "00 " is still a zero size despite the second digit and
    // the blank, so it ends the body and the trailer after it is not waited for.
    t.push_back(done("chunked, upper-case hex, LF ends, no trailer read",
                     open(kOk + "transfer-encoding: Chunked\r\n\r\nA\nABCDEFGHIJ\n00 \nTrailer: x"),
                     200, "ABCDEFGHIJ\r\n")
                    .withBody("ABCDEFGHIJ"));
    t.push_back(done("chunk extension in quotes, trailers left unread",
                     open(kChunked + "3;name=\"v\"\r\nabc\r\n0\r\nX-Trailer: t\r\n"), 200,
                     "abc\r\n")
                    .withBody("abc"));
    // The name is looked for in the comma-separated list, with blanks and case ignored. The gzip
    // coding is not undone: the body is the chunk data as it came.
    t.push_back(done("chunked among other codings",
                     open(kOk + "Transfer-Encoding: gzip , Chunked\r\n\r\n1\r\nz\r\n0\r\n"), 200,
                     "z\r\n")
                    .withBody("z"));
    // If the length counted, the reader would wait for 100 bytes on a connection that stays open.
    t.push_back(done("chunked wins over a length",
                     open(kOk + "Content-Length: 100\r\n" + kTe + "3\r\nabc\r\n0\r\n"), 200,
                     "abc\r\n")
                    .withBody("abc"));
    // The headers in the other order: five bytes come out, not the two that the later header
    // states.
    t.push_back(done("chunked wins over a length after it",
                     closedAfter("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                 "Content-Length: 2\r\n\r\n5\r\nabcde\r\n0\r\n\r\n"),
                     200, "abcde\r\n")
                    .withBody("abcde"));
    // Without chunked, a length of "x" is an error of its own; here it must not be one.
    t.push_back(done("chunked wins over a bad length",
                     open(kOk + "Content-Length: x\r\n" + kTe + "0\r\n"), 200, "")
                    .withBody(""));
    // Far more digits than a 64-bit number needs, yet the value is 3. Overflow must be judged by
    // the value and not by the count of digits.
    t.push_back(done("chunk size with forty leading zeros",
                     closedAfter(kChunked + std::string(40, '0') + "3\r\nabc\r\n0\r\n\r\n"), 200,
                     "abc\r\n")
                    .withBody("abc"));
    t.push_back(
        done("until close", closedAfter(kOk + "Server: x\r\n\r\nabc\r\ndef"), 200, "abc\r\ndef\r\n")
            .withBody("abc\r\ndef"));
    t.push_back(done("until close, empty", closedAfter(kOk + "\r\n"), 200, "").withBody(""));
    // With neither a length nor chunks, a reset ends the body just as a close does, and what came
    // before it is kept.
    t.push_back(done("until close, ended by a reset", resetAfter(kOk + "\r\n<DI1>1</DI1>\nab"), 200,
                     "<DI1>1</DI1>\r\nab\r\n")
                    .withBody("<DI1>1</DI1>\nab"));
    // Nothing says where this body ends, so the reader must ask for more even though the status is
    // known.
    t.push_back(waits("until close, still open", open(kOk + "\r\n<DI1>"), 200));
    // This status has no body whatever the headers say, so the five bytes are ignored.
    t.push_back(done("204 with a length and bytes after it",
                     open("HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\nhello"), 204, "")
                    .withBody(""));
    // No chunk ever comes; waiting for one would hang until the idle limit.
    t.push_back(done("304 with chunked named", open("HTTP/1.1 304 Not Modified\r\n" + kTe), 304, "")
                    .withBody(""));
    t.push_back(done("304 with a length",
                     open("HTTP/1.0 304 Not Modified\r\nContent-Length: 4\r\n\r\n"), 304, "")
                    .withBody(""));
    // The cuts fall inside "HTTP", between the CR and LF of the status line, and inside the body,
    // so each part has to be resumed from where it stopped.
    t.push_back(done("in pieces cut anywhere",
                     {send("HTT"), pause(20ms), send("P/1.0 200 OK\r"), pause(20ms),
                      send("\nContent-Length: 4\r\n\r\nab"), pause(20ms), send("cd")},
                     200, "abcd\r\n")
                    .withBody("abcd"));
    // The `s` suffix keeps the whole literal; as a plain C string it would end at the first NUL.
    // The body is six bytes: a, NUL, b, LF, NUL, c.
    t.push_back(done("NUL bytes in the body kept",
                     closedAfter(kOk + "Content-Length: 6\r\n\r\na\0b\n\0c"s), 200,
                     "a\0b\r\n\0c\r\n"s)
                    .withBody("a\0b\n\0c"s));

    // How the status line is found.
    t.push_back(done("100 then the real status line",
                     {send(interim), pause(20ms),
                      send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), staySilent()},
                     200, "ok\r\n")
                    .withBody("ok"));
    // The headers of the interim response are passed over, and so is the extra blank line. Its
    // length of 9 must not be applied to the response that follows.
    t.push_back(done("100 with headers of its own",
                     closedAfter("HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n\r\n"
                                 "HTTP/1.0 200 OK\r\n\r\nok"),
                     200, "ok\r\n")
                    .withBody("ok"));
    // 25,000 bytes of interim responses still fit within the header bound; four times as many,
    // further down, do not.
    t.push_back(done("a thousand 100 responses, then the response",
                     closedAfter(repeated(interim, 1000) +
                                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                     200, "ok\r\n")
                    .withBody("ok"));
    t.push_back(done("blank lines before the status line",
                     open("\r\n\n\r\n" + kOk + "Content-Length: 1\r\n\r\nx"), 200, "x\r\n")
                    .withBody("x"));
    t.push_back(done("status line in lower case",
                     open("http/1.0 200 ok\r\ncontent-length: 1\r\n\r\nx"), 200, "x\r\n")
                    .withBody("x"));
    // Any number of blanks may stand before the code, and the text after it may be missing.
    t.push_back(done("code after several blanks", closedAfter("HTTP/1.0   404\r\n\r\nnot found"),
                     404, "not found\r\n")
                    .withBody("not found"));
    // An error status is still a complete response: `ok` is true and the body is delivered.
    t.push_back(done("401 with a body",
                     open("HTTP/1.0 401 Unauthorized\r\nContent-Length: 9\r\n\r\n<Message>"), 401,
                     "<Message>\r\n")
                    .withBody("<Message>"));
    t.push_back(done("401 with a body until close",
                     closedAfter("HTTP/1.0 401 Unauthorized\r\n\r\n<Message>no</Message>"), 401,
                     "<Message>no</Message>\r\n")
                    .withBody("<Message>no</Message>"));
    t.push_back(done("500 with a chunked body",
                     open("HTTP/1.1 500 Oops\r\n" + kTe + "4\r\nfail\r\n0\r\n"), 500, "fail\r\n")
                    .withBody("fail"));
    // Only 100 is skipped as interim. This one is final, and its body runs until the close.
    t.push_back(done("other 1xx is a final response",
                     closedAfter("HTTP/1.1 101 Switching\r\n\r\nraw"), 101, "raw\r\n")
                    .withBody("raw"));
    // Status 0 means that no status line was found. The leading blank line is dropped and the end
    // of the first line becomes CRLF in the body itself; the bare CR after "rest" stays until the
    // document is made.
    t.push_back(done("no status line: the first line begins the body",
                     closedAfter("\r\n<DI1>on</DI1>\nrest\rmore"), 0,
                     "<DI1>on</DI1>\r\nrest\r\nmore\r\n")
                    .withBody("<DI1>on</DI1>\r\nrest\rmore"));
    // Once the first line is taken as body, the length of 1 has no effect.
    t.push_back(done("no status line: header-like text is body",
                     closedAfter("Content-Length: 1\r\n\r\nxyz"), 0,
                     "Content-Length: 1\r\n\r\nxyz\r\n")
                    .withBody("Content-Length: 1\r\n\r\nxyz"));
    t.push_back(done("no status line after a 100", closedAfter(interim + "hello\n"), 0, "hello\r\n")
                    .withBody("hello\r\n"));
    // With three bytes before it, the first line no longer begins with "HTTP/", so the whole
    // response is body with status 0 and its length of 5 is not applied.
    t.push_back(done("byte-order mark before the status line",
                     closedAfter("\xEF\xBB\xBFHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n<DI1>"),
                     0, "\xEF\xBB\xBFHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n<DI1>\r\n")
                    .withBody("\xEF\xBB\xBFHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n<DI1>"));

    // Line ends and odd bytes in the header block.
    t.push_back(done("LF-only line ends", open("HTTP/1.0 200 OK\nContent-Length: 5\n\nhello"), 200,
                     "hello\r\n")
                    .withBody("hello"));
    // Lines end at an LF. There is none here, so the first line is still unfinished when the
    // connection closes.
    t.push_back(fails("header lines ended by a bare CR only",
                      closedAfter("HTTP/1.0 200 OK\rContent-Length: 5\r\rhello"),
                      E::ClosedBeforeStatus));
    // The text after the CR belongs to the value of X. Read as a header of its own, it would cut
    // the body to "a".
    t.push_back(done("a bare CR cannot start a header line",
                     closedAfter(kOk + "X: a\rContent-Length: 1\r\n\r\nabc"), 200, "abc\r\n")
                    .withBody("abc"));
    t.push_back(done("NUL byte in a header value",
                     closedAfter(kOk + "X: a\0b\r\nContent-Length: 3\r\n\r\nabc"s), 200, "abc\r\n")
                    .withBody("abc"));
    // The name no longer matches, so no length is known and the body runs to the close: "abc" and
    // not "a".
    t.push_back(done("NUL byte in a header name hides it",
                     closedAfter(kOk + "Content\0-Length: 1\r\n\r\nabc"s), 200, "abc\r\n")
                    .withBody("abc"));
    t.push_back(done("header line without a colon ignored",
                     closedAfter(kOk + "garbage line\r\nContent-Length: 2\r\n\r\nok"), 200,
                     "ok\r\n")
                    .withBody("ok"));

    // Closes and resets in every part of the response.
    t.push_back(fails("closed before anything", {closeConnection()}, E::ClosedBeforeStatus));
    t.push_back(fails("reset before anything", {resetConnection()}, E::ClosedBeforeStatus));
    t.push_back(fails("closed after blank lines", closedAfter("\r\n\n"), E::ClosedBeforeStatus));
    t.push_back(
        fails("closed inside the status line", closedAfter("HTTP/1.0 20"), E::ClosedBeforeStatus));
    // A first line counts as body only once its end has come; closed before that, nothing has been
    // received for certain.
    t.push_back(fails("closed inside a first line without status", closedAfter("<DI1>"),
                      E::ClosedBeforeStatus));
    // An interim response does not count as the status, so this fails like a close before
    // anything.
    t.push_back(fails("closed after a 100", closedAfter(interim), E::ClosedBeforeStatus));
    t.push_back(fails("closed inside the headers", closedAfter(kOk + "Content-Length: 5\r\n"),
                      E::ClosedInHeaders));
    t.push_back(
        fails("reset inside the headers", resetAfter(kOk + "Content-Le"), E::ClosedInHeaders));
    // The status line is whole, but the headers end only at the empty line, even when there are
    // none.
    t.push_back(fails("closed before the empty line", closedAfter(kOk), E::ClosedInHeaders));
    t.push_back(
        fails("length cut short", closedAfter(kOk + "Content-Length: 10\r\n\r\nabc"), E::BodyCut));
    // Unlike a body that runs until the close, this one has a stated end: 3 of 10 bytes came, so
    // the reset is an error.
    t.push_back(fails("length cut by a reset", resetAfter(kOk + "Content-Length: 10\r\n\r\nabc"),
                      E::BodyCut));
    t.push_back(fails("chunked cut in chunk data", closedAfter(kOk + kTe + "5\r\nab"), E::BodyCut));
    // The size "a" is ten; only three bytes of data arrive.
    t.push_back(fails("chunked cut in chunk data by a reset", resetAfter(kChunked + "a\r\nabc"),
                      E::BodyCut));
    // The chunk itself is whole, but without a zero size the body is not finished.
    t.push_back(fails("chunked cut before the last chunk", closedAfter(kOk + kTe + "2\r\nab\r\n"),
                      E::BodyCut));
    t.push_back(fails("chunked cut before the last chunk by a reset",
                      resetAfter(kChunked + "2\r\nab\r\n"), E::BodyCut));
    // All the data is there, but the chunk is complete only with the line end after it.
    t.push_back(fails("chunked cut between chunk data and its line end",
                      closedAfter(kChunked + "3\r\nabc"), E::BodyCut));
    t.push_back(fails("chunked cut in a size line", closedAfter(kOk + kTe + "2;a"), E::BodyCut));

    // Status lines.
    t.push_back(fails("status line with letters as code", open("HTTP/1.0 OK 200\r\n\r\nabc"),
                      E::BadStatusCode));
    t.push_back(
        fails("status line without a blank", open("HTTP/1.0\r\n\r\nabc"), E::BadStatusCode));
    t.push_back(fails("status line with a blank but no code", closedAfter("HTTP/1.0 \r\n\r\nabc"),
                      E::BadStatusCode));
    // This value still fits in a 32-bit signed integer, so a check for overflow alone would let it
    // through.
    t.push_back(
        fails("status code of ten digits", open("HTTP/1.0 1234567890 OK\r\n"), E::BadStatusCode));
    // This one does not fit in 32 bits; it must give the same error and not a wrapped number.
    t.push_back(fails("status code too long for a number",
                      closedAfter("HTTP/1.0 2000000000000 OK\r\n\r\nabc"), E::BadStatusCode));

    // Content-Length.
    t.push_back(fails("length not a number", open(kOk + "Content-Length: 3x\r\n\r\nabc"),
                      E::BadContentLength));
    t.push_back(
        fails("negative length", open(kOk + "Content-Length: -3\r\n\r\nabc"), E::BadContentLength));
    t.push_back(fails("empty length", open(kOk + "Content-Length:\r\n\r\n"), E::BadContentLength));
    // Taking either one would guess where the body ends, so the response is refused.
    t.push_back(fails("two lengths that differ",
                      open(kOk + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
                      E::BadContentLength));
    // All digits, so it is a valid number that is too large: the error is about the body's size,
    // not about the form of the header.
    t.push_back(fails("length of thirty digits",
                      open(kOk + "Content-Length: " + std::string(30, '9') + "\r\n\r\nabc"),
                      E::BodyTooLarge));
    // In 64-bit arithmetic this wraps to 0, which would pass for an empty, complete body.
    t.push_back(fails("length of 2^64",
                      closedAfter(kOk + "Content-Length: 18446744073709551616\r\n\r\nabc"),
                      E::BodyTooLarge));

    // Chunk sizes and chunk ends.
    t.push_back(
        fails("chunk size not hex", open(kOk + kTe + "zz\r\nabc\r\n0\r\n\r\n"), E::BadChunkSize));
    t.push_back(
        fails("chunk size missing", open(kChunked + "\r\nabc\r\n0\r\n\r\n"), E::BadChunkSize));
    t.push_back(
        fails("chunk size negative", open(kChunked + "-3\r\nabc\r\n0\r\n\r\n"), E::BadChunkSize));
    // Seventeen hex digits, 2^64. Wrapped to 0, it would look like the last chunk and end the body
    // early.
    t.push_back(fails("chunk size over 64 bits", open(kChunked + "10000000000000000\r\nabc"),
                      E::BodyTooLarge));
    // The largest value that 64 bits hold. It parses without overflow, but adding it to a count of
    // bytes already received could wrap, so the bound has to be checked without such a sum.
    t.push_back(fails("chunk size of 64 one bits", open(kChunked + "FFFFFFFFFFFFFFFF\r\nabc"),
                      E::BodyTooLarge));
    // After "abc" the line end is due, and "d" stands in its place.
    t.push_back(fails("chunk data longer than its size",
                      open(kChunked + "3\r\nabcdef\r\n0\r\n\r\n"), E::BadChunkEnd));
    t.push_back(
        fails("chunk data with CR but no LF", open(kOk + kTe + "3\r\nabc\rX"), E::BadChunkEnd));
    // A chunk's size line has a bound of its own, well below 2000 bytes, so that text which adds
    // nothing to the body cannot grow without end.
    t.push_back(fails("chunk extension too long",
                      open(kOk + kTe + "1;" + std::string(2000, 'e') + "\r\n"),
                      E::ChunkLineTooLong));
    // The value stays 0 and no line end comes, so only the length of the line can stop it.
    t.push_back(fails("chunk size with endless zeros", open(kOk + kTe + std::string(2000, '0')),
                      E::ChunkLineTooLong));

    // The client's bounds: the header block (status lines, interim responses and blank lines
    // before it included) and the body.
    t.push_back(done("header block at its bound",
                     closedAfter(kOk + "X: " + std::string(kHead - 24, 'h') + "\r\n\r\n"), 200, "")
                    .withBody(""));
    // The row before fills the bound exactly: 17 bytes of status line, 3 for "X: ", kHead - 24 of
    // filling and two line ends of 2. Here the filling is kHead, which is 24 too many.
    t.push_back(fails("header block over its bound",
                      closedAfter(kOk + "X: " + std::string(kHead, 'h') + "\r\n\r\nbody"),
                      E::HeaderTooLarge));
    t.push_back(fails("header line of several MiB",
                      closedAfter(kOk + "X: " + std::string(4 * kMiB, 'h') + "\r\n\r\nabc"),
                      E::HeaderTooLarge));
    t.push_back(fails("status line of several MiB",
                      closedAfter("HTTP/1.0 200 " + std::string(4 * kMiB, 's')),
                      E::HeaderTooLarge));
    // 4000 times 25 bytes is 100,000. Each one is small and valid, so the count must run on across
    // them and not start again.
    t.push_back(
        fails("100 responses without end", open(repeated(interim, 4000)), E::HeaderTooLarge));
    // 71,680 bytes that hold no status line and no header, yet count towards the header block.
    t.push_back(
        fails("blank lines without end", open(std::string(70 * 1024, '\n')), E::HeaderTooLarge));
    t.push_back(done("body at its bound", closedAfter(kOk + "\r\n" + std::string(kBody, 'b')), 200,
                     std::string(kBody, 'b') + "\r\n")
                    .withBody(std::string(kBody, 'b')));
    // One byte more than the row before, which sits exactly on the bound.
    t.push_back(fails("body over its bound",
                      closedAfter(kOk + "\r\n" + std::string(kBody + 1, 'b')), E::BodyTooLarge));
    // No byte of the body is sent: the header alone must be enough to refuse it.
    t.push_back(fails("stated length over the bound",
                      open(kOk + "Content-Length: " + std::to_string(kBody + 1) + "\r\n\r\n"),
                      E::BodyTooLarge));
    t.push_back(fails("endless body without a length",
                      endless(kOk + "\r\n", std::string(kMiB, 'b'), 20), E::BodyTooLarge));
    t.push_back(
        fails("endless body with a huge length",
              endless(kOk + "Content-Length: 1000000000000\r\n\r\n", std::string(kMiB, 'b'), 20),
              E::BodyTooLarge));
    // Hex 100000 is 1,048,576, the kMiB bytes of data in each piece. No total is ever stated, so
    // the sizes have to be added up.
    t.push_back(fails("endless chunked body",
                      endless(kChunked, "100000\r\n" + std::string(kMiB, 'b') + "\r\n", 20),
                      E::BodyTooLarge));

    // Small bounds given to the reader, 64 (header) and 8 (body), so that each side of each
    // bound is a short response; "HTTP/1.0 200 OK\r\n" is 17 bytes.
    {
        const net::ResponseReader::Limits small{64, 8};
        // Three bytes for "X: ", forty of filling and two for the line end.
        const std::string pad45 = "X: " + std::string(40, 'a') + "\r\n";  // 45 bytes
        // Gives each row the small bounds, which also keeps it on the reader alone.
        auto add = [&](ResponseCase c) { t.push_back(std::move(c).withReaderBounds(small)); };
        // 17 + 45 + 2 = 64, the empty line included: exactly the bound, and accepted.
        add(done("small bounds: header block at the bound", closedAfter(kOk + pad45 + "\r\n"), 200,
                 "")
                .withBody(""));
        // The "Y" makes it 65.
        add(fails("small bounds: header block one byte over",
                  closedAfter(kOk + "Y" + pad45 + "\r\n"), E::HeaderTooLarge));
        // 50 + 2 + 17 + 2 = 71. Without the blank lines the block would be only 19 bytes.
        add(fails("small bounds: blank lines count",
                  closedAfter(std::string(50, '\n') + "\r\n" + kOk + "\r\n"), E::HeaderTooLarge));
        // 25 + 25 + 17 + 2 = 69, although each of the three heads is well under 64.
        add(fails("small bounds: interim responses count",
                  closedAfter(interim + interim + kOk + "\r\n"), E::HeaderTooLarge));
        // No line end ever comes, so the bound must act on an unfinished line as well.
        add(fails("small bounds: endless first line", open(std::string(65, 'x')),
                  E::HeaderTooLarge));
        add(done("small bounds: length at the bound",
                 open(kOk + "Content-Length: 8\r\n\r\n12345678"), 200, "12345678\r\n")
                .withBody("12345678"));
        add(fails("small bounds: length over the bound", open(kOk + "Content-Length: 9\r\n\r\n"),
                  E::BodyTooLarge));
        add(done("small bounds: until close at the bound", closedAfter(kOk + "\r\n12345678"), 200,
                 "12345678\r\n")
                .withBody("12345678"));
        // The connection stays open, so the error has to come with the ninth byte and not at the
        // end.
        add(fails("small bounds: until close over the bound", open(kOk + "\r\n123456789"),
                  E::BodyTooLarge));
        // The bound is on the sum of the chunks, 4 + 4 = 8, and the size lines do not count
        // towards it.
        add(done("small bounds: chunks at the bound",
                 open(kOk + kTe + "4\r\n1234\r\n4\r\n5678\r\n0\r\n"), 200, "12345678\r\n")
                .withBody("12345678"));
        // 4 + 5 = 9: refused at the second size line, before any of that chunk's data.
        add(fails("small bounds: chunks over the bound", open(kOk + kTe + "4\r\n1234\r\n5\r\n"),
                  E::BodyTooLarge));
        // Seven characters and their CRLF make nine. The end of the first line belongs to the body
        // and counts.
        add(fails("small bounds: first body line over the bound", open("1234567\r\n"),
                  E::BodyTooLarge));
    }

    // Time: the idle limit counts from the last byte, so slow data keeps the exchange alive
    // and a long pause ends it whatever comes later.
    {
        Script trickle;
        // The `s` suffix matters here: a loop over the bare literal would also send its
        // terminating NUL.
        for (const char c : "HTTP/1.0 200\n\nok"s) {
            trickle.push_back(send(std::string(1, c)));
            trickle.push_back(pause(200ms));
        }
        // Sixteen bytes 200 ms apart against a 1 s limit: slow, but never idle for the limit.
        t.push_back(done("one byte every 200 ms", std::move(trickle), 200, "ok\r\n")
                        .withBody("ok")
                        .withIdleLimit(1000ms));
    }
    // The bytes would make a whole response; the pause makes the client give up first.
    t.push_back(waits("a pause longer than the limit in the headers",
                      {send(kOk), pause(900ms), send("\r\nok")}, 200)
                    .onlyOverLoopback());
    // The reader is fed nothing and has no status, hence 0; the client connects and gives up after
    // the brief limit.
    t.push_back(waits("accepts and never speaks", {staySilent()}, 0));
    return t;
}

}  // namespace responses

// The table, made once per test program.
inline const std::vector<ResponseCase>& responseCases() {
    // Built at the first call and kept until the program ends. Some rows hold several MiB, so
    // callers share the table by reference instead of copying it.
    static const std::vector<ResponseCase> table = responses::makeTable();
    return table;
}

}  // namespace support
