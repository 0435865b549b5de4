// One HTTP operation: fetch the body of an http URL as lines.
// Plain C++ with no Qt, so that it can be tested and fuzzed on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/body_lines.h"  // BodyLines, joinWithCrLf
#include "net/response_reader.h"

namespace net {

// A wait for response data fails after this long without a byte arriving.
inline constexpr std::chrono::milliseconds kReadIdleTimeout{90000};
// Sending the request fails when it has not all left within this long. A request is a few
// hundred bytes, but its URL is as long as the caller makes it, and a peer that does not
// read leaves it stuck once the socket's send buffer is full.
inline constexpr std::chrono::milliseconds kSendTimeout{90000};

struct FetchOptions {
    // How long every wait for response data may last; it starts again whenever data arrives.
    std::chrono::milliseconds readIdleTimeout = kReadIdleTimeout;
    // How long sending the whole request may last.
    std::chrono::milliseconds sendTimeout = kSendTimeout;
};

// Performs one HTTP/1.0 GET of an http URL over a new TCP connection. Returns true when a
// complete response arrived, whatever its status code; `lines` then holds the body as lines.
// Returns false on any failure of the transfer, `lines` then empty. Never throws for a
// failed transfer.
bool httpGetText(std::string_view url, BodyLines& lines, const FetchOptions& options = {});

// Where a failed transfer failed, for a caller that tells its user why.
struct FetchReport {
    enum class Failure {
        None,
        BadUrl,        // the URL cannot be sent: not http, a bad port, a blank in the host
        NoConnection,  // the host has no address, or the connect failed
        SendFailed,    // the request did not all leave within the send limit
        ReadFailed,    // no byte within the idle limit, or the socket failed
        BadResponse,   // the response broke the reading rules: responseError says how
    };
    Failure failure = Failure::None;
    ResponseReader::Error responseError = ResponseReader::Error::None;
};

// The same transfer, with `report` saying where it failed when it returns false.
bool httpGetText(std::string_view url, BodyLines& lines, const FetchOptions& options,
                 FetchReport& report);

// One line for a failure, for people: "the connection failed", "...: the body is too large".
std::string describe(const FetchReport& report);

}  // namespace net
