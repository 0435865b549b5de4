// What one display update reads out of a status document: 24 readings, each the text of a
// child element after its parent element, in the window's order, with the control of the
// layout that shows it and how. Plain data, shared by the window's tests, the benchmarks and
// the fuzz targets.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace support {

struct Reading {
    enum class Shown {
        Text,   // the value itself, in a label
        State,  // ON for "1", else OFF, in a label
        Alarm,  // ENABLED for "1", else DISABLED, in a label
        Relay,  // a relay box, ticked for "1"
    };
    std::string_view parent;
    std::string_view child;
    const char* control;  // the control's object name in the layout
    Shown shown;
};

inline constexpr Reading kReadings[] = {
    {"Main", "Name", "mainName", Reading::Shown::Text},
    {"Main", "StateName", "mainState", Reading::Shown::Text},
    {"Main", "OpeningTime", "mainTime", Reading::Shown::Text},
    {"Main", "LastOpened", "lastOpened", Reading::Shown::Text},
    {"Main", "LastClosed", "lastClosed", Reading::Shown::Text},
    {"DI1", "Name", "diName1", Reading::Shown::Text},
    {"DI1", "State", "diState1", Reading::Shown::State},
    {"DI1", "Alarm", "diAlarm1", Reading::Shown::Alarm},
    {"DI2", "Name", "diName2", Reading::Shown::Text},
    {"DI2", "State", "diState2", Reading::Shown::State},
    {"DI2", "Alarm", "diAlarm2", Reading::Shown::Alarm},
    {"DI3", "Name", "diName3", Reading::Shown::Text},
    {"DI3", "State", "diState3", Reading::Shown::State},
    {"DI3", "Alarm", "diAlarm3", Reading::Shown::Alarm},
    {"AI", "Name", "aiName", Reading::Shown::Text},
    {"AI", "Scaled_Value", "aiValue", Reading::Shown::Text},
    {"AI", "Alarm", "aiAlarm", Reading::Shown::Alarm},
    {"TI", "Name", "tiName", Reading::Shown::Text},
    {"TI", "Value", "tiValue", Reading::Shown::Text},
    {"TI", "Alarm", "tiAlarm", Reading::Shown::Alarm},
    {"Relay1", "Name", "relayName1", Reading::Shown::Text},
    {"Relay1", "State", "relayState1", Reading::Shown::Relay},
    {"Relay2", "Name", "relayName2", Reading::Shown::Text},
    {"Relay2", "State", "relayState2", Reading::Shown::Relay},
};
inline constexpr std::size_t kReadingCount = std::size(kReadings);

// The labels that show values from the controller: every reading's control but the relay
// boxes, in reading order.
inline std::vector<const char*> valueLabels() {
    std::vector<const char*> labels;
    for (const Reading& r : kReadings) {
        if (r.shown != Reading::Shown::Relay) labels.push_back(r.control);
    }
    return labels;
}

}  // namespace support
