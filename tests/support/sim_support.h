// Helpers shared by the simulator's tests: a clock the test steps by hand. The values in the
// simulator's documents are read by the window's own rule (net::xmlValue), the one they must
// read correctly by.
#pragma once

#include <chrono>

#include "sim/device_model.h"

namespace support {

// 2026-03-01 12:00:00 UTC, a fixed start for every test.
inline controller_sim::TimePoint startTime() {
    using namespace std::chrono;
    return sys_days{year{2026} / March / 1} + hours{12};
}

struct ManualClock {
    controller_sim::TimePoint now = startTime();
    controller_sim::Clock function() {
        return [this] { return now; };
    }
    void advance(std::chrono::milliseconds by) { now += by; }
};

}  // namespace support
