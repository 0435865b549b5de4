#include "net/status_reading.h"

namespace net {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of bytes of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none,
// which a conversion replaces by itself.
std::size_t sequenceLength(char lead) {
    const auto u = static_cast<unsigned char>(lead);
    if (u >= 0xC2 && u <= 0xDF) return 2;
    if (u >= 0xE0 && u <= 0xEF) return 3;
    if (u >= 0xF0 && u <= 0xF4) return 4;
    return 1;
}

}  // namespace

DocumentKind classifyDocument(std::string_view document) noexcept {
    if (document.find("<DI1>") != std::string_view::npos) return DocumentKind::Status;
    if (document.find("<Message>") != std::string_view::npos) return DocumentKind::Refusal;
    return DocumentKind::Other;
}

std::string_view shownPart(std::string_view value) noexcept {
    if (value.size() <= kMaxShownValueBytes) return value;
    std::size_t cut = kMaxShownValueBytes;
    // The last character that starts before the cut starts at most three bytes back.
    std::size_t lead = cut - 1;
    while (lead > 0 && cut - lead < 4 && isContinuationByte(value[lead])) --lead;
    if (!isContinuationByte(value[lead]) && lead + sequenceLength(value[lead]) > cut) cut = lead;
    return value.substr(0, cut);
}

}  // namespace net
