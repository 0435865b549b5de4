#include "sim/descriptor_limit.h"

#include <algorithm>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include "sim/load_log.h"

namespace controller_sim {

std::uint64_t descriptorsFor(std::size_t places, std::size_t besides) {
    return std::uint64_t(places) + 1 + besides;
}

std::size_t placesWithin(std::uint64_t limit, std::size_t wanted, std::size_t besides) {
    const std::uint64_t other = descriptorsFor(0, besides);
    if (limit <= other) return 1;
    return std::max<std::size_t>(1, std::size_t(std::min<std::uint64_t>(wanted, limit - other)));
}

std::string placesLine(std::size_t places, std::size_t wanted, std::uint64_t limit) {
    const std::string because = ": the limit of open descriptors is " + std::to_string(limit);
    if (places >= wanted) return "holding all " + counted(places, "place") + " again" + because;
    return "holding " + counted(places, "place") + ", not " + std::to_string(wanted) + because;
}

std::uint64_t softDescriptorLimit() {
#ifdef _WIN32
    return 0;
#else
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == RLIM_INFINITY) return 0;
    return std::uint64_t(limits.rlim_cur);
#endif
}

std::uint64_t hardDescriptorLimit() {
#ifdef _WIN32
    return 0;
#else
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_max == RLIM_INFINITY) return 0;
    return std::uint64_t(limits.rlim_max);
#endif
}

DescriptorFit fitPlacesToDescriptors(std::size_t wanted, std::size_t besides) {
#ifdef _WIN32
    // Sockets are handles there, with no per-process limit to fit.
    (void)besides;
    return {wanted, 0};
#else
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return {wanted, 0};
    const rlim_t need = rlim_t(descriptorsFor(wanted, besides));
    if (limits.rlim_cur != RLIM_INFINITY && limits.rlim_cur < need) {
        rlimit raised = limits;
        raised.rlim_cur =
            limits.rlim_max == RLIM_INFINITY ? need : std::min<rlim_t>(need, limits.rlim_max);
        // If the raise is refused, limits keeps its old values and the places are fitted to those.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limits = raised;
    }
    if (limits.rlim_cur == RLIM_INFINITY) return {wanted, 0};
    return {placesWithin(std::uint64_t(limits.rlim_cur), wanted, besides),
            std::uint64_t(limits.rlim_cur)};
#endif
}

std::size_t openDescriptors() {
#ifdef _WIN32
    return 0;
#else
    // Asks each number below the soft limit (at most 65,536 of them) whether it is open.
    const std::uint64_t limit = softDescriptorLimit();
    const int last = int(std::min<std::uint64_t>(limit == 0 ? 65536 : limit, 65536));
    std::size_t open = 0;
    for (int fd = 0; fd < last; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++open;
    }
    return open;
#endif
}

}  // namespace controller_sim
