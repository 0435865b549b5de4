// The exact bytes of the GET request sent to the controller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url_split.h"

namespace net {

// The User-Agent the controller has always been sent.
inline constexpr std::string_view kUserAgent = "Mozilla/4.0 (compatible; Synapse)";

// Composes the request, each line ended by CR LF, in this order and with nothing else:
//   GET <request-URI> HTTP/1.0
//   Host: <host, in [ ] when bracketed>[:<port text>, left out when the text is exactly "80"]
//   Authorization: Basic <base64 of user ":" password>   (only with a non-empty user name)
//   Keep-Alive: 300
//   Connection: keep-alive
//   User-Agent: <kUserAgent>
//   <empty line>
// A blank or control byte in the request-URI is percent-encoded so that it cannot end the
// request line. Returns nothing when the host or port text holds such a byte: no Host line
// can carry it, so the request must not be sent at all.
std::optional<std::string> composeRequest(const UrlParts& parts);

// Standard Base64 with "=" padding.
std::string base64Encode(std::string_view bytes);

}  // namespace net
