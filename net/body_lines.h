// An answer's body as lines, and the status document made from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devlink {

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
    // Replaces the lines with those of `body`. A line ends at CR LF, at a lone LF or at a
    // lone CR, so LF CR is two line ends with an empty line between them. Text after the last
    // line end is a last line; a line end at the very end adds no empty line; an empty body
    // gives no line. The body's bytes are kept as they are (the lines point into them), so
    // splitting copies nothing.
    void assignBody(std::string body);

private:
    std::string text_;
    std::vector<std::pair<std::size_t, std::size_t>> bounds_;  // offset, length
};

// Joins lines into one text with CR LF after every line, the last one included.
std::string joinWithCrLf(const BodyLines& lines);

}  // namespace devlink
