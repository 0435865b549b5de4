// Splitting any text as a URL: it never fails but by returning nothing, and the parts it
// returns are exactly the pieces of the text that the split rules name.
#include "net/url_split.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"

namespace {

bool isHttpScheme(std::string_view scheme) {
    if (scheme.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = scheme[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "http"[i]) return false;
    }
    return true;
}

// A port text names a port when it is decimal digits only and their value is 1 to 65535,
// however many leading zeros it has.
void checkPort(std::string_view text) {
    const auto port = net::parsePort(text);
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
    std::string_view significant = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    unsigned long value = 0;
    if (digitsOnly && significant.size() <= 5)
        for (const char c : significant) value = value * 10 + static_cast<unsigned>(c - '0');
    const bool valid = digitsOnly && significant.size() <= 5 && value >= 1 && value <= 65535;
    FUZZ_CHECK(port.has_value() == valid);
    if (port) FUZZ_CHECK(*port == value);
}

std::string hostOrLocalhost(std::string_view host) {
    return host.empty() ? std::string("localhost") : std::string(host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto parts = net::splitUrl(url);

    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == url.npos || !isHttpScheme(url.substr(0, schemeEnd))) {
        FUZZ_CHECK(!parts);
        return 0;
    }
    std::string_view rest = url.substr(schemeEnd + 3);
    const std::size_t at = rest.find('@');
    const bool userInfo = at != rest.npos && at < rest.find('/');
    if (userInfo) rest.remove_prefix(at + 1);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const bool bracketed = !authority.empty() && authority.front() == '[';
    const std::size_t close = bracketed ? authority.find(']') : authority.npos;

    if (!parts) {
        // Only a "[" host that is not closed, or is followed by more than ":" and a port.
        FUZZ_CHECK(bracketed);
        FUZZ_CHECK(close == authority.npos ||
                   (close + 1 < authority.size() && authority[close + 1] != ':'));
        return 0;
    }

    FUZZ_CHECK(parts->hasUserInfo == userInfo);
    if (!userInfo) FUZZ_CHECK(parts->user.empty() && parts->password.empty());
    FUZZ_CHECK(parts->requestUri ==
               (slash == rest.npos ? std::string("/") : std::string(rest.substr(slash))));

    if (bracketed) {
        FUZZ_CHECK(close != authority.npos);
        const std::string_view host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        FUZZ_CHECK(parts->bracketed == !host.empty());
        FUZZ_CHECK(parts->host == hostOrLocalhost(host));
        FUZZ_CHECK(parts->port ==
                   (after.empty() ? std::string("80") : std::string(after.substr(1))));
    } else {
        const std::size_t colon = authority.find(':');
        FUZZ_CHECK(!parts->bracketed);
        FUZZ_CHECK(parts->host == hostOrLocalhost(authority.substr(0, colon)));
        FUZZ_CHECK(parts->port == (colon == authority.npos
                                       ? std::string("80")
                                       : std::string(authority.substr(colon + 1))));
    }
    checkPort(parts->port);
    return 0;
}
