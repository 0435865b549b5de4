// Splitting an http URL into what the request needs: host, port, request-URI, user-info.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct UrlParts {
    std::string host;        // without brackets; "localhost" when the URL names no host
    bool bracketed = false;  // the host was written in "[" "]" (an IPv6 address)
    std::string port;        // the port text exactly as written; "80" when the URL has none
    std::string requestUri;  // "/" and everything after the authority's "/", unchanged
    bool hasUserInfo = false;
    std::string user;      // percent-decoded
    std::string password;  // percent-decoded
};

// Splits `url`:
// - the scheme ends at the first "://" and must be "http" (any letter case);
// - an "@" before the first "/" of the rest ends user-info (the first such "@"), which
//   splits at its first ":" into user and password;
// - the authority runs to the first "/"; the request-URI is "/" and all after it, as it is;
// - an authority beginning with "[" holds the host up to "]", then nothing or ":" and the
//   port; any other authority splits at its first ":" into host and port (the port keeps
//   any further colons), or is all host with the port "80";
// - an empty host becomes "localhost".
// Nothing is percent-decoded but user-info, and no "?", "#", "&", "%" or blank has a meaning.
// Returns nothing for another scheme, a missing "://", or a "[" host not closed by "]" and
// followed by something else than ":".
std::optional<UrlParts> splitUrl(std::string_view url);

// The port number that `text` names: decimal digits only (leading zeros allowed), 1 to
// 65535. Nothing for any other text, so that a port text never reaches the resolver as a
// service name.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace net
