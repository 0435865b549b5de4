#include "net/url_split.h"

#include <cstddef>

#include "net/ascii.h"
#include "net/percent_encoding.h"

namespace net {

std::optional<UrlParts> splitUrl(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos ||
        !ascii::equalsIgnoringCase(url.substr(0, schemeEnd), "http"))
        return std::nullopt;
    std::string_view rest = url.substr(schemeEnd + 3);

    UrlParts parts;
    const std::size_t firstSlash = rest.find('/');
    const std::size_t at = rest.find('@');
    // With no slash, firstSlash is npos, the largest value, so any "@" found still counts.
    if (at != std::string_view::npos && at < firstSlash) {
        const std::string_view userInfo = rest.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        parts.hasUserInfo = true;
        // Decoding comes after the split, so an escaped colon (%3A) in the user name does not end
        // it.
        parts.user = percentDecode(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            parts.password = percentDecode(userInfo.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }

    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    parts.requestUri.reserve(1 + path.size());
    parts.requestUri.push_back('/');
    parts.requestUri.append(path);

    std::string_view host;
    std::string_view port = "80";
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        // For "[::1]:8080" the host is "::1" and this is ":8080".
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
        parts.bracketed = !host.empty();
    } else {
        // "box:1:2" gives the port "1:2" and "box:" an empty one; parsePort() refuses both.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    parts.host = host.empty() ? std::string("localhost") : std::string(host);
    parts.port = std::string(port);
    return parts;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked at every digit, so value never exceeds 65535 * 10 + 9 and cannot overflow
        // however long the text is.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace net
