/*
 * Reads an HTTP request head line by line and decodes the path and query. RequestHeadReader::feed
 * cuts the incoming bytes at line feeds, joins a line that came in pieces and hands it to
 * takeLine, which treats the first non-empty line as the request line and later ones as headers
 * until an empty line ends the head. All outcomes land in result_, and once it is Complete or Bad,
 * feed takes nothing more. parseQuery and percentDecode keep no state and work on text of their
 * own.
 */
#include "sim/request_head.h"

#include <algorithm>
#include <utility>

namespace controller_sim {

namespace {

// HTTP's letters and digits are ASCII whatever the process's locale, so the head is read with
// these rather than <cctype>'s, whose answers for bytes past 0x7F depend on it.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The characters HTTP allows in a token, used for methods and header names. Blanks, colons and
// control bytes are not among them.
bool isTokenChar(char c) {
    if (isAsciiDigit(c) || isAsciiLetter(c)) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Starts from a fresh ParseResult, so assigning it to result_ also drops whatever was already
// stored of the request. The reason is kept as a view, so pass only string literals.
ParseResult bad(int status, std::string_view reason) {
    ParseResult r;
    r.status = ParseStatus::Bad;
    r.errorStatus = status;
    r.reason = reason;
    return r;
}

// Checks the request line and fills method, target and version; returns the error when the
// line is bad.
std::optional<ParseResult> readRequestLine(std::string_view line, HttpRequest& request) {
    // The line is cut at its first two blanks, and any further blank ends up in the version: "GET
    // /a b HTTP/1.1" leaves "b HTTP/1.1" there and is refused as a malformed version.
    const auto firstBlank = line.find(' ');
    if (firstBlank == std::string_view::npos) return bad(400, "malformed request line");
    const auto secondBlank = line.find(' ', firstBlank + 1);
    if (secondBlank == std::string_view::npos) return bad(400, "malformed request line");
    const std::string_view method = line.substr(0, firstBlank);
    std::string_view target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    const std::string_view version = line.substr(secondBlank + 1);

    if (!isToken(method) || method.size() > 32) return bad(400, "malformed method");

    constexpr std::string_view kPrefix = "HTTP/";
    // The size test has to come first: it fixes the length at 8, which makes the indexes 5 to 7
    // valid.
    if (version.size() != kPrefix.size() + 3 || version.substr(0, kPrefix.size()) != kPrefix ||
        !isAsciiDigit(version[5]) || version[6] != '.' || !isAsciiDigit(version[7])) {
        return bad(400, "malformed HTTP version");
    }
    // Tested after the shape, so "HTTP/2.0" gets 505 while "HTTP/x" gets 400.
    if (version[5] != '1') return bad(505, "HTTP version not supported");

    // Two blanks in a row, as in "GET  HTTP/1.1", leave the target empty; target.front() below
    // relies on this check.
    if (target.empty()) return bad(400, "empty request target");
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '#') return bad(400, "bad byte in request target");
    }
    // An absolute target names this server; only its path and query count.
    constexpr std::string_view kScheme = "http://";
    if (target.size() >= kScheme.size() &&
        equalsNoCase(target.substr(0, kScheme.size()), kScheme)) {
        target.remove_prefix(kScheme.size());
        const auto pathStart = target.find_first_of("/?");
        target =
            pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
    } else if (target.front() != '/') {
        return bad(400, "unsupported request target");
    }
    const auto question = target.find('?');
    std::string_view rawPath = target.substr(0, question);
    if (rawPath.empty()) rawPath = "/";
    request.rawPath = std::string(rawPath);
    request.rawQuery = question == std::string_view::npos
                           ? std::string()
                           : std::string(target.substr(question + 1));
    // Decoded only after the split at "?", so an escaped "%3F" stays part of the path. A "+" in a
    // path is kept as it is.
    auto path = percentDecode(request.rawPath, false);
    if (!path) return bad(400, "malformed escape in path");
    // An escaped control byte (a NUL, a line end) would turn the path into a different text
    // wherever it is used; a controller names no such path.
    for (char c : *path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return bad(400, "escaped control byte in path");
    }
    request.path = std::move(*path);
    request.method = std::string(method);
    request.minorVersion = version[7] - '0';
    return std::nullopt;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be there: "%4" at the end of the text is malformed, while in "%41"
            // the last digit is at i + 2 = 2, below the size 3.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, a "/". Any byte can come out, NUL included, so callers
            // check the result where that matters.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::vector<QueryParam>> parseQuery(std::string_view rawQuery) {
    std::vector<QueryParam> params;
    std::size_t start = 0;
    // For "a=1&&b" (size 6) start goes 0, 4, 5, 7: the pieces are "a=1", an empty one that is
    // skipped, and "b". Stepping past the end stops the loop, and start equal to the size yields
    // one empty piece.
    while (start <= rawQuery.size()) {
        const auto end = std::min(rawQuery.find('&', start), rawQuery.size());
        const std::string_view piece = rawQuery.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        // Split before decoding, so "%26" and "%3D" stay data. A piece without "=" is a key with
        // an empty value.
        const auto equals = piece.find('=');
        auto key = percentDecode(piece.substr(0, equals), true);
        auto value = percentDecode(
            equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1), true);
        if (!key || !value) return std::nullopt;
        // Repeated keys are kept, in the order sent. The raw view needs the text behind rawQuery
        // to outlive the result.
        params.push_back({std::move(*key), std::move(*value), piece});
    }
    return params;
}

const ParseResult& RequestHeadReader::feed(std::string_view bytes) {
    while (result_.status == ParseStatus::NeedMore && !bytes.empty()) {
        const auto newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            // No line ends in these bytes: keep them, as long as the head may still end in
            // time. Past the limit only the count matters.
            received_ += bytes.size();
            if (received_ > kMaxRequestHeadBytes) {
                result_ = bad(400, "request head too large");
            } else {
                partial_.append(bytes);
            }
            break;
        }
        // Counts the line feed too, so received_ is now the offset just past this line, which
        // takeLine stores as consumed when the head ends. A head of exactly kMaxRequestHeadBytes
        // still fits.
        received_ += newline + 1;
        if (received_ > kMaxRequestHeadBytes) {
            result_ = bad(400, "request head too large");
            break;
        }
        std::string_view line = bytes.substr(0, newline);
        bytes.remove_prefix(newline + 1);
        if (!partial_.empty()) {
            partial_.append(line);
            // From here line may be a view into partial_, so partial_ must not be cleared until
            // takeLine has returned.
            line = partial_;
        }
        const bool ended = takeLine(line, received_);
        partial_.clear();
        if (ended) break;
    }
    return result_;
}

// Checks one line that ended `end` bytes into the head; true when an outcome is reached.
bool RequestHeadReader::takeLine(std::string_view line, std::size_t end) {
    // Drops a single CR, the one before the line feed; another CR left in the line is refused
    // below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!haveRequestLine_) {
        // Empty lines before the request line are skipped, as robust servers do.
        if (line.empty()) return false;
        if (line.find('\r') != std::string_view::npos) {
            result_ = bad(400, "stray CR in request head");
            return true;
        }
        // Fills result_.request in place and may fail halfway; the assignment of the error then
        // replaces the half-filled request.
        if (auto error = readRequestLine(line, result_.request)) {
            result_ = std::move(*error);
            return true;
        }
        haveRequestLine_ = true;
        return false;
    }
    if (line.find('\r') != std::string_view::npos) {
        result_ = bad(400, "stray CR in request head");
        return true;
    }
    if (line.empty()) {
        // The Host count is final only at the empty line, so it is judged here. HTTP/1.0 may leave
        // the header out, HTTP/1.1 may not, and neither may repeat it.
        if (hostHeaders_ > 1) {
            result_ = bad(400, "more than one Host header");
        } else if (hostHeaders_ == 0 && result_.request.minorVersion >= 1) {
            result_ = bad(400, "missing Host header");
        } else {
            result_.status = ParseStatus::Complete;
            result_.consumed = end;
        }
        return true;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        result_ = bad(400, "folded header line");
        return true;
    }
    const auto colon = line.find(':');
    // isToken refuses an empty name, as in ": x", and a blank before the colon, as in "Host : a".
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
        result_ = bad(400, "malformed header line");
        return true;
    }
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Unlike in the request target, bytes from 0x80 up pass here, as does a tab inside the
        // value.
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            result_ = bad(400, "bad byte in header value");
            return true;
        }
    }
    // Header values are checked but not kept; of the names, only Host has an effect.
    if (equalsNoCase(line.substr(0, colon), "Host")) ++hostHeaders_;
    return false;
}

// Returns a copy, since feed's reference points into the local reader. Bytes that end before the
// empty line give NeedMore.
ParseResult parseRequestHead(std::string_view bytes) {
    RequestHeadReader reader;
    return reader.feed(bytes);
}

}  // namespace controller_sim
