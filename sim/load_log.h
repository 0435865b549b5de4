// The server's log kept bounded however many connections and requests a flood brings.
//
// Connections given up on (dropped, closed early, not accepted) are summarised for each
// reason: a reason that has been quiet gets its line at once, with the peer; the connections
// that follow for the same reason within the second are counted, and the count is written
// when the second has passed.
//
// Requests answered or refused each get their line while their client's address stays within
// a rate: a burst of 20 lines, then one a second. Past that they are counted for each address
// and outcome ("200 status", "400 Bad Request (request head too large)"), and each count is
// written once a second. A person at the window stays well within the rate, so every request
// of theirs has its line; a flood of requests from one address writes about one whole line and
// one count a second for each of its outcomes. At most 64 addresses are followed at once;
// further ones share one rate.
//
// Pure apart from the sink: the caller gives the time and asks for the counts when they are
// due, so that it can be tested without a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace controller_sim {

using LogSink = std::function<void(const std::string& line)>;

// "1 place", "3 places".
std::string counted(std::size_t n, std::string_view noun);

// Why a connection was given up on: "dropped" and "nothing received within 1.0 s" make the
// lines "127.0.0.1:40000 dropped: nothing received within 1.0 s" and "dropped 312 more
// connections: nothing received within 1.0 s".
struct GiveUpReason {
    std::string verb;
    std::string why;
};

class LoadLog {
public:
    using Clock = std::chrono::steady_clock;

    // Whole request lines a client's address may write at once, and then each second.
    static constexpr double kRequestBurst = 20;
    static constexpr double kRequestsPerSecond = 1;
    static constexpr std::size_t kMaxAddresses = 64;

    explicit LoadLog(LogSink sink, std::chrono::milliseconds interval = std::chrono::seconds(1));

    // One connection given up on for `reason`; `peer` may be empty when none is known. Returns
    // when the next count is due (see flushDue).
    std::optional<Clock::time_point> note(Clock::time_point now, const GiveUpReason& reason,
                                          std::string_view peer);

    // One request from `address` with the outcome `outcome`, whose whole line is `line`:
    // written now, or counted. Returns when the next count is due.
    std::optional<Clock::time_point> noteRequest(Clock::time_point now, std::string_view address,
                                                 std::string_view outcome, const std::string& line);

    // Writes each count whose second has passed by `now`, and forgets the reasons and outcomes
    // that had nothing to count. Returns when the next count is due, or nothing when none is
    // counting.
    std::optional<Clock::time_point> flushDue(Clock::time_point now);

    // Writes every count held, whether due or not, as when the server stops.
    void flushAll();

private:
    struct Counting {
        std::string verb;       // "dropped", "answered"
        std::string noun;       // "connection", "request"
        std::string from;       // the address counted for, or empty
        std::string why;        // the reason or outcome
        Clock::time_point due;  // the end of the current second
        std::size_t count = 0;  // since the last line
    };
    struct Rate {
        double lines = kRequestBurst;  // whole lines it may write now
        Clock::time_point at;          // when `lines` was last brought up to date
    };

    bool mayWriteWhole(Clock::time_point now, std::string_view address);
    void writeCount(const Counting& c) const;
    std::optional<Clock::time_point> nextDue() const;

    LogSink sink_;
    std::chrono::milliseconds interval_;
    std::map<std::string, Counting> counting_;        // by kind, address and reason
    std::map<std::string, Rate, std::less<>> rates_;  // by client address
};

}  // namespace controller_sim
