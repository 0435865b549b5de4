// A threshold in the range syntax monitoring plugins share: "10" (alert outside 0 to 10),
// "10:" (below 10), "~:10" (above 10), "10:20" (outside 10 to 20), "@10:20" (inside 10 to 20,
// the ends included).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct ThresholdRange {
    double start = 0;
    double end = 0;
    bool startIsInfinite = false;  // "~" as start
    bool endIsInfinite = false;    // no end after ":"
    bool inside = false;           // "@": alert inside the range
    std::string text;              // as written, for the performance data

    // True when `value` is one to alert on.
    bool alerts(double value) const noexcept;
};

// Nothing for text that is no range: an empty text, a number that does not parse, a start
// above the end.
std::optional<ThresholdRange> parseRange(std::string_view text);

}  // namespace cli
