/*
 * Reads a threshold's text into bounds and flags, then tests values against them. parseRange
 * strips the "@", splits at the first colon and reads each side. alerts asks the infinity flags
 * before it compares, because a bound flagged infinite keeps its default 0.
 */
#include "cli/threshold_range.h"

#include <charconv>
#include <cmath>

namespace cli {

namespace {

std::optional<double> wholeNumber(std::string_view text) {
    // from_chars takes a minus sign but no plus, so the plus is removed here. It also stops
    // quietly at trailing text and accepts "inf" and "nan", hence the checks below: "5%" fails for
    // not reaching the end.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double number = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(number))
        return std::nullopt;
    return number;
}

}  // namespace

bool ThresholdRange::alerts(double value) const noexcept {
    const bool within = (startIsInfinite || value >= start) && (endIsInfinite || value <= end);
    return inside ? within : !within;
}

std::optional<ThresholdRange> parseRange(std::string_view text) {
    ThresholdRange range;
    range.text.assign(text);
    if (!text.empty() && text.front() == '@') {
        range.inside = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const std::size_t colon = text.find(':');
    std::string_view startText = colon == std::string_view::npos ? "0" : text.substr(0, colon);
    const std::string_view endText =
        colon == std::string_view::npos ? text : text.substr(colon + 1);

    if (startText == "~") {
        range.startIsInfinite = true;
    } else {
        if (startText.empty()) startText = "0";
        const std::optional<double> start = wholeNumber(startText);
        if (!start) return std::nullopt;
        range.start = *start;
    }
    if (endText.empty()) {
        // "10:" has no end; "" and "@" alone were refused above, ":" alone has neither.
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        range.endIsInfinite = true;
    } else {
        const std::optional<double> end = wholeNumber(endText);
        if (!end) return std::nullopt;
        range.end = *end;
    }
    // Compared only when both bounds are numbers: "10:" has start 10 and an end still at 0, and
    // would be refused. A lone "-5" is refused here, as its start is 0.
    if (!range.startIsInfinite && !range.endIsInfinite && range.start > range.end)
        return std::nullopt;
    return range;
}

}  // namespace cli
