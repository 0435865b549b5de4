// How a response's body is read as the controller's status document: what kind of document it
// is, the words that show its flags, and how much of a value is shown. The window and the
// command-line program both show the document by these rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace net {

// What a response's body is: a status document (it holds "<DI1>"), the controller's refusal of
// the password (it holds "<Message>" and no "<DI1>"), or neither.
enum class DocumentKind { Status, Refusal, Other };

DocumentKind classifyDocument(std::string_view document) noexcept;

// A flag of the document is set when its value is exactly "1"; any other text is unset.
constexpr bool flagIsSet(std::string_view value) noexcept { return value == "1"; }

// The words shown for a digital input's state and for an alarm's flag.
constexpr std::string_view inputStateWord(std::string_view value) noexcept {
    return flagIsSet(value) ? "ON" : "OFF";
}
constexpr std::string_view alarmWord(std::string_view value) noexcept {
    return flagIsSet(value) ? "ENABLED" : "DISABLED";
}

// At most this many bytes of a value are shown. A controller's value is a few bytes, while one
// response may hold values of megabytes: shown whole, they would cost far more than they tell.
inline constexpr std::size_t kMaxShownValueBytes = 1024;

// The part of a value that is shown: all of it up to kMaxShownValueBytes bytes, else its first
// kMaxShownValueBytes bytes less a UTF-8 character that the cut would split (a lead byte whose
// sequence does not end before the cut, with its continuation bytes), so that the cut never
// turns into a replacement character.
std::string_view shownPart(std::string_view value) noexcept;

}  // namespace net
