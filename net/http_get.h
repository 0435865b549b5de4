// The device link's one HTTP operation: fetch the body of an http URL as lines.
// Plain C++ with no Qt, so that it can be tested and fuzzed on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devlink {

// A wait for answer data fails after this long without a byte arriving.
inline constexpr std::chrono::milliseconds kReadIdleTimeout{90000};
// Bounds on an answer: a status document is a few kilobytes.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// The body of an answer split into lines, their line ends removed. Kept as one buffer with
// the lines' boundaries, so that a large body costs no allocation per line.
class BodyLines {
public:
    std::size_t size() const noexcept { return bounds_.size(); }
    bool empty() const noexcept { return bounds_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept {
        return std::string_view(text_).substr(bounds_[i].first, bounds_[i].second);
    }
    void clear() noexcept {
        text_.clear();
        bounds_.clear();
    }
    // Appends one line (without its line end).
    void append(std::string_view line) {
        bounds_.emplace_back(text_.size(), line.size());
        text_.append(line);
    }

private:
    std::string text_;
    std::vector<std::pair<std::size_t, std::size_t>> bounds_;  // offset, length
};

struct FetchOptions {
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

// Joins lines into one text with CR LF after every line, the last one included.
std::string joinWithCrLf(const BodyLines& lines);

}  // namespace devlink
