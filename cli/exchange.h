// One exchange with the controller, as the window makes it, under one time limit for the whole
// of it, and the password's sources.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct ExchangeOutcome {
    enum class Kind {
        Status,     // document holds a status document
        Refused,    // the controller refused the password
        NoAnswer,   // no connection, or the transfer failed: reason says why
        NotStatus,  // a complete answer that is neither a status document nor a refusal
    };
    Kind kind = Kind::NoAnswer;
    std::string document;
    std::string reason;
};

// Sends the request the window sends for `parameter` (empty for a plain status request) to
// host:port with `password`, and reads the answer by the window's rules. Every wait inside is
// bounded a little beyond `timeout`; the caller bounds the whole by `timeout` (TimeLimit).
ExchangeOutcome exchange(std::string_view host, std::string_view port, std::string_view password,
                         std::string_view parameter, std::chrono::milliseconds timeout);

// Ends the process when the limit passes before done() is called: `onExpiry` runs (it writes
// the failure and must not block), then the process exits with `exitCode` at once. The
// connect and the name lookup have no limit of their own, so only this bounds them.
class TimeLimit {
public:
    using Expiry = void (*)();
    TimeLimit(std::chrono::milliseconds limit, Expiry onExpiry, int exitCode);
    ~TimeLimit();
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    // The exchange ended in time; the limit no longer ends the process.
    void done();

private:
    struct State;
    State* state_;
};

struct PasswordSource {
    std::string password;
    std::string warning;  // set when the file is readable by others than its owner
    std::string error;    // set when the file cannot be read
};

// The password: the first line of `file` when given (its line end removed), else
// LUMENO_PASSWORD when set and not empty, else `factory`.
PasswordSource readPassword(const std::optional<std::string>& file, std::string_view factory);

}  // namespace cli
