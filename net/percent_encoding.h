// Percent-encoding and -decoding of URL text, byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace net {

// Appends `text` to `out` with every byte but A-Z a-z 0-9 - . _ ~ written as %XX (upper-case
// hex), the form of a query value that no byte of it can end early.
void appendQueryValueEncoded(std::string& out, std::string_view text);

// Appends `text` to `out` with every byte at or below 0x20, and 0x7F, written as %XX, so that
// no blank or control byte can break the line it stands in. Every other byte is kept.
void appendControlBytesEncoded(std::string& out, std::string_view text);

// Decodes %XX (either letter case) into the byte; a "%" not followed by two hex digits is
// kept as it is.
std::string percentDecode(std::string_view text);

// True for a byte that may not stand in a request line or a header line as it is.
constexpr bool isBlankOrControl(unsigned char c) noexcept { return c <= 0x20 || c == 0x7F; }

}  // namespace net
