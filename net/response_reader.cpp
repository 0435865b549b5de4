#include "net/response_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "net/ascii.h"

namespace net {

namespace {

using ascii::equalsIgnoringCase;
using ascii::hexValue;
using ascii::startsWithIgnoringCase;

bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) noexcept {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Whether a Transfer-Encoding value names the chunked coding among its comma-separated codings.
bool namesChunked(std::string_view value) noexcept {
    while (!value.empty()) {
        // Without a comma, substr up to npos takes the whole rest, so the last coding is tested
        // before the loop ends.
        const std::size_t comma = value.find(',');
        if (equalsIgnoringCase(trimBlanks(value.substr(0, comma)), "chunked")) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A Content-Length value: decimal digits only. A value too large for size_t saturates, which
// the body bound then refuses.
bool parseLength(std::string_view text, std::size_t& value) noexcept {
    text = trimBlanks(text);
    if (text.empty()) return false;
    std::size_t v = 0;
    bool saturated = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::size_t>(c - '0');
        // v * 10 + digit fits exactly when v is at most (SIZE_MAX - digit) / 10, so the test
        // itself cannot overflow. The loop goes on after saturating, because a later character
        // that is no digit must still refuse the value.
        if (v > (SIZE_MAX - digit) / 10) saturated = true;
        if (!saturated) v = v * 10 + digit;
    }
    value = saturated ? SIZE_MAX : v;
    return true;
}

}  // namespace

// Every state but the two final ones means that the response is still incomplete.
ResponseReader::Result ResponseReader::result() const noexcept {
    switch (state_) {
        case State::Done:
            return Result::Done;
        case State::Failed:
            return Result::Error;
        default:
            return Result::NeedMore;
    }
}

// Returns false so that the bool steps can fail with a single return statement.
bool ResponseReader::fail(Error error) noexcept {
    state_ = State::Failed;
    error_ = error;
    return false;
}

bool ResponseReader::appendBody(const char* data, std::size_t size) {
    // Comparing with the room left avoids a sum that could overflow. The subtraction cannot wrap,
    // because no append takes the body past the limit.
    if (size > limits_.maxBodyBytes - body_.size()) return fail(Error::BodyTooLarge);
    body_.append(data, size);
    return true;
}

ResponseReader::Result ResponseReader::feed(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const auto avail = static_cast<std::size_t>(end - p);
        switch (state_) {
            case State::StatusLine:
            case State::HeaderLine: {
                // A line ends at its LF; a CR just before it is dropped.
                const auto* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
                const std::size_t run = lf ? static_cast<std::size_t>(lf - p) + 1 : avail;
                // headerBytes_ runs on over the status line, all headers and any interim
                // responses, line ends included, so many short lines are bounded just as one long
                // line is.
                if (run > limits_.maxHeaderBytes - headerBytes_) {
                    fail(Error::HeaderTooLarge);
                    return Result::Error;
                }
                headerBytes_ += run;
                if (!lf) {
                    // The line is cut by the end of this piece; its start waits in line_ for the
                    // next feed.
                    line_.append(p, run);
                    p = end;
                    break;
                }
                std::string_view line(p, run - 1);
                // A line that lies whole in this piece is used in place; only a cut one is joined
                // in line_.
                if (!line_.empty()) {
                    line_.append(line);
                    line = line_;
                }
                p += run;
                // Stripping after the join also catches a CR that ended one piece while its LF
                // began the next.
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                const bool ok =
                    state_ == State::StatusLine ? takeStatusLine(line) : takeHeaderLine(line);
                // The line may be a view into line_, so this has to wait until it has been
                // handled.
                line_.clear();
                if (!ok) return Result::Error;
                break;
            }
            case State::LengthBody:
            case State::ChunkData: {
                // The piece may hold more than this body or chunk; what is left over is for the
                // next state.
                const std::size_t n = std::min(bodyLeft_, avail);
                if (!appendBody(p, n)) return Result::Error;
                p += n;
                bodyLeft_ -= n;
                if (bodyLeft_ == 0)
                    state_ = state_ == State::LengthBody ? State::Done : State::ChunkDataEnd;
                break;
            }
            case State::ChunkSize: {
                // The size is checked against the room left in the body at every digit, which
                // also keeps it from overflowing however many digits come.
                const std::size_t room = limits_.maxBodyBytes - body_.size();
                while (p < end) {
                    const int digit = hexValue(*p);
                    if (digit < 0) break;
                    const auto d = static_cast<std::size_t>(digit);
                    if (++chunkLineBytes_ > kMaxChunkLineBytes) {
                        fail(Error::ChunkLineTooLong);
                        return Result::Error;
                    }
                    // The first test keeps room - d from wrapping. With room 100 and chunkSize_ 6,
                    // the digit 4 passes, as (100 - 4) / 16 is 6, and gives 100; the digit 5 is
                    // refused, as 95 / 16 is 5 and the size would be 101.
                    if (d > room || chunkSize_ > (room - d) / 16) {
                        fail(Error::BodyTooLarge);
                        return Result::Error;
                    }
                    chunkSize_ = chunkSize_ * 16 + d;
                    chunkSizeHasDigit_ = true;
                    ++p;
                }
                // The size may go on in the next piece, so the state and the digits so far are
                // kept.
                if (p == end) break;
                if (!chunkSizeHasDigit_) {
                    fail(Error::BadChunkSize);
                    return Result::Error;
                }
                if (*p == '\n') {
                    ++p;
                    endOfChunkSizeLine();
                } else if (*p == '\r' || *p == ';' || isBlank(*p)) {
                    // The byte is not consumed here; ChunkExt skips it with everything else up to
                    // the LF.
                    state_ = State::ChunkExt;
                } else {
                    fail(Error::BadChunkSize);
                    return Result::Error;
                }
                break;
            }
            case State::ChunkExt: {
                const auto* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
                const std::size_t run = lf ? static_cast<std::size_t>(lf - p) + 1 : avail;
                // Digits and extension share one bound, and the min keeps the subtraction from
                // wrapping.
                if (run > kMaxChunkLineBytes - std::min(chunkLineBytes_, kMaxChunkLineBytes)) {
                    fail(Error::ChunkLineTooLong);
                    return Result::Error;
                }
                chunkLineBytes_ += run;
                p += run;
                if (lf) endOfChunkSizeLine();
                break;
            }
            case State::ChunkDataEnd:
            case State::ChunkDataLf: {
                const char c = *p++;
                // Either CR LF or a lone LF may follow the data. After a CR only an LF will do, so
                // a second CR is an error.
                if (c == '\r' && state_ == State::ChunkDataEnd) {
                    state_ = State::ChunkDataLf;
                } else if (c == '\n') {
                    state_ = State::ChunkSize;
                } else {
                    fail(Error::BadChunkEnd);
                    return Result::Error;
                }
                break;
            }
            case State::UntilClose:
                if (!appendBody(p, avail)) return Result::Error;
                p = end;
                break;
            case State::Done:
                // Bytes after the end of the response are ignored.
                return Result::Done;
            case State::Failed:
                return Result::Error;
        }
    }
    return result();
}

// A close completes only a body that runs until the close; in any other unfinished state it cuts
// the response short. After an interim response the state is StatusLine again, so a close there
// counts as coming before the status.
ResponseReader::Result ResponseReader::endOfConnection() {
    switch (state_) {
        case State::StatusLine:
            fail(Error::ClosedBeforeStatus);
            break;
        case State::HeaderLine:
            fail(Error::ClosedInHeaders);
            break;
        case State::LengthBody:
        case State::ChunkSize:
        case State::ChunkExt:
        case State::ChunkData:
        case State::ChunkDataEnd:
        case State::ChunkDataLf:
            fail(Error::BodyCut);
            break;
        case State::UntilClose:
            state_ = State::Done;
            break;
        case State::Done:
        case State::Failed:
            break;
    }
    return result();
}

bool ResponseReader::takeStatusLine(std::string_view line) {
    if (line.empty()) return true;  // blank lines before the status line are skipped
    if (!startsWithIgnoringCase(line, "http/")) {
        // No status line and no headers: this line begins the body, which runs to the close.
        statusCode_ = 0;
        hasStatusLine_ = false;
        framing_ = Framing::UntilClose;
        // The state is set before appending, so that a failing append can still replace it with
        // Failed. The line's end was stripped by feed and is put back as CR LF, whichever form it
        // had.
        state_ = State::UntilClose;
        return appendBody(line.data(), line.size()) && appendBody("\r\n", 2);
    }
    // The code is the number after the line's first blank.
    std::size_t i = line.find_first_of(" \t");
    if (i == std::string_view::npos) return fail(Error::BadStatusCode);
    while (i < line.size() && isBlank(line[i])) ++i;
    int code = 0;
    int digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        // Nine digits are at most 999999999, which fits a 32-bit int.
        if (++digits > 9) return fail(Error::BadStatusCode);
        code = code * 10 + (line[i] - '0');
    }
    if (digits == 0) return fail(Error::BadStatusCode);
    statusCode_ = code;
    hasStatusLine_ = true;
    // These are cleared for each status line, so that headers of an interim response do not decide
    // how the final one is framed.
    chunked_ = false;
    hasLength_ = false;
    lengthInvalid_ = false;
    length_ = 0;
    state_ = State::HeaderLine;
    return true;
}

bool ResponseReader::takeHeaderLine(std::string_view line) {
    if (line.empty()) return endOfHeaders();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;  // not a header the reader acts on
    const std::string_view name = trimBlanks(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    if (equalsIgnoringCase(name, "transfer-encoding")) {
        if (namesChunked(value)) chunked_ = true;
    } else if (equalsIgnoringCase(name, "content-length")) {
        std::size_t length = 0;
        // Repeated lengths must agree: 5 and 5 pass, 5 and 6 do not. The conflict is only noted
        // here, because endOfHeaders ignores the length when the status or chunked coding settles
        // the framing.
        if (!parseLength(value, length) || (hasLength_ && length != length_)) {
            lengthInvalid_ = true;
        }
        hasLength_ = true;
        length_ = length;
    }
    return true;
}

// The one place that decides how long the body is.
bool ResponseReader::endOfHeaders() {
    if (statusCode_ == 100) {
        state_ = State::StatusLine;  // an interim response: the real status line follows
        return true;
    }
    // These statuses have no body, whatever the headers announce, so this comes before both
    // framings below.
    if (statusCode_ == 204 || statusCode_ == 304) {
        framing_ = Framing::None;
        state_ = State::Done;
        return true;
    }
    // Chunked coding wins over a Content-Length, even an invalid one.
    if (chunked_) {
        framing_ = Framing::Chunked;
        state_ = State::ChunkSize;
        chunkSize_ = 0;
        chunkLineBytes_ = 0;
        chunkSizeHasDigit_ = false;
        return true;
    }
    if (hasLength_) {
        if (lengthInvalid_) return fail(Error::BadContentLength);
        if (length_ > limits_.maxBodyBytes) return fail(Error::BodyTooLarge);
        framing_ = Framing::Length;
        // LengthBody is left only by consuming bytes, so an empty body has to finish here or the
        // reader would wait for more.
        if (length_ == 0) {
            state_ = State::Done;
            return true;
        }
        // The length has passed the limit check, so a header cannot ask for more memory than the
        // limit.
        body_.reserve(length_);
        bodyLeft_ = length_;
        state_ = State::LengthBody;
        return true;
    }
    framing_ = Framing::UntilClose;
    state_ = State::UntilClose;
    return true;
}

// Runs once the LF of a size line is consumed, from ChunkSize or ChunkExt alike.
void ResponseReader::endOfChunkSizeLine() {
    if (chunkSize_ == 0) {
        state_ = State::Done;  // the last chunk; trailers are not read
        return;
    }
    // The size moves to bodyLeft_ before the counters are cleared; the next size line starts from
    // zero and relies on that.
    bodyLeft_ = chunkSize_;
    chunkSize_ = 0;
    chunkLineBytes_ = 0;
    chunkSizeHasDigit_ = false;
    state_ = State::ChunkData;
}

const char* errorReason(ResponseReader::Error error) noexcept {
    using E = ResponseReader::Error;
    switch (error) {
        case E::None:
            return "no error";
        case E::HeaderTooLarge:
            return "header block too large";
        case E::BodyTooLarge:
            return "body too large";
        case E::BadStatusCode:
            return "status line without a code";
        case E::BadContentLength:
            return "invalid or conflicting Content-Length";
        case E::BadChunkSize:
            return "invalid chunk size";
        case E::ChunkLineTooLong:
            return "chunk-size line too long";
        case E::BadChunkEnd:
            return "chunk data not followed by a line end";
        case E::ClosedBeforeStatus:
            return "connection ended before the status line";
        case E::ClosedInHeaders:
            return "connection ended inside the header block";
        case E::BodyCut:
            return "connection ended inside the body";
    }
    // Reached only by a value outside the enumerators listed above.
    return "unknown error";
}

}  // namespace net
