// lumeno-opener: the controller's status and commands from a shell, a script or a monitoring
// system, over the same device link as the operator window.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_rules.h"
#include "cli/cli_settings.h"
#include "cli/controller_status.h"
#include "cli/exchange.h"
#include "cli/invocation.h"
#include "cli/status_output.h"

namespace {

// The exit codes outside the check (the check exits with its state's code).
enum ExitCode {
    kShown = 0,
    kBadUsage = 2,
    kRefused = 3,
    kNoAnswer = 4,
    kNotStatus = 5,
};

constexpr std::string_view kProgram = "lumeno-opener";

void writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Every failure is one line on the error output.
void writeError(std::string_view message) {
    std::string line(kProgram);
    line.append(": ").append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// What the process writes when the time limit ends it; chosen before the exchange starts.
std::string expiryOut;
std::string expiryErr;
void writeExpiry() {
    if (!expiryOut.empty()) std::fwrite(expiryOut.data(), 1, expiryOut.size(), stdout);
    if (!expiryErr.empty()) std::fwrite(expiryErr.data(), 1, expiryErr.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
}

// How long the opener has stood open: the time since LastOpened, "YYYY-MM-DD HH:MM:SS" in the
// local time that this machine and the controller are taken to share. Nothing when the text
// reads no time.
std::optional<double> secondsSince(const std::string& lastOpened) {
    std::tm at{};
    char end = 0;
    if (std::sscanf(lastOpened.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &at.tm_year, &at.tm_mon,
                    &at.tm_mday, &at.tm_hour, &at.tm_min, &at.tm_sec, &end) != 6)
        return std::nullopt;
    at.tm_year -= 1900;
    at.tm_mon -= 1;
    at.tm_isdst = -1;
    const std::time_t then = std::mktime(&at);
    if (then == static_cast<std::time_t>(-1)) return std::nullopt;
    const double seconds = std::difftime(std::time(nullptr), then);
    return seconds < 0 ? 0 : seconds;
}

int runCheck(const cli::Invocation& v, const std::string& password) {
    using cli::CheckState;
    expiryOut =
        cli::verdictWithout(CheckState::Critical, "no answer within the time limit of " +
                                                      std::to_string(v.timeout.count()) + " ms")
            .line +
        "\n";
    cli::TimeLimit limit(v.timeout, &writeExpiry, static_cast<int>(CheckState::Critical));
    const cli::ExchangeOutcome outcome = cli::exchange(v.host, v.port, password, "", v.timeout);
    limit.done();

    cli::CheckVerdict verdict;
    switch (outcome.kind) {
        case cli::ExchangeOutcome::Kind::Status: {
            const cli::ControllerStatus status = cli::ControllerStatus::read(outcome.document);
            std::optional<double> open;
            if (status.value("Main", "StateName") == cli::kOpenStateName)
                open = secondsSince(status.value("Main", "LastOpened"));
            verdict = cli::judge(status, v.rules, open);
            break;
        }
        case cli::ExchangeOutcome::Kind::Refused:
            // A refused password is the check's own configuration, not the controller's state.
            verdict = cli::verdictWithout(CheckState::Unknown, outcome.reason);
            break;
        case cli::ExchangeOutcome::Kind::NoAnswer:
        case cli::ExchangeOutcome::Kind::NotStatus:
            verdict = cli::verdictWithout(CheckState::Critical, outcome.reason);
            break;
    }
    writeOut(verdict.line + "\n");
    return static_cast<int>(verdict.state);
}

int exitCodeOf(const cli::ExchangeOutcome& outcome) {
    switch (outcome.kind) {
        case cli::ExchangeOutcome::Kind::Status:
            return kShown;
        case cli::ExchangeOutcome::Kind::Refused:
            return kRefused;
        case cli::ExchangeOutcome::Kind::NoAnswer:
            return kNoAnswer;
        case cli::ExchangeOutcome::Kind::NotStatus:
            return kNotStatus;
    }
    return kNoAnswer;
}

int runExchange(const cli::Invocation& v, const std::string& password) {
    const bool metrics = v.command == cli::Command::Metrics;
    if (metrics) expiryOut = cli::statusMetrics(nullptr);
    expiryErr = std::string(kProgram) + ": no answer within the time limit of " +
                std::to_string(v.timeout.count()) + " ms\n";
    cli::TimeLimit limit(v.timeout, &writeExpiry, kNoAnswer);
    const cli::ExchangeOutcome outcome =
        cli::exchange(v.host, v.port, password, v.parameter(), v.timeout);
    limit.done();

    if (outcome.kind != cli::ExchangeOutcome::Kind::Status) {
        // A collector reads the controller as down, whatever the reason.
        if (metrics) writeOut(cli::statusMetrics(nullptr));
        writeError(outcome.reason);
        return exitCodeOf(outcome);
    }
    const cli::ControllerStatus status = cli::ControllerStatus::read(outcome.document);
    if (metrics) {
        writeOut(cli::statusMetrics(&status));
    } else if (v.json) {
        writeOut(cli::statusJson(status));
    } else {
        writeOut(cli::statusText(status));
    }
    return kShown;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const cli::ParsedArguments parsed = cli::parseArguments(args, LUMENO_CLI_DEFAULT_ADDRESS);
    if (!parsed.invocation) {
        if (parsed.checkMode) {
            writeOut(cli::verdictWithout(cli::CheckState::Unknown, parsed.error).line + "\n");
            return static_cast<int>(cli::CheckState::Unknown);
        }
        writeError(parsed.error);
        return kBadUsage;
    }
    const cli::Invocation& v = *parsed.invocation;
    if (v.command == cli::Command::Help) {
        writeOut(cli::usageText(LUMENO_CLI_DEFAULT_ADDRESS));
        return kShown;
    }
    if (v.command == cli::Command::Version) {
        writeOut(std::string(kProgram) + " " + LUMENO_CLI_VERSION + "\n");
        return kShown;
    }

    const cli::PasswordSource password =
        cli::readPassword(v.passwordFile, LUMENO_CLI_FACTORY_PASSWORD);
    if (!password.error.empty()) {
        if (v.command == cli::Command::Check) {
            writeOut(cli::verdictWithout(cli::CheckState::Unknown, password.error).line + "\n");
            return static_cast<int>(cli::CheckState::Unknown);
        }
        writeError(password.error);
        return kBadUsage;
    }
    if (!password.warning.empty()) writeError("warning: " + password.warning);

    if (v.command == cli::Command::Check) return runCheck(v, password.password);
    return runExchange(v, password.password);
}
