// The device link's one HTTP operation: fetch the body of an http URL as lines.
// Plain C++ with no Qt, so that it can be tested and fuzzed on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "body_lines.h"  // BodyLines, joinWithCrLf

namespace devlink {

// A wait for answer data fails after this long without a byte arriving.
inline constexpr std::chrono::milliseconds kReadIdleTimeout{90000};
// Bounds on an answer: a status document is a few kilobytes.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct FetchOptions {
    // How long every wait for answer data may last; it starts again whenever data arrives.
    std::chrono::milliseconds readIdleTimeout = kReadIdleTimeout;
};

// Performs one HTTP/1.0 GET of an http URL over a new TCP connection. Returns true when a
// complete answer arrived, whatever its status code; `lines` then holds the body as lines.
// Returns false on any failure of the transfer, `lines` then empty. Never throws for a
// failed transfer.
bool httpGetText(std::string_view url, BodyLines& lines, const FetchOptions& options = {});

// Composes the controller's status URL: "http://" address ":" port
// "/current_state.xml?pw=" password "&" parameter. The password is percent-encoded as a query
// value (every byte but A-Z a-z 0-9 - . _ ~ becomes %XX), so that no password can add a
// command, break the request line or inject a header.
std::string composeStatusUrl(std::string_view address, std::string_view port,
                             std::string_view password, std::string_view parameter);

}  // namespace devlink
