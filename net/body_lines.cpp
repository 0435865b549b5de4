#include "net/body_lines.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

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
        throw std::length_error("response body too large for its lines");
    return {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
}

void BodyLines::append(std::string_view line) {
    split();
    bounds_.push_back(bounds(text_.size(), line.size()));
    text_.append(line);
    joinedForm_ = false;
}

namespace {

// Calls onLine(offset, length) for each line of `text` in order, by the rule of
// BodyLines::assignBody, and returns whether every line ended in CR LF. The next CR and the
// next LF are each found with memchr and kept until the scan passes them, so every byte is
// looked at a bounded number of times whatever the mix of ends.
template <typename OnLine>
bool forEachLine(std::string_view text, OnLine&& onLine) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* nextCr = findByte(begin, end, '\r');
    const char* nextLf = findByte(begin, end, '\n');
    const char* lineStart = begin;
    bool allCrLf = true;
    while (lineStart < end) {
        if (nextCr < lineStart) nextCr = findByte(lineStart, end, '\r');
        if (nextLf < lineStart) nextLf = findByte(lineStart, end, '\n');
        const char* lineEnd = nextCr < nextLf ? nextCr : nextLf;
        onLine(static_cast<std::size_t>(lineStart - begin),
               static_cast<std::size_t>(lineEnd - lineStart));
        if (lineEnd == end) return false;  // a last line without a line end
        const bool crLf = *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n';
        allCrLf = allCrLf && crLf;
        lineStart = lineEnd + (crLf ? 2 : 1);
    }
    return allCrLf;
}

}  // namespace

void BodyLines::assignBody(std::string body) {
    bounds(body.size(), 0);  // throws before anything changes when the body cannot be held
    text_ = std::move(body);
    bounds_.clear();
    joinedForm_ = forEachLine(text_, [](std::size_t, std::size_t) {});
    split_ = joinedForm_ && text_.empty();
}

const std::vector<BodyLines::Bounds>& BodyLines::split() const {
    if (!split_) {
        forEachLine(text_, [this](std::size_t offset, std::size_t length) {
            bounds_.emplace_back(static_cast<std::uint32_t>(offset),
                                 static_cast<std::uint32_t>(length));
        });
        split_ = true;
    }
    return bounds_;
}

std::string joinWithCrLf(BodyLines&& lines) {
    if (lines.joinedForm_) return std::move(lines.text_);
    return joinWithCrLf(static_cast<const BodyLines&>(lines));
}

std::string joinWithCrLf(const BodyLines& lines) {
    if (lines.joinedForm_) return lines.text_;
    const std::string_view text = lines.text_;
    // A body that has been taken whole is joined straight from its bytes; lines appended one
    // by one are joined from their boundaries.
    std::string out;
    if (!lines.split_) {
        std::size_t total = 0;
        forEachLine(text, [&](std::size_t, std::size_t length) { total += length + 2; });
        out.reserve(total);
        forEachLine(text, [&](std::size_t offset, std::size_t length) {
            out.append(text.substr(offset, length)).append("\r\n");
        });
        return out;
    }
    std::size_t total = 0;
    for (const auto& [offset, length] : lines.bounds_) total += length + 2;
    out.reserve(total);
    for (const auto& [offset, length] : lines.bounds_)
        out.append(text.substr(offset, length)).append("\r\n");
    return out;
}

}  // namespace net
