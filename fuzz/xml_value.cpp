// Reading a value out of any document: the value is always a piece of the document (never
// bytes from outside it), and when both markers are found it is exactly the text from after
// the child marker up to the next "</".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "ui/unit1.h"

namespace {

// The parent and child names the window reads.
constexpr std::string_view kNames[][2] = {
    {"Main", "Name"},       {"Main", "StateName"}, {"Main", "OpeningTime"}, {"Main", "LastOpened"},
    {"Main", "LastClosed"}, {"DI1", "Name"},       {"DI1", "State"},        {"DI1", "Alarm"},
    {"DI2", "Name"},        {"DI2", "State"},      {"DI2", "Alarm"},        {"DI3", "Name"},
    {"DI3", "State"},       {"DI3", "Alarm"},      {"AI", "Name"},          {"AI", "Scaled_Value"},
    {"AI", "Alarm"},        {"TI", "Name"},        {"TI", "Value"},         {"TI", "Alarm"},
    {"Relay1", "Name"},     {"Relay1", "State"},   {"Relay2", "Name"},      {"Relay2", "State"},
};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

void checkValue(std::string_view parent, std::string_view child, std::string_view document) {
    // A copy of exactly the document's bytes, so that a read past either end is caught.
    const auto copy = std::make_unique<char[]>(document.size());
    if (!document.empty()) std::memcpy(copy.get(), document.data(), document.size());
    const std::string_view xml(copy.get(), document.size());

    const std::string value = TForm1::GetXmlValue(parent, child, xml);
    FUZZ_CHECK(value.empty() || xml.find(value) != std::string_view::npos);

    const std::size_t p = xml.find(std::string(parent) + ">");
    if (p == std::string_view::npos) return;
    const std::string childMarker = std::string(child) + ">";
    const std::size_t c = xml.find(childMarker, p);
    if (c == std::string_view::npos) return;
    const std::size_t start = c + childMarker.size();
    const std::size_t end = xml.find("</", start);
    FUZZ_CHECK(value == (end == std::string_view::npos ? std::string_view()
                                                       : xml.substr(start, end - start)));
}

}  // namespace

// Byte 0 picks one of the window's name pairs; past the table, the names come from the input
// (parent and child each ended by a LF) and the rest is the document.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] < kNameCount) {
        checkValue(kNames[data[0]][0], kNames[data[0]][1], rest);
        return 0;
    }
    const std::size_t parentEnd = rest.find('\n');
    if (parentEnd == std::string_view::npos) return 0;
    const std::string_view parent = rest.substr(0, parentEnd);
    rest.remove_prefix(parentEnd + 1);
    const std::size_t childEnd = rest.find('\n');
    if (childEnd == std::string_view::npos) return 0;
    const std::string_view child = rest.substr(0, childEnd);
    rest.remove_prefix(childEnd + 1);
    checkValue(parent, child, rest);
    return 0;
}
