#include "cli/exchange.h"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "net/http_get.h"
#include "net/status_reading.h"
#include "net/status_url.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cli {

namespace {

// A password file is read this far at most: a password is a line, and a file of gigabytes (or
// a device without end) must not hold the program.
constexpr std::size_t kMaxPasswordFileBytes = 64 * 1024;

constexpr std::chrono::milliseconds kWaitBeyondTheLimit{1000};

}  // namespace

ExchangeOutcome exchange(std::string_view host, std::string_view port, std::string_view password,
                         std::string_view parameter, std::chrono::milliseconds timeout) {
    const std::string url = net::composeStatusUrl(host, port, password, parameter);
    // The time limit on the whole (TimeLimit) ends the exchange first: a wait inside outlasts
    // it, so that running out of time always reads as such.
    net::FetchOptions options;
    options.readIdleTimeout = timeout + kWaitBeyondTheLimit;
    options.sendTimeout = timeout + kWaitBeyondTheLimit;
    net::BodyLines lines;
    net::FetchReport report;
    ExchangeOutcome outcome;
    if (!net::httpGetText(url, lines, options, report)) {
        outcome.reason = net::describe(report);
        outcome.kind = report.failure == net::FetchReport::Failure::BadResponse
                           ? ExchangeOutcome::Kind::NotStatus
                           : ExchangeOutcome::Kind::NoAnswer;
        return outcome;
    }
    outcome.document = net::joinWithCrLf(std::move(lines));
    switch (net::classifyDocument(outcome.document)) {
        case net::DocumentKind::Status:
            outcome.kind = ExchangeOutcome::Kind::Status;
            break;
        case net::DocumentKind::Refusal:
            outcome.kind = ExchangeOutcome::Kind::Refused;
            outcome.reason = "the controller refused the password";
            break;
        case net::DocumentKind::Other:
            outcome.kind = ExchangeOutcome::Kind::NotStatus;
            outcome.reason = "the controller's answer is not a status document";
            break;
    }
    return outcome;
}

struct TimeLimit::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watcher;
};

TimeLimit::TimeLimit(std::chrono::milliseconds limit, Expiry onExpiry, int exitCode)
    : state_(new State) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    State* s = state_;
    s->watcher = std::thread([s, deadline, onExpiry, exitCode] {
        std::unique_lock lock(s->mutex);
        if (s->changed.wait_until(lock, deadline, [s] { return s->done; })) return;
        onExpiry();
        // No destructor or exit handler runs: the main thread is still inside the exchange.
        std::_Exit(exitCode);
    });
}

TimeLimit::~TimeLimit() {
    done();
    delete state_;
}

void TimeLimit::done() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->done = true;
    }
    state_->changed.notify_all();
    if (state_->watcher.joinable()) state_->watcher.join();
}

PasswordSource readPassword(const std::optional<std::string>& file, std::string_view factory) {
    PasswordSource source;
    if (!file) {
        const char* fromEnvironment = std::getenv("LUMENO_PASSWORD");
        source.password.assign(
            fromEnvironment && *fromEnvironment ? std::string_view(fromEnvironment) : factory);
        return source;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        source.error = "cannot read the password file " + *file;
        return source;
    }
    std::string text(kMaxPasswordFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        source.error = "cannot read the password file " + *file;
        return source;
    }
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos && text.size() == kMaxPasswordFileBytes) {
        source.error = "the password file " + *file + " holds no line end in its first 64 KiB";
        return source;
    }
    text.resize(std::min(lineEnd, text.size()));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    source.password = std::move(text);
#ifndef _WIN32
    struct stat info = {};
    if (::stat(file->c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        source.warning =
            "the password file " + *file + " is readable by others than its owner (chmod 600 it)";
    }
#endif
    return source;
}

}  // namespace cli
