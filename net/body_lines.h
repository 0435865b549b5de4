// An answer's body as lines, and the status document made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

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
        joinedForm_ = true;
    }
    // Appends one line (without its line end).
    void append(std::string_view line);
    // Replaces the lines with those of `body`. A line ends at CR LF, at a lone LF or at a
    // lone CR, so LF CR is two line ends with an empty line between them. Text after the last
    // line end is a last line; a line end at the very end adds no empty line; an empty body
    // gives no line. The body's bytes are kept as they are (the lines point into them), so
    // splitting copies nothing.
    void assignBody(std::string body);

private:
    // Offset and length of each line in text_. 32 bits suffice for any answer body (the
    // reader bounds it far below 4 GiB) and halve the cost of a body made of line ends.
    using Bounds = std::pair<std::uint32_t, std::uint32_t>;
    static Bounds bounds(std::size_t offset, std::size_t length);

    std::string text_;
    std::vector<Bounds> bounds_;
    // True when text_ already is the lines joined with CR LF after every line (every line end
    // in the body was CR LF and the body ended with one, the controller's usual form), so
    // that joining is a copy or a move of text_.
    bool joinedForm_ = true;

    friend std::string joinWithCrLf(const BodyLines& lines);
    friend std::string joinWithCrLf(BodyLines&& lines);
};

// Joins lines into one text with CR LF after every line, the last one included. The second
// form may take the lines' buffer over, and leaves `lines` valid but unspecified.
std::string joinWithCrLf(const BodyLines& lines);
std::string joinWithCrLf(BodyLines&& lines);

}  // namespace net
