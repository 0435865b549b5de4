// Fitting the server's places to the number of descriptors the process may open: each place
// holds one socket, and a new connection needs one more for the moment before it takes the
// place of another. Where the system limits open descriptors (not on Windows), the simulator
// raises its own soft limit as far as its places need and the hard limit allows, and holds
// fewer places when that is not enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace controller_sim {

// The places that `limit` open descriptors leave room for when `besides` are held for other
// things: at most `wanted`, and always at least one.
std::size_t placesWithin(std::uint64_t limit, std::size_t wanted, std::size_t besides);

// The log line that tells the places held under `limit`: "holding 10 places, not 1024: the
// limit of open descriptors is 20", or "holding all 1024 places again: ..." once all fit.
std::string placesLine(std::size_t places, std::size_t wanted, std::uint64_t limit);

// The descriptors that `places` places need besides those.
std::uint64_t descriptorsFor(std::size_t places, std::size_t besides);

struct DescriptorFit {
    std::size_t places = 0;   // what the server can hold
    std::uint64_t limit = 0;  // the soft limit now; 0 where the system sets none
};

// Raises the process's soft limit of open descriptors toward what `wanted` places need, never
// above the hard limit and never lowering it, and tells how many places fit under it.
DescriptorFit fitPlacesToDescriptors(std::size_t wanted, std::size_t besides);

// The soft limit as it is now, without changing it; 0 where the system sets none.
std::uint64_t softDescriptorLimit();

// The hard limit, above which the soft limit cannot be raised; 0 where the system sets none.
std::uint64_t hardDescriptorLimit();

// The descriptors the process has open now (0 where that cannot be told): what it holds
// besides its places, when asked before any connection is accepted.
std::size_t openDescriptors();

}  // namespace controller_sim
