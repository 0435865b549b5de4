#include "net/percent_encoding.h"

#include <cstddef>

#include "net/ascii.h"

namespace net {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
    // The byte is unsigned, so c >> 4 stays within 0 to 15: 0x2F becomes "%2F".
    const char escaped[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
    out.append(escaped, 3);
}

constexpr bool isUnreserved(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

void appendQueryValueEncoded(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            appendEscaped(out, c);
        }
    }
}

void appendControlBytesEncoded(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A "%" is kept, so escapes already in the text are not encoded twice.
        if (isBlankOrControl(c)) {
            appendEscaped(out, c);
        } else {
            out.push_back(ch);
        }
    }
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && ascii::hexValue(text[i + 1]) >= 0 &&
            ascii::hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(ascii::hexValue(text[i + 1]) * 16 +
                                            ascii::hexValue(text[i + 2])));
            // With the loop's own step this passes the whole escape, so "%2541" gives "%41" and is
            // not decoded again.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace net
