#include "http_get.h"

namespace devlink {

// Placeholder until the transport lands: every transfer fails.
bool httpGetText(std::string_view, BodyLines& lines, const FetchOptions&) {
    lines.clear();
    return false;
}

std::string composeStatusUrl(std::string_view address, std::string_view port,
                             std::string_view password, std::string_view parameter) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url;
    url.reserve(40 + address.size() + port.size() + 3 * password.size() + parameter.size());
    url.append("http://").append(address).append(":").append(port);
    url.append("/current_state.xml?pw=");
    for (unsigned char c : password) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 0x0F]);
        }
    }
    url.append("&").append(parameter);
    return url;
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
