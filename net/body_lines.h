// A response's body as lines, and the status document made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// The body of a response as lines, their line ends removed. The body is kept whole; the
// lines' boundaries are worked out only when a line is asked for, so that the status
// document, which only needs the body with its line ends made CR LF, costs no per-line
// memory however many line ends the body holds.
class BodyLines {
public:
    std::size_t size() const { return split().size(); }
    bool empty() const noexcept { return text_.empty() && bounds_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const Bounds& b = split()[i];
        return std::string_view(text_).substr(b.first, b.second);
    }
    void clear() noexcept {
        text_.clear();
        bounds_.clear();
        split_ = true;
        joinedForm_ = true;
    }
    // Appends one line (without its line end).
    void append(std::string_view line);
    // Replaces the lines with those of `body`. A line ends at CR LF, at a lone LF or at a
    // lone CR, so LF CR is two line ends with an empty line between them. Text after the last
    // line end is a last line; a line end at the very end adds no empty line; an empty body
    // gives no line. The body's bytes are kept as they are, so taking it copies nothing.
    void assignBody(std::string body);

private:
    // Offset and length of each line in text_. 32 bits suffice for any response body (the
    // reader bounds it far below 4 GiB).
    using Bounds = std::pair<std::uint32_t, std::uint32_t>;
    static Bounds bounds(std::size_t offset, std::size_t length);
    // The lines' boundaries, worked out from text_ on first use after assignBody.
    const std::vector<Bounds>& split() const;

    std::string text_;
    mutable std::vector<Bounds> bounds_;
    // False while text_ holds a body whose boundaries have not been worked out yet.
    mutable bool split_ = true;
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
