#include "sim/descriptor_limit.h"

#include <algorithm>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace controller_sim {

std::uint64_t descriptorsFor(std::size_t places) {
    return std::uint64_t(places) + 1 + kDescriptorsBesidesPlaces;
}

std::size_t placesWithin(std::uint64_t limit, std::size_t wanted) {
    const std::uint64_t besides = descriptorsFor(0);
    if (limit <= besides) return std::min<std::size_t>(1, wanted);
    return std::size_t(std::min<std::uint64_t>(wanted, limit - besides));
}

DescriptorFit fitPlacesToDescriptors(std::size_t wanted) {
#ifdef _WIN32
    // Sockets are handles there, with no per-process limit to fit.
    return {wanted, 0};
#else
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return {wanted, 0};
    const rlim_t need = rlim_t(descriptorsFor(wanted));
    if (limits.rlim_cur != RLIM_INFINITY && limits.rlim_cur < need) {
        rlimit raised = limits;
        raised.rlim_cur =
            limits.rlim_max == RLIM_INFINITY ? need : std::min<rlim_t>(need, limits.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limits = raised;
    }
    if (limits.rlim_cur == RLIM_INFINITY) return {wanted, 0};
    return {placesWithin(std::uint64_t(limits.rlim_cur), wanted), std::uint64_t(limits.rlim_cur)};
#endif
}

}  // namespace controller_sim
