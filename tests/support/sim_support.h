// Helpers shared by the simulator's tests: a clock the test steps by hand, and the window's
// way of reading a value out of a status document.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tools/controller-sim/device_model.h"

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

// The window finds "PARENT>", then "CHILD>" from there, and takes the text up to the next
// "</". The simulator's documents must read correctly by exactly this rule.
inline std::string readValue(std::string_view document, std::string_view parent,
                             std::string_view child) {
    const auto p = document.find(std::string(parent) + ">");
    if (p == std::string_view::npos) return "<no parent>";
    const std::string childMarker = std::string(child) + ">";
    const auto c = document.find(childMarker, p);
    if (c == std::string_view::npos) return "<no child>";
    const auto start = c + childMarker.size();
    const auto end = document.find("</", start);
    if (end == std::string_view::npos) return {};
    return std::string(document.substr(start, end - start));
}

}  // namespace support
