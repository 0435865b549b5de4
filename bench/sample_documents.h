// Status documents and responses of a chosen size, as the controller writes them: CR LF lines,
// an event log first and the elements that the window reads at the end, so that every
// reading has to search past the whole log, the costliest place the elements can stand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tests/support/status_readings.h"

namespace bench {

// A status document of exactly `size` bytes (at least the size of its fixed part, about
// 1 KB), lines ended by CR LF. Variants 0 and 1 differ in every value the window shows.
std::string statusDocument(std::size_t size, int variant = 0);

// The value of each of the readings (support::kReadings) in a document of that variant, in
// reading order.
const std::string_view* expectedValues(int variant);

// The same document with LF line ends only, as some controllers' firmware writes it.
std::string withLfLineEnds(std::string_view crlfText);

// A response body of exactly `size` bytes as an attacker writes it: the opening tags of every
// element that the window reads, then short lines ended by LF alone and one "</" at the very
// end. Every one of the 24 values then runs from its tag to the end of the body, so each
// reading yields nearly the whole document, and the flags are not "1".
std::string hostileBody(std::size_t size);

// A complete HTTP/1.0 response carrying `body`, with a stated length, as a controller sends it
// before it closes the connection.
std::string httpResponse(std::string_view body);

}  // namespace bench
