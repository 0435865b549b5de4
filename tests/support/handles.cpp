/*
 * Counts what the process holds open, with one system call on Windows, where failure gives -1, and
 * elsewhere by walking /proc/self/fd.
 */
#include "tests/support/handles.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

namespace support {

int openHandles() {
#ifdef _WIN32
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
    return static_cast<int>(count);
#else
    int count = 0;
    // The walk's own descriptor is counted too, in each call alike.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
#endif
}

}  // namespace support
