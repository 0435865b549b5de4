// The program's command line: the controller's address, the time limit, where the password
// comes from, the command and, for a check, what warns and what is critical.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/check_rules.h"

namespace cli {

enum class Command { Status, Open, Stop, Close, Relay, Check, Metrics, Help, Version };

struct Invocation {
    Command command = Command::Status;
    std::string host;         // as the window's address box holds it
    std::string port = "80";  // as the window's port box holds it
    std::chrono::milliseconds timeout{10000};
    std::optional<std::string> passwordFile;
    bool json = false;
    int relay = 0;  // Relay: 1 or 2
    bool relayOn = false;
    CheckRules rules;

    // The request's command parameter, as the window's buttons and relay boxes send it; empty
    // for a plain status request.
    std::string parameter() const;
};

struct ParsedArguments {
    std::optional<Invocation> invocation;
    std::string error;       // why the arguments were refused, when invocation is empty
    bool checkMode = false;  // the arguments name the check: a refusal is its UNKNOWN
};

// Reads the arguments after the program's name. Options may stand before and after the
// command, each with its value as the next argument or after "=". `defaultHost` is the
// address the window's box starts with.
ParsedArguments parseArguments(std::span<const std::string_view> args,
                               std::string_view defaultHost);

std::string usageText(std::string_view defaultHost);

}  // namespace cli
