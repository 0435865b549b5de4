// Reading one HTTP request head as the controller's web server does: a pure parser that is
// fed the bytes received so far and tells whether the head is complete, needs more bytes or
// is bad. HTTP/1.0 and HTTP/1.1; the controller takes no request body.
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

// Looks at the bytes a client has sent so far. Lines may end in CR LF or a lone LF; empty
// lines before the request line are skipped. A head that does not end within
// kMaxRequestHeadBytes is Bad.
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
