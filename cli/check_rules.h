// The monitoring check: which readings of a status make it warn or critical, and the verdict
// with its one line of text and its performance data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/controller_status.h"
#include "cli/threshold_range.h"

namespace cli {

// The states of a monitoring plugin, with their exit codes.
enum class CheckState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

std::string_view checkStateName(CheckState state) noexcept;

// A digital input in a state that alerts: input 1 to 3, on or off.
struct InputRule {
    int input = 1;
    bool on = true;
};

// One bit per Alarm, in the order of kAlarms.
using AlarmSet = unsigned;
inline constexpr AlarmSet kAllAlarms = 0x1F;

constexpr AlarmSet alarmBit(Alarm alarm) noexcept { return 1u << static_cast<unsigned>(alarm); }

struct CheckRules {
    // An enabled alarm warns by default; none is critical unless chosen.
    AlarmSet warningAlarms = kAllAlarms;
    AlarmSet criticalAlarms = 0;
    std::vector<InputRule> warningInputs;
    std::vector<InputRule> criticalInputs;
    // The opener left open longer than this many seconds.
    std::optional<double> warningOpenSeconds;
    std::optional<double> criticalOpenSeconds;
    std::optional<ThresholdRange> warningTemperature;
    std::optional<ThresholdRange> criticalTemperature;
    std::optional<ThresholdRange> warningAnalog;
    std::optional<ThresholdRange> criticalAnalog;

    bool watchesOpenTime() const { return warningOpenSeconds || criticalOpenSeconds; }
};

struct CheckVerdict {
    CheckState state = CheckState::Ok;
    std::string line;  // "LUMENO OPENER OK - Gate Closed | temperature=21.3;;; ..."
};

// The opener's state name while it stands open, the only state in which it counts as left open.
inline constexpr std::string_view kOpenStateName = "Open";

// The verdict on a status. `openSeconds` is how long the opener has stood open (nothing when it
// is not open, or when its time of opening cannot be read).
CheckVerdict judge(const ControllerStatus& status, const CheckRules& rules,
                   std::optional<double> openSeconds);

// The verdict on an exchange that gave no status: `state` with the reason.
CheckVerdict verdictWithout(CheckState state, std::string_view reason);

// A text fit for the plugin's one line: control bytes and "|" (which starts the performance
// data) become "?".
std::string pluginText(std::string_view text);

}  // namespace cli
