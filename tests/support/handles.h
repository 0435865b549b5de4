// What the process holds open, so that a test can show that an exchange leaves nothing behind.
#pragma once

namespace support {

// The process's open file descriptors (Linux: the entries of /proc/self/fd) or, on Windows,
// its open handles. Compare a count before and after the code under test, not with a figure.
int openHandles();

}  // namespace support
