#include "http_get.h"

namespace devlink {

// Placeholder until the transport lands: every transfer fails.
bool httpGetText(std::string_view, BodyLines& lines, const FetchOptions&) {
    lines.clear();
    return false;
}

std::string joinWithCrLf(const BodyLines& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.append(lines[i]);
        out.append("\r\n");
    }
    return out;
}

}  // namespace devlink
