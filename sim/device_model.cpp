#include "sim/device_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

namespace controller_sim {

namespace {

using Seconds = std::chrono::duration<double>;

// The tank fills and empties over ten minutes; the temperature swings over an hour. Both
// carry a little noise that fades back towards the slow curve.
constexpr double kAiMean = 50.0;
constexpr double kAiSwing = 30.0;
constexpr double kAiPeriodSeconds = 600.0;
constexpr double kTiMean = 20.0;
constexpr double kTiSwing = 7.0;
constexpr double kTiPeriodSeconds = 3600.0;
// Each sample keeps 95 % of the noise before it, so a deviation halves in about 14 samples.
constexpr double kNoiseFade = 0.95;

// The push button is pressed now and then for a moment.
constexpr int kButtonIdleMinSeconds = 10;
constexpr int kButtonIdleMaxSeconds = 40;
constexpr int kButtonHeldMinSeconds = 1;
constexpr int kButtonHeldMaxSeconds = 3;

// Rounds to the nearest tenth: 75.04 gives 750, which is not yet an alarm, and 75.06 gives 751,
// which is.
int toTenths(double value) { return static_cast<int>(std::lround(value * 10.0)); }

}  // namespace

std::string_view openerStateName(OpenerState state) noexcept {
    switch (state) {
        case OpenerState::Closed:
            return "Closed";
        case OpenerState::Opening:
            return "Opening";
        case OpenerState::Open:
            return "Open";
        case OpenerState::Closing:
            return "Closing";
        case OpenerState::Stopped:
            return "Stopped";
    }
    return "Unknown";
}

DeviceModel::DeviceModel(DeviceSettings settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)), random_(settings.seed) {
    // snapshot divides by the travel, and with a travel of zero both limit switches would be on at
    // once.
    if (settings_.travel <= std::chrono::milliseconds::zero()) {
        settings_.travel = std::chrono::milliseconds{1};
    }
    started_ = clock_();
    movedUntil_ = started_;
    sampledUntil_ = started_;
    // The controller comes up with the opener closed, as it was left.
    lastClosed_ = started_;
    buttonToggleAt_ = started_;
    button_ = true;  // the first sample releases it and schedules the first press
    // Gives the inputs values for t = 0, since sampleInputs takes its first sample only after a
    // full second.
    sampleOnce(started_);
}

TimePoint DeviceModel::advance() {
    // A clock that steps back leaves the device where it is.
    const TimePoint now = std::max(clock_(), movedUntil_);
    moveOpener(now);
    sampleInputs(now);
    return now;
}

void DeviceModel::moveOpener(TimePoint now) {
    const auto elapsed = now - movedUntil_;
    // Moves on even while the opener rests, so that idle time is not taken for travel once a
    // movement starts.
    movedUntil_ = now;
    if (opener_ != OpenerState::Opening && opener_ != OpenerState::Closing) {
        return;
    }
    const bool opening = opener_ == OpenerState::Opening;
    const TimePoint::duration travel = settings_.travel;
    // With a travel of 5000 ms and progress_ at 3000 ms, opening has 2000 ms to go and closing
    // 3000 ms. Elapsed time equal to this counts as arrival.
    const auto toEnd = opening ? travel - progress_ : progress_;
    if (elapsed < toEnd) {
        progress_ += opening ? elapsed : -elapsed;
        movementTime_ += elapsed;
        return;
    }
    // The end was reached within this step; the time stamps tell the moment of arrival.
    const TimePoint arrival = now - elapsed + toEnd;
    // Only the time up to the end counts as movement: with 2000 ms to go and 3500 ms elapsed, the
    // arrival lies 1500 ms before now.
    movementTime_ += toEnd;
    if (opening) {
        progress_ = travel;
        opener_ = OpenerState::Open;
        lastOpened_ = arrival;
    } else {
        progress_ = TimePoint::duration::zero();
        opener_ = OpenerState::Closed;
        lastClosed_ = arrival;
    }
}

void DeviceModel::sampleInputs(TimePoint now) {
    // The slow curves depend on the time since started_, so they stay in step across skipped time;
    // the noise and the button just carry on from their last state.
    if (now - sampledUntil_ > kMaxReplay) {
        sampledUntil_ = now - kMaxReplay;
    }
    // A remainder is kept for the next call: after 2.7 s two samples are taken and 0.7 s stays
    // pending, however often callers ask.
    while (now - sampledUntil_ >= kSampleStep) {
        sampledUntil_ += kSampleStep;
        sampleOnce(sampledUntil_);
    }
}

void DeviceModel::sampleOnce(TimePoint at) {
    std::normal_distribution<double> aiStep(0.0, 0.6);
    std::normal_distribution<double> tiStep(0.0, 0.08);
    aiNoise_ = kNoiseFade * aiNoise_ + aiStep(random_);
    tiNoise_ = kNoiseFade * tiNoise_ + tiStep(random_);

    const double t = Seconds(at - started_).count();
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    // Without noise the level is 80 at 150 s, above the alarm threshold, and 20 at 450 s.
    aiValue_ = std::clamp(kAiMean + kAiSwing * std::sin(kTwoPi * t / kAiPeriodSeconds) + aiNoise_,
                          0.0, 100.0);
    // The phase of 1.0 starts the curve near 25.9 degrees, so without noise it passes the 26.0
    // threshold after about 17 s.
    tiValue_ = kTiMean + kTiSwing * std::sin(kTwoPi * t / kTiPeriodSeconds + 1.0) + tiNoise_;

    if (at >= buttonToggleAt_) {
        button_ = !button_;
        std::uniform_int_distribution<int> wait =
            button_
                ? std::uniform_int_distribution<int>(kButtonHeldMinSeconds, kButtonHeldMaxSeconds)
                : std::uniform_int_distribution<int>(kButtonIdleMinSeconds, kButtonIdleMaxSeconds);
        // Counts from this sample, not from the missed toggle time, so a long pause brings one
        // overdue toggle and not a run of them.
        buttonToggleAt_ = at + std::chrono::seconds(wait(random_));
    }
}

CommandEffect DeviceModel::startMovement(OpenerState direction) {
    // Repeating the command in mid-movement must not restart movementTime_.
    if (opener_ == direction) {
        return CommandEffect::NoChange;
    }
    const bool opening = direction == OpenerState::Opening;
    if (opening ? progress_ >= settings_.travel : progress_ <= TimePoint::duration::zero()) {
        // Already at that end: nothing moves, and the last opening or closing stays.
        const OpenerState atEnd = opening ? OpenerState::Open : OpenerState::Closed;
        // The state can differ from the end it is at: opening and then stopping at the same
        // instant leaves Stopped with progress_ at zero, and a close then only sets Closed.
        const bool changed = opener_ != atEnd;
        opener_ = atEnd;
        return changed ? CommandEffect::Applied : CommandEffect::NoChange;
    }
    // progress_ is kept on a reversal: closing after 3000 ms of opening from closed takes 3000 ms,
    // not the full travel.
    opener_ = direction;
    movementTime_ = TimePoint::duration::zero();
    return CommandEffect::Applied;
}

CommandEffect DeviceModel::stop() {
    // Because apply has advanced first, an opener that reached its end in the meantime is already
    // Open or Closed here, and its stop changes nothing.
    if (opener_ != OpenerState::Opening && opener_ != OpenerState::Closing) {
        return CommandEffect::NoChange;
    }
    opener_ = OpenerState::Stopped;
    return CommandEffect::Applied;
}

CommandEffect DeviceModel::apply(std::string_view key, std::string_view value) {
    // Has to precede the command; otherwise the time since the last call would later count as
    // travel in the new direction.
    advance();
    if (key == "MS") {
        if (value == "1") return startMovement(OpenerState::Opening);
        if (value == "0") return startMovement(OpenerState::Closing);
        if (value == "2") return stop();
        return CommandEffect::Ignored;
    }
    if (key == "R1" || key == "R2") {
        bool& relay = key == "R1" ? relay1_ : relay2_;
        if (value != "0" && value != "1") {
            return CommandEffect::Ignored;
        }
        const bool on = value == "1";
        const bool changed = relay != on;
        relay = on;
        return changed ? CommandEffect::Applied : CommandEffect::NoChange;
    }
    return CommandEffect::Ignored;
}

DeviceSnapshot DeviceModel::snapshot() {
    DeviceSnapshot s;
    // Must come before the reads below, which would otherwise show the state of the previous call.
    s.at = advance();
    s.opener = opener_;
    s.position =
        std::chrono::duration<double>(progress_) / std::chrono::duration<double>(settings_.travel);
    s.movementTime = std::chrono::duration_cast<std::chrono::milliseconds>(movementTime_);
    s.lastOpened = lastOpened_;
    s.lastClosed = lastClosed_;
    // The switches follow the position, not the state, so an opener that has just begun to open
    // still shows the closed limit.
    s.closedLimit = progress_ <= TimePoint::duration::zero();
    s.openLimit = progress_ >= settings_.travel;
    s.button = button_;
    s.aiTenths = toTenths(aiValue_);
    s.tiTenths = toTenths(tiValue_);
    s.relay1 = relay1_;
    s.relay2 = relay2_;
    return s;
}

}  // namespace controller_sim
