#include "net/body_lines.h"

#include <cstring>
#include <utility>
#include <limits>
#include <stdexcept>

namespace net {

namespace {

// Position of the next `c` at or after `from`, or `end` when there is none.
const char* findByte(const char* from, const char* end, char c) noexcept {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
}

}  // namespace

BodyLines::Bounds BodyLines::bounds(std::size_t offset, std::size_t length) {
    if (offset + length > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("answer body too large for its lines");
    return {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
}

void BodyLines::append(std::string_view line) {
    bounds_.push_back(bounds(text_.size(), line.size()));
    text_.append(line);
    joinedForm_ = false;
}

void BodyLines::assignBody(std::string body) {
    bounds(body.size(), 0);  // throws before anything changes when the body cannot be held
    text_ = std::move(body);
    bounds_.clear();
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    // The next CR and the next LF are each found with memchr and kept until the scan passes
    // them, so every byte is looked at a bounded number of times whatever the mix of ends.
    const char* nextCr = findByte(begin, end, '\r');
    const char* nextLf = findByte(begin, end, '\n');
    const char* lineStart = begin;
    bool allCrLf = true;
    while (lineStart < end) {
        if (nextCr < lineStart) nextCr = findByte(lineStart, end, '\r');
        if (nextLf < lineStart) nextLf = findByte(lineStart, end, '\n');
        const char* lineEnd = nextCr < nextLf ? nextCr : nextLf;
        bounds_.emplace_back(static_cast<std::uint32_t>(lineStart - begin),
                             static_cast<std::uint32_t>(lineEnd - lineStart));
        if (lineEnd == end) {
            allCrLf = false;  // a last line without a line end
            break;
        }
        const bool crLf = *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n';
        allCrLf = allCrLf && crLf;
        lineStart = lineEnd + (crLf ? 2 : 1);
    }
    joinedForm_ = allCrLf;
}

std::string joinWithCrLf(BodyLines&& lines) {
    if (lines.joinedForm_) return std::move(lines.text_);
    return joinWithCrLf(static_cast<const BodyLines&>(lines));
}

std::string joinWithCrLf(const BodyLines& lines) {
    if (lines.joinedForm_) return lines.text_;
    std::size_t total = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) total += lines[i].size() + 2;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.append(lines[i]);
        out.append("\r\n");
    }
    return out;
}

}  // namespace net
