// The lines about connections the server gives up on (dropped, closed early, refused, not
// accepted), kept to at most one a second for each reason however many connections a flood
// brings, as a count: a reason that has been quiet gets its line at once, with the peer; the
// connections that follow for the same reason within the second are counted, and the count
// is written when the second has passed. Pure apart from the sink: the caller gives the time
// and asks for the counts when they are due, so that it can be tested without a clock.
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

    explicit LoadLog(LogSink sink, std::chrono::milliseconds interval = std::chrono::seconds(1));

    // One connection given up on for `reason`; `peer` may be empty when none is known. Returns
    // when the next count is due (see flushDue).
    std::optional<Clock::time_point> note(Clock::time_point now, const GiveUpReason& reason,
                                          std::string_view peer);

    // Writes the count of each reason whose second has passed by `now`, and forgets reasons
    // that had nothing to count. Returns when the next count is due, or nothing when no reason
    // is counting.
    std::optional<Clock::time_point> flushDue(Clock::time_point now);

    // Writes every count held, whether due or not, as when the server stops.
    void flushAll();

private:
    struct Counting {
        GiveUpReason reason;
        Clock::time_point due;  // the end of the reason's current second
        std::size_t count = 0;  // connections since its last line
    };

    void writeCount(const Counting& c) const;
    std::optional<Clock::time_point> nextDue() const;

    LogSink sink_;
    std::chrono::milliseconds interval_;
    std::map<std::string, Counting> reasons_;  // by verb and why
};

}  // namespace controller_sim
