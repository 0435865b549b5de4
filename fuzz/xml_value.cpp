// Reading a value out of any document, checked against the document rather than against a
// second copy of the reading rule:
//   - on any document, the value is empty or a piece of it that holds no "</", it is empty
//     when the parent marker is missing, and a value that is not empty stands in the document
//     as child marker, value, "</", after the first parent marker;
//   - on a document built from pieces around a parent marker, a child marker, a value and a
//     "</", where the markers and the "</" placed are the first ones of their kind, the value
//     read is exactly the value placed.
#include "net/xml_value.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tests/support/status_readings.h"

namespace {

// The window's rule on a copy of exactly the document's bytes, so that a read past either end
// is caught.
std::string readValue(std::string_view parent, std::string_view child, std::string_view document) {
    const auto copy = std::make_unique<char[]>(document.size());
    if (!document.empty()) std::memcpy(copy.get(), document.data(), document.size());
    return net::xmlValue(parent, child, std::string_view(copy.get(), document.size()));
}

void checkAnyDocument(std::string_view parent, std::string_view child, std::string_view xml) {
    const std::string value = readValue(parent, child, xml);
    const std::string parentMarker = std::string(parent) + ">";
    const std::size_t parentAt = xml.find(parentMarker);
    if (parentAt == std::string_view::npos) FUZZ_CHECK(value.empty());
    if (value.empty()) return;
    FUZZ_CHECK(value.find("</") == std::string::npos);
    const std::string inPlace = std::string(child) + ">" + value + "</";
    FUZZ_CHECK(xml.find(inPlace, parentAt) != std::string_view::npos);
}

// `pieces` split at the byte 0x1F into the text before the parent marker, the text between
// the markers, the value and the text after the "</" that ends it.
void checkBuiltDocument(std::string_view parent, std::string_view child, std::string_view pieces) {
    std::string_view part[4];
    for (int i = 0; i < 3; ++i) {
        const std::size_t cut = pieces.find('\x1f');
        if (cut == std::string_view::npos) return;
        part[i] = pieces.substr(0, cut);
        pieces.remove_prefix(cut + 1);
    }
    part[3] = pieces;
    const std::string parentMarker = std::string(parent) + ">";
    const std::string childMarker = std::string(child) + ">";
    const std::string document = std::string(part[0]) + parentMarker + std::string(part[1]) +
                                 childMarker + std::string(part[2]) + "</" + std::string(part[3]);
    const std::size_t parentAt = part[0].size();
    const std::size_t childAt = parentAt + parentMarker.size() + part[1].size();
    const std::size_t valueAt = childAt + childMarker.size();
    // Only documents whose placed markers and "</" are the first of their kind say what the
    // value is; the others are left to checkAnyDocument.
    if (document.find(parentMarker) != parentAt ||
        document.find(childMarker, parentAt) != childAt ||
        document.find("</", valueAt) != valueAt + part[2].size()) {
        return;
    }
    FUZZ_CHECK(readValue(parent, child, document) == part[2]);
}

}  // namespace

// Byte 0 picks one of the window's readings; past them, the names come from the input (parent
// and child each ended by a LF). The rest is the document, and split at 0x1F the pieces of a
// built one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view parent;
    std::string_view child;
    if (data[0] < support::kReadingCount) {
        parent = support::kReadings[data[0]].parent;
        child = support::kReadings[data[0]].child;
    } else {
        const std::size_t parentEnd = rest.find('\n');
        if (parentEnd == std::string_view::npos) return 0;
        parent = rest.substr(0, parentEnd);
        rest.remove_prefix(parentEnd + 1);
        const std::size_t childEnd = rest.find('\n');
        if (childEnd == std::string_view::npos) return 0;
        child = rest.substr(0, childEnd);
        rest.remove_prefix(childEnd + 1);
    }
    checkAnyDocument(parent, child, rest);
    checkBuiltDocument(parent, child, rest);
    return 0;
}
