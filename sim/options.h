// The simulator's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/device_model.h"

namespace controller_sim {

// The password a request must carry unless --password names another: the factory password
// the program was built with.
std::string_view factoryPassword();

struct Options {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 8080;  // 0 lets the system choose one
    std::string password{factoryPassword()};
    std::chrono::milliseconds travel = kDefaultTravel;
    bool help = false;
};

struct OptionsResult {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

// Reads the arguments after the program name. Each option takes its value as the next
// argument or after "=": "--port 8081" or "--port=8081".
OptionsResult parseOptions(std::span<const std::string_view> args);

std::string usageText();

}  // namespace controller_sim
