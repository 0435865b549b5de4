// The server's log kept bounded however many connections, requests and client addresses a
// flood brings.
//
// Connections given up on (dropped, closed early, not accepted) are summarised for each
// reason: a reason that has been quiet gets its line at once, with the peer; the connections
// that follow for the same reason within the second are counted, and the count is written
// when the second has passed.
//
// Requests answered or refused get their whole line while the log's rate allows: a burst of 20
// lines, then one a second, shared by every address. Past that they are counted and the counts
// written once a second: for each outcome ("200 status", "400 Bad Request (request head too
// large)") of the first few addresses counted in that second, and summed for every further
// address under "other addresses", so that the count lines of a second are bounded too.
//
// Room is kept for addresses that ask slowly: an address new to the log, or whose last two
// requests each came at least kSlowGap after the one before (a person at the window), may also
// take a line from a reserve of its own that the fast askers never touch, so a flood from
// however many fast addresses cannot take that person's lines. A flood's address is told from
// a person by its second request already, so a flood that has just begun takes no more of the
// reserve than its first round of new addresses. Up to kFollowedAddresses addresses are followed
// (the address heard from longest ago is forgotten first); a flood from more addresses at once than
// that, or whose every address asks as slowly as a person, cannot be told from persons and shares
// the reserve with them, the log still within its bound.
//
// Every event costs O(log n) in the addresses followed, and the memory is bounded by
// kFollowedAddresses and the fixed outcomes and reasons.
//
// Pure apart from the sink: the caller gives the time and asks for the counts when they are
// due, so that it can be tested without a clock. Not thread-safe: one caller at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

    // Whole request lines that any address may take at once, and then each second.
    static constexpr double kRequestBurst = 20;
    static constexpr double kRequestsPerSecond = 1;
    // The reserve kept for addresses that ask slowly, at once and then each second.
    static constexpr double kSlowBurst = 5;
    static constexpr double kSlowPerSecond = 2;
    // An address asks slowly while its last two requests each came at least this long after
    // the one before: a person asking every 1.5 s does, a flood's address that asks more often
    // than about 0.8 times a second does not.
    static constexpr std::chrono::milliseconds kSlowGap{1250};
    static constexpr std::size_t kFollowedAddresses = 8192;
    // Count lines of requests in one second: at most kCountedAddresses addresses' outcomes
    // each a line, and the rest per outcome under "other addresses", kCountLines in all.
    static constexpr std::size_t kCountedAddresses = 4;
    static constexpr std::size_t kCountLines = 12;

    explicit LoadLog(LogSink sink, std::chrono::milliseconds interval = std::chrono::seconds(1));

    // One connection given up on for `reason`; `peer` may be empty when none is known. Returns
    // when the next count is due (see flushDue).
    std::optional<Clock::time_point> note(Clock::time_point now, const GiveUpReason& reason,
                                          std::string_view peer);

    // One request from `address` with the outcome `outcome`, whose whole line is `line`:
    // written now, or counted. Returns when the next count is due.
    std::optional<Clock::time_point> noteRequest(Clock::time_point now, std::string_view address,
                                                 std::string_view outcome, const std::string& line);

    // Writes each count whose second has passed by `now`, and forgets the reasons that had
    // nothing to count. Returns when the next count is due, or nothing when none is counting.
    std::optional<Clock::time_point> flushDue(Clock::time_point now);

    // Writes every count held, whether due or not, as when the server stops.
    void flushAll();

    // The addresses followed now (at most kFollowedAddresses).
    std::size_t followed() const { return askers_.size(); }

private:
    // Connections given up on for one reason.
    struct Reason {
        std::string verb;       // "dropped", "closed"
        std::string why;        // the reason
        Clock::time_point due;  // the end of the current second
        std::size_t count = 0;  // since the last line
    };
    // What the log knows of one address.
    struct Asker {
        Clock::time_point at;                  // its last request
        Clock::duration gap;                   // between the two requests before, or max()
        std::list<std::string>::iterator age;  // its place in byAge_
    };
    // Lines a rate allows now.
    struct Bucket {
        double burst;
        double perSecond;
        double lines;
        Clock::time_point at{};
        bool take(Clock::time_point now);
    };
    // The request counts of the current second, by address ("" for other addresses) and
    // outcome.
    using CountKey = std::pair<std::string, std::string>;

    bool asksSlowly(Clock::time_point now, std::string_view address);
    void countRequest(Clock::time_point now, std::string_view address, std::string_view outcome);
    void writeRequestCounts();
    void writeReason(const Reason& r) const;
    std::optional<Clock::time_point> nextDue() const;

    LogSink sink_;
    std::chrono::milliseconds interval_;
    std::map<std::string, Reason, std::less<>> reasons_;  // by verb and reason
    std::optional<Clock::time_point> reasonsDue_;         // the earliest due of reasons_
    std::map<std::string, Asker, std::less<>> askers_;
    std::list<std::string> byAge_;  // the followed addresses, heard from longest ago first
    Bucket shared_{kRequestBurst, kRequestsPerSecond, kRequestBurst};
    Bucket slow_{kSlowBurst, kSlowPerSecond, kSlowBurst};
    std::map<CountKey, std::size_t> requestCounts_;
    std::size_t countedAddresses_ = 0;  // addresses with counts of their own this second
    std::optional<Clock::time_point> requestsDue_;
};

}  // namespace controller_sim
