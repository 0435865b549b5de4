// The simulated controller's device: the opener with its limit switches, the push button,
// the analog and temperature inputs and the two relays. Pure state and time, no I/O: the
// time comes from an injected clock, so tests can step it at will.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace controller_sim {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

enum class OpenerState { Closed, Opening, Open, Closing, Stopped };

// The name the controller shows for an opener state.
std::string_view openerStateName(OpenerState state) noexcept;

inline constexpr std::chrono::milliseconds kDefaultTravel{5000};

// Alarm thresholds: the analog input is a tank level in percent, the temperature input a
// temperature in degrees Celsius. Values are kept in tenths so that the alarm flag always
// agrees with the value as the document shows it.
inline constexpr int kAiAlarmAboveTenths = 750;  // tank level above 75.0 %
inline constexpr int kTiAlarmAboveTenths = 260;  // temperature above 26.0 degrees

// The inputs are sampled once a second; after a longer pause only this much of the past is
// replayed, which bounds the work of one request whatever the clock does.
inline constexpr std::chrono::seconds kSampleStep{1};
inline constexpr std::chrono::seconds kMaxReplay{3600};

struct DeviceSettings {
    std::chrono::milliseconds travel = kDefaultTravel;  // full stroke, closed to open, >= 1 ms
    std::uint32_t seed = 1;                             // drives the inputs' drift
};

// Everything the status document tells, as of one moment.
struct DeviceSnapshot {
    TimePoint at;
    OpenerState opener = OpenerState::Closed;
    double position = 0.0;                      // 0 closed, 1 open
    std::chrono::milliseconds movementTime{0};  // of the current or last movement
    std::optional<TimePoint> lastOpened;
    std::optional<TimePoint> lastClosed;
    bool closedLimit = true;  // DI1
    bool openLimit = false;   // DI2
    bool button = false;      // DI3
    int aiTenths = 0;         // AI, tank level in tenths of a percent
    int tiTenths = 0;         // TI, temperature in tenths of a degree
    bool relay1 = false;
    bool relay2 = false;

    bool aiAlarm() const noexcept { return aiTenths > kAiAlarmAboveTenths; }
    bool tiAlarm() const noexcept { return tiTenths > kTiAlarmAboveTenths; }
    // The push button is wired as an alarm input; the limit switches are not.
    bool buttonAlarm() const noexcept { return button; }
};

// What one command parameter did, for the request log.
enum class CommandEffect { Applied, NoChange, Ignored };

class DeviceModel {
public:
    DeviceModel(DeviceSettings settings, Clock clock);

    // Applies one command parameter (key and decoded value) at the clock's present time:
    // MS=1 open, MS=0 close, MS=2 stop, R1=0/1 and R2=0/1 the relays. Anything else is
    // ignored, as the controller ignores commands it does not know.
    CommandEffect apply(std::string_view key, std::string_view value);

    // The device as of the clock's present time.
    DeviceSnapshot snapshot();

private:
    TimePoint advance();
    void moveOpener(TimePoint now);
    void sampleInputs(TimePoint now);
    void sampleOnce(TimePoint at);
    CommandEffect startMovement(OpenerState direction);
    CommandEffect stop();

    DeviceSettings settings_;
    Clock clock_;
    TimePoint started_;
    TimePoint movedUntil_;
    TimePoint sampledUntil_;

    OpenerState opener_ = OpenerState::Closed;
    // How far the opener is from closed, in travel time: zero closed, the full travel open.
    // Kept in whole clock ticks so that arrivals fall exactly where the travel ends.
    TimePoint::duration progress_{0};
    TimePoint::duration movementTime_{0};
    std::optional<TimePoint> lastOpened_;
    std::optional<TimePoint> lastClosed_;
    bool relay1_ = false;
    bool relay2_ = false;

    std::mt19937 random_;
    double aiNoise_ = 0.0;
    double tiNoise_ = 0.0;
    double aiValue_ = 0.0;
    double tiValue_ = 0.0;
    bool button_ = false;
    TimePoint buttonToggleAt_;
};

}  // namespace controller_sim
