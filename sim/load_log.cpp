/*
 * Passes log lines on while they are few and turns the surplus into periodic counts. note and
 * noteRequest first flush what is due, then either write a line or raise a count in counting_:
 * note goes by whether the reason is already there, noteRequest by the address's allowance in
 * rates_. Nothing here runs by itself, so the caller must call flushDue at the time returned, and
 * flushAll at the end, or held counts are never written.
 */
#include "sim/load_log.h"

#include <algorithm>
#include <utility>

namespace controller_sim {

namespace {

// The address the clients beyond kMaxAddresses share a rate under.
constexpr std::string_view kOtherAddresses = "other addresses";

}  // namespace

// The s goes on the end of the whole noun, so "more request" works too, and zero gives "0 places".
std::string counted(std::size_t n, std::string_view noun) {
    std::string text = std::to_string(n);
    text.append(" ").append(noun);
    if (n != 1) text.append("s");
    return text;
}

LoadLog::LoadLog(LogSink sink, std::chrono::milliseconds interval)
    : sink_(std::move(sink)), interval_(interval) {
    // Calling an empty std::function throws, so a missing sink becomes one that does nothing.
    if (!sink_) sink_ = [](const std::string&) {};
}

std::optional<LoadLog::Clock::time_point> LoadLog::note(Clock::time_point now,
                                                        const GiveUpReason& reason,
                                                        std::string_view peer) {
    // Comes before the lookup because it may erase a reason that has been quiet, and this event
    // then gets its own line.
    flushDue(now);
    // The "g " here and the "r " in noteRequest keep the two kinds apart in the one map.
    const std::string key = "g " + reason.verb + ": " + reason.why;
    const auto found = counting_.find(key);
    if (found != counting_.end()) {
        ++found->second.count;
    } else {
        std::string line;
        if (!peer.empty()) line.append(peer).append(" ");
        sink_(line.append(reason.verb).append(": ").append(reason.why));
        counting_.emplace(key,
                          Counting{reason.verb, "connection", {}, reason.why, now + interval_, 0});
    }
    return nextDue();
}

bool LoadLog::mayWriteWhole(Clock::time_point now, std::string_view address) {
    auto found = rates_.find(address);
    if (found == rates_.end()) {
        if (rates_.size() >= kMaxAddresses) {
            // Forget the addresses that have had their whole burst back: they start afresh.
            for (auto it = rates_.begin(); it != rates_.end();) {
                const double since = std::chrono::duration<double>(now - it->second.at).count();
                if (it->second.lines + since * kRequestsPerSecond >= kRequestBurst) {
                    it = rates_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // The shared entry may come on top of the 64, so the map holds at most 65. Addresses
        // already followed were found above and keep their own rate.
        if (rates_.size() >= kMaxAddresses) address = kOtherAddresses;
        found = rates_.try_emplace(std::string(address), Rate{kRequestBurst, now}).first;
    }
    Rate& rate = found->second;
    const double since = std::chrono::duration<double>(now - rate.at).count();
    // With 0.5 lines left, 2 s later there are 2.5. A time earlier than the last one adds nothing
    // and takes nothing away.
    rate.lines = std::min(kRequestBurst, rate.lines + std::max(0.0, since) * kRequestsPerSecond);
    rate.at = now;
    // A fraction is kept and adds up: from zero, at four requests a second, the fourth gets a
    // line.
    if (rate.lines < 1) return false;
    rate.lines -= 1;
    return true;
}

std::optional<LoadLog::Clock::time_point> LoadLog::noteRequest(Clock::time_point now,
                                                               std::string_view address,
                                                               std::string_view outcome,
                                                               const std::string& line) {
    flushDue(now);
    if (mayWriteWhole(now, address)) {
        sink_(line);
        return nextDue();
    }
    std::string key = "r ";
    key.append(address).append(" ").append(outcome);
    auto found = counting_.find(key);
    if (found == counting_.end()) {
        found = counting_
                    .emplace(std::move(key), Counting{"answered", "request", std::string(address),
                                                      std::string(outcome), now + interval_, 0})
                    .first;
    }
    // Unlike in note, the first of these has had no line, so it is counted too.
    ++found->second.count;
    return nextDue();
}

std::optional<LoadLog::Clock::time_point> LoadLog::flushDue(Clock::time_point now) {
    for (auto it = counting_.begin(); it != counting_.end();) {
        Counting& c = it->second;
        if (c.due > now) {
            ++it;
        } else if (c.count == 0) {
            it = counting_.erase(it);  // quiet for a whole second: its next one gets a line
        } else {
            writeCount(c);
            c.count = 0;
            // Runs from now, not from the old due time, so a late call writes one count for the
            // whole delay.
            c.due = now + interval_;
            ++it;
        }
    }
    return nextDue();
}

void LoadLog::flushAll() {
    for (const auto& [key, c] : counting_) {
        if (c.count > 0) writeCount(c);
    }
    counting_.clear();
}

void LoadLog::writeCount(const Counting& c) const {
    std::string line = c.verb + " " + counted(c.count, "more " + c.noun);
    if (!c.from.empty()) line.append(" from ").append(c.from);
    sink_(line.append(": ").append(c.why));
}

std::optional<LoadLog::Clock::time_point> LoadLog::nextDue() const {
    std::optional<Clock::time_point> next;
    // Entries with a count of zero matter too, since flushDue has to return to erase them.
    for (const auto& [key, c] : counting_) {
        if (!next || c.due < *next) next = c.due;
    }
    return next;
}

}  // namespace controller_sim
