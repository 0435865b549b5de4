#include "sim/load_log.h"

#include <utility>

namespace controller_sim {

LoadLog::LoadLog(LogSink sink, std::chrono::milliseconds interval)
    : sink_(std::move(sink)), interval_(interval) {
    if (!sink_) sink_ = [](const std::string&) {};
}

std::optional<LoadLog::Clock::time_point> LoadLog::note(Clock::time_point now,
                                                        const GiveUpReason& reason,
                                                        std::string_view peer) {
    flushDue(now);
    const std::string key = reason.verb + ": " + reason.why;
    const auto found = reasons_.find(key);
    if (found != reasons_.end()) {
        ++found->second.count;
    } else {
        std::string line;
        if (!peer.empty()) line.append(peer).append(" ");
        sink_(line.append(key));
        reasons_.emplace(key, Counting{reason, now + interval_, 0});
    }
    return nextDue();
}

std::optional<LoadLog::Clock::time_point> LoadLog::flushDue(Clock::time_point now) {
    for (auto it = reasons_.begin(); it != reasons_.end();) {
        Counting& c = it->second;
        if (c.due > now) {
            ++it;
        } else if (c.count == 0) {
            it = reasons_.erase(it);  // quiet for a whole second: its next one gets a line
        } else {
            writeCount(c);
            c.count = 0;
            c.due = now + interval_;
            ++it;
        }
    }
    return nextDue();
}

void LoadLog::flushAll() {
    for (const auto& [key, c] : reasons_) {
        if (c.count > 0) writeCount(c);
    }
    reasons_.clear();
}

void LoadLog::writeCount(const Counting& c) const {
    sink_(c.reason.verb + " " + std::to_string(c.count) + " more connection" +
          (c.count == 1 ? "" : "s") + ": " + c.reason.why);
}

std::optional<LoadLog::Clock::time_point> LoadLog::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, c] : reasons_) {
        if (!next || c.due < *next) next = c.due;
    }
    return next;
}

}  // namespace controller_sim
