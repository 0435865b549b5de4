// Fitting the server's places to the number of descriptors the process may open: each place
// holds one socket, and a new connection needs one more for the moment before it takes the
// place of another. Where the system limits open descriptors (not on Windows), the simulator
// raises its own soft limit as far as its places need and the hard limit allows, and holds
// fewer places when that is not enough, so that an accept never fails for want of one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace controller_sim {

// Descriptors the program holds besides its places: the standard streams, the listening
// socket, the event loop's own and the signal pipe, with room to spare.
inline constexpr std::size_t kDescriptorsBesidesPlaces = 16;

// The places that `limit` open descriptors leave room for: at most `wanted`, at least one.
std::size_t placesWithin(std::uint64_t limit, std::size_t wanted);

// The descriptors that `places` places need.
std::uint64_t descriptorsFor(std::size_t places);

struct DescriptorFit {
    std::size_t places = 0;   // what the server can hold
    std::uint64_t limit = 0;  // the soft limit now; 0 where the system sets none
};

// Raises the process's soft limit of open descriptors toward what `wanted` places need, never
// above the hard limit and never lowering it, and tells how many places fit under it.
DescriptorFit fitPlacesToDescriptors(std::size_t wanted);

}  // namespace controller_sim
