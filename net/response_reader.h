// Reading the controller's response: an incremental reader that is handed the response's bytes in
// pieces of any size, and the end of the connection, and knows nothing of sockets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace net {

// Bounds on a response: a status document is a few kilobytes.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

class ResponseReader {
public:
    enum class Result {
        NeedMore,  // the response is not complete yet: feed more bytes or the end of connection
        Done,      // a complete response: body() holds its body
        Error,     // the response can never be complete: error() says why
    };

    enum class Error {
        None,
        HeaderTooLarge,      // more than maxHeaderBytes before the body
        BodyTooLarge,        // the body (stated or received) is over maxBodyBytes
        BadStatusCode,       // a status line whose first blank is not followed by a number
        BadContentLength,    // a Content-Length that is not a number, or two that differ
        BadChunkSize,        // a chunk-size line that does not start with a hex number
        ChunkLineTooLong,    // a chunk-size line over kMaxChunkLineBytes
        BadChunkEnd,         // chunk data not followed by a line end
        ClosedBeforeStatus,  // the connection ended before a status line (or first line)
        ClosedInHeaders,     // the connection ended before the empty line ending the headers
        BodyCut,             // the connection ended inside a body of stated length or chunked
    };

    // How the end of the body is known, decided once when the headers end.
    enum class Framing { Unknown, None, Length, Chunked, UntilClose };

    struct Limits {
        std::size_t maxHeaderBytes = kMaxHeaderBytes;
        std::size_t maxBodyBytes = kMaxBodyBytes;
    };

    // A chunk-size line, extensions included, is never longer than this.
    static constexpr std::size_t kMaxChunkLineBytes = 1024;

    ResponseReader() noexcept : ResponseReader(Limits{}) {}
    explicit ResponseReader(Limits limits) noexcept : limits_(limits) {}

    // Takes the next bytes of the response. Bytes after a complete response are ignored. Once
    // Done or Error, the result no longer changes.
    Result feed(std::string_view bytes);
    // The connection has ended, by an orderly close or a reset. A body without stated length
    // ends here; every other unfinished response fails.
    Result endOfConnection();

    Result result() const noexcept;
    Error error() const noexcept { return error_; }
    // The code of the final status line; 0 while there is none, and for a response without one.
    int statusCode() const noexcept { return statusCode_; }
    bool hasStatusLine() const noexcept { return hasStatusLine_; }
    Framing framing() const noexcept { return framing_; }
    const std::string& body() const noexcept { return body_; }
    std::string takeBody() noexcept { return std::move(body_); }

private:
    enum class State {
        StatusLine,    // blank lines skipped, then a status line or the first body line
        HeaderLine,    // header lines up to the empty one
        LengthBody,    // bodyLeft_ bytes to come
        ChunkSize,     // hex digits of a chunk size
        ChunkExt,      // the rest of a chunk-size line, up to its LF
        ChunkData,     // bodyLeft_ bytes of chunk data to come
        ChunkDataEnd,  // the CR LF (or LF) after chunk data
        ChunkDataLf,   // the LF after that CR
        UntilClose,    // everything up to the end of the connection
        Done,
        Failed,
    };

    // Each returns false when the response failed (state_ then Failed).
    bool takeStatusLine(std::string_view line);
    bool takeHeaderLine(std::string_view line);
    bool endOfHeaders();
    void endOfChunkSizeLine();
    bool appendBody(const char* data, std::size_t size);
    bool fail(Error error) noexcept;

    Limits limits_;
    State state_ = State::StatusLine;
    Error error_ = Error::None;
    Framing framing_ = Framing::Unknown;
    std::size_t headerBytes_ = 0;  // bytes taken before the body, status line(s) included
    std::string line_;             // the status or header line being gathered
    int statusCode_ = 0;
    bool hasStatusLine_ = false;
    // Headers of the current response (an interim 100 response's are dropped).
    bool chunked_ = false;
    bool hasLength_ = false;
    bool lengthInvalid_ = false;
    std::size_t length_ = 0;
    // Body progress.
    std::size_t bodyLeft_ = 0;
    std::size_t chunkSize_ = 0;
    std::size_t chunkLineBytes_ = 0;
    bool chunkSizeHasDigit_ = false;
    std::string body_;
};

const char* errorReason(ResponseReader::Error error) noexcept;

}  // namespace net
