// The rule that reads one value out of the controller's status document.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The text after the first `childNode>` at or after the first `parentNode>` in `xmlString`,
// up to the next "</", byte for byte. Empty when either marker or the "</" is missing. The
// document is not parsed as XML: the controller's own documents are read this way, markers
// found as plain text, so a value is whatever stands between them.
std::string xmlValue(std::string_view parentNode, std::string_view childNode,
                     std::string_view xmlString);

}  // namespace net
