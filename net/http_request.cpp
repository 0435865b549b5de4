/*
 * Turns split URL parts into the full text of an HTTP/1.0 GET, or nothing when the host or port
 * holds a blank or control byte. Control bytes in the request URI are encoded instead of refused,
 * and user and password travel as Base64 in an Authorization line. The text ends with the empty
 * line that closes the headers.
 */
#include "net/http_request.h"

#include <algorithm>
#include <cstddef>

#include "net/percent_encoding.h"

namespace net {

namespace {

bool holdsBlankOrControl(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isBlankOrControl(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, read as four 6-bit indexes: "Man" gives 19, 22, 5, 46, so
        // "TWFu".
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back(kAlphabet[v & 0x3F]);
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // Missing bytes count as zero bits and "=" fills the group to four: "M" gives "TQ==", "Ma"
        // gives "TWE=".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(left == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> composeRequest(const UrlParts& parts) {
    // Both are copied unencoded into the Host line, where a CR LF would end the line early.
    if (holdsBlankOrControl(parts.host) || holdsBlankOrControl(parts.port)) return std::nullopt;

    std::string request;
    request.reserve(160 + parts.requestUri.size() + parts.host.size() + parts.port.size() +
                    (parts.user.size() + parts.password.size()) * 2);
    request.append("GET ");
    appendControlBytesEncoded(request, parts.requestUri);
    request.append(" HTTP/1.0\r\n");

    request.append("Host: ");
    if (parts.bracketed) request.push_back('[');
    request.append(parts.host);
    if (parts.bracketed) request.push_back(']');
    // Compared as text, so port "080" is sent as ":080" although parsePort reads it as 80.
    if (parts.port != "80") request.append(":").append(parts.port);
    request.append("\r\n");

    // A password without a user is not sent. User "a" with password "b" gives "a:b", encoded as
    // "YTpi".
    if (parts.hasUserInfo && !parts.user.empty()) {
        std::string credentials = parts.user;
        credentials.append(":").append(parts.password);
        request.append("Authorization: Basic ").append(base64Encode(credentials)).append("\r\n");
    }

    request.append("Keep-Alive: 300\r\n");
    request.append("Connection: keep-alive\r\n");
    request.append("User-Agent: ").append(kUserAgent).append("\r\n");
    request.append("\r\n");
    return request;
}

}  // namespace net
