#include "net/xml_value.h"

#include <algorithm>
#include <cstddef>

namespace net {

std::string xmlValue(std::string_view parentNode, std::string_view childNode,
                     std::string_view xmlString) {
    std::string marker;
    marker.reserve(std::max(parentNode.size(), childNode.size()) + 1);
    marker.append(parentNode).push_back('>');
    const std::size_t parentAt = xmlString.find(marker);
    if (parentAt == std::string_view::npos) return {};

    marker.assign(childNode).push_back('>');
    // The child is looked for from the parent marker itself to the end of the document.
    const std::size_t childAt = xmlString.find(marker, parentAt);
    if (childAt == std::string_view::npos) return {};

    const std::size_t start = childAt + marker.size();
    const std::size_t end = xmlString.find("</", start);
    if (end == std::string_view::npos) return {};
    return std::string(xmlString.substr(start, end - start));
}

}  // namespace net
