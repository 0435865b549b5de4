#include "sim/load_log.h"

#include <algorithm>
#include <utility>

namespace controller_sim {

namespace {

double secondsBetween(LoadLog::Clock::time_point from, LoadLog::Clock::time_point to) {
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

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

bool LoadLog::Bucket::take(Clock::time_point now) {
    lines = std::min(burst, lines + secondsBetween(at, now) * perSecond);
    at = std::max(at, now);
    if (lines < 1) return false;
    lines -= 1;
    return true;
}

std::optional<LoadLog::Clock::time_point> LoadLog::note(Clock::time_point now,
                                                        const GiveUpReason& reason,
                                                        std::string_view peer) {
    flushDue(now);
    std::string key = reason.verb + ": " + reason.why;
    const auto found = reasons_.find(key);
    if (found != reasons_.end()) {
        ++found->second.count;
    } else {
        std::string line;
        if (!peer.empty()) line.append(peer).append(" ");
        sink_(line.append(key));
        const Clock::time_point due = now + interval_;
        reasons_.emplace(std::move(key), Reason{reason.verb, reason.why, due, 0});
        if (!reasonsDue_ || due < *reasonsDue_) reasonsDue_ = due;
    }
    return nextDue();
}

// Follows `address` (forgetting the one heard from longest ago when too many are followed)
// and tells whether it asks slowly: new to the log, or this request and the one before each at
// least kSlowGap after the one before it. Gaps, not an average, so that a flood's address is
// told apart at its second request, however briefly the flood has run.
bool LoadLog::asksSlowly(Clock::time_point now, std::string_view address) {
    auto found = askers_.find(address);
    if (found == askers_.end()) {
        if (askers_.size() >= kFollowedAddresses) {
            askers_.erase(askers_.find(byAge_.front()));
            byAge_.pop_front();
        }
        byAge_.emplace_back(address);
        askers_.emplace(byAge_.back(), Asker{now, Clock::duration::max(), std::prev(byAge_.end())});
        return true;
    }
    byAge_.splice(byAge_.end(), byAge_, found->second.age);
    Asker& asker = found->second;
    const Clock::duration gap = now > asker.at ? now - asker.at : Clock::duration::zero();
    const bool slow = gap >= kSlowGap && asker.gap >= kSlowGap;
    asker.gap = gap;
    asker.at = std::max(asker.at, now);
    return slow;
}

std::optional<LoadLog::Clock::time_point> LoadLog::noteRequest(Clock::time_point now,
                                                               std::string_view address,
                                                               std::string_view outcome,
                                                               const std::string& line) {
    flushDue(now);
    const bool slow = asksSlowly(now, address);
    if (shared_.take(now) || (slow && slow_.take(now))) {
        sink_(line);
    } else {
        countRequest(now, address, outcome);
    }
    return nextDue();
}

// Counts one request under its address while few addresses have counts of their own this
// second, else under "other addresses" (an empty address), and once the second's lines are
// all spoken for, under "other outcomes" (an empty outcome) of other addresses.
void LoadLog::countRequest(Clock::time_point now, std::string_view address,
                           std::string_view outcome) {
    if (!requestsDue_) requestsDue_ = now + interval_;
    CountKey key{std::string(address), std::string(outcome)};
    auto found = requestCounts_.find(key);
    if (found == requestCounts_.end()) {
        const bool room = requestCounts_.size() + 1 < kCountLines;  // one kept for the rest
        const auto same = requestCounts_.lower_bound(CountKey{key.first, {}});
        const bool hasOwn = same != requestCounts_.end() && same->first.first == key.first;
        if (room && (hasOwn || countedAddresses_ < kCountedAddresses)) {
            if (!hasOwn) ++countedAddresses_;
        } else {
            key.first.clear();
            if (!room && requestCounts_.find(key) == requestCounts_.end()) key.second.clear();
        }
        found = requestCounts_.try_emplace(std::move(key), 0).first;
    }
    ++found->second;
}

void LoadLog::writeRequestCounts() {
    // The addresses counted by name first, then the rest.
    for (const bool others : {false, true}) {
        for (const auto& [key, count] : requestCounts_) {
            if (key.first.empty() != others) continue;
            std::string line = "answered " + counted(count, "more request") + " from ";
            line.append(others ? std::string_view("other addresses") : key.first).append(": ");
            sink_(
                line.append(key.second.empty() ? std::string_view("other outcomes") : key.second));
        }
    }
    requestCounts_.clear();
    countedAddresses_ = 0;
    requestsDue_.reset();
}

std::optional<LoadLog::Clock::time_point> LoadLog::flushDue(Clock::time_point now) {
    if (requestsDue_ && *requestsDue_ <= now) writeRequestCounts();
    if (reasonsDue_ && *reasonsDue_ <= now) {
        reasonsDue_.reset();
        for (auto it = reasons_.begin(); it != reasons_.end();) {
            Reason& r = it->second;
            if (r.due <= now) {
                if (r.count == 0) {
                    it = reasons_.erase(it);  // quiet for a whole second: its next one gets a line
                    continue;
                }
                writeReason(r);
                r.count = 0;
                r.due = now + interval_;
            }
            if (!reasonsDue_ || r.due < *reasonsDue_) reasonsDue_ = r.due;
            ++it;
        }
    }
    return nextDue();
}

void LoadLog::flushAll() {
    for (const auto& [key, r] : reasons_) {
        if (r.count > 0) writeReason(r);
    }
    reasons_.clear();
    reasonsDue_.reset();
    writeRequestCounts();
}

void LoadLog::writeReason(const Reason& r) const {
    std::string line = r.verb + " " + counted(r.count, "more connection");
    sink_(line.append(": ").append(r.why));
}

std::optional<LoadLog::Clock::time_point> LoadLog::nextDue() const {
    if (!requestsDue_) return reasonsDue_;
    if (!reasonsDue_) return requestsDue_;
    return std::min(*requestsDue_, *reasonsDue_);
}

}  // namespace controller_sim
