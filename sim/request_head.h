// Reading one HTTP request head as the controller's web server does: a pure parser that is
// fed the bytes as they arrive and tells whether the head is complete, needs more bytes or is
// bad. It resumes where it stopped: each byte is looked at once and each line checked once,
// however small the pieces it comes in. HTTP/1.0 and HTTP/1.1; the controller takes no
// request body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace controller_sim {

// A request head longer than this is refused.
inline constexpr std::size_t kMaxRequestHeadBytes = 8 * 1024;

struct HttpRequest {
    std::string method;
    std::string rawPath;   // the path as sent, still percent-encoded
    std::string path;      // the path percent-decoded
    std::string rawQuery;  // after the "?", as sent; empty when there is none
    int minorVersion = 0;  // HTTP/1.0 or HTTP/1.1
};

enum class ParseStatus { NeedMore, Complete, Bad };

struct ParseResult {
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t consumed = 0;  // bytes of the head with its empty line, when Complete
    int errorStatus = 0;       // the HTTP status to answer with, when Bad
    std::string_view reason;   // a fixed text that says what was wrong, when Bad
    HttpRequest request;       // filled when Complete
};

// Reads one request head from the bytes a client sends, piece by piece. Lines may end in CR LF
// or a lone LF; empty lines before the request line are skipped. A head that does not end
// within kMaxRequestHeadBytes is Bad. Every complete line is checked as soon as it has come,
// so a bad request is answered without waiting for the rest of its head. The reader holds
// only the line still unfinished (at most kMaxRequestHeadBytes) and the request line read.
class RequestHeadReader {
public:
    // Takes the next bytes and tells the outcome so far. Once the outcome is Complete or Bad
    // it stays so, and further bytes are not looked at (bytes after the head's empty line
    // belong to no request the controller reads).
    const ParseResult& feed(std::string_view bytes);

    const ParseResult& result() const { return result_; }
    // Bytes taken so far, up to the outcome.
    std::size_t received() const { return received_; }

private:
    bool takeLine(std::string_view line, std::size_t end);

    ParseResult result_;
    std::string partial_;       // the line begun and not yet ended
    std::size_t received_ = 0;  // bytes taken, counted from the first
    bool haveRequestLine_ = false;
    int hostHeaders_ = 0;
};

// Reads a head from bytes that are all there at once, as RequestHeadReader does.
ParseResult parseRequestHead(std::string_view bytes);

struct QueryParam {
    std::string key;       // decoded
    std::string value;     // decoded
    std::string_view raw;  // the piece as sent, a view into the query
};

// Splits a query at "&" and decodes each "key=value" piece ("%XX" escapes, "+" for a
// blank). Empty pieces are left out. Returns nothing when an escape is malformed.
std::optional<std::vector<QueryParam>> parseQuery(std::string_view rawQuery);

// Decodes "%XX" escapes, and "+" as a blank when `plusIsBlank`. Returns nothing when an
// escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank);

}  // namespace controller_sim
