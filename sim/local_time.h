// The local time of day of a moment, the same way on every platform.
#pragma once

#include <ctime>

namespace controller_sim {

// Fills `local` with `at` in the machine's time zone; false when the moment cannot be shown
// (out of the C library's range). Thread-safe, unlike std::localtime.
inline bool localTime(std::time_t at, std::tm& local) {
#ifdef _WIN32
    return localtime_s(&local, &at) == 0;
#else
    return localtime_r(&at, &local) != nullptr;
#endif
}

}  // namespace controller_sim
