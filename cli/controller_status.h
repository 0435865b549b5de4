// The controller's status as the program shows it: every value the window shows, read from
// the status document by the device link's reading rule, with the window's words for each.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// How a value is shown: as the controller wrote it, or as the word for its flag.
enum class Shown { Text, InputState, Alarm, Relay };

struct Field {
    std::string_view parent;  // the document's element that holds the value
    std::string_view child;
    std::string_view label;  // the window's words for the value's row and column
    Shown shown;
};

// The values in the order the window lays them out, named as the window names them.
inline constexpr std::array<Field, 24> kFields{{
    {"Main", "Name", "Main controlled device, name", Shown::Text},
    {"Main", "StateName", "Main controlled device, state", Shown::Text},
    {"Main", "OpeningTime", "Main controlled device, time", Shown::Text},
    {"Main", "LastOpened", "Main controlled device, last opened", Shown::Text},
    {"Main", "LastClosed", "Main controlled device, last closed", Shown::Text},
    {"DI1", "Name", "Digital input 1, name", Shown::Text},
    {"DI1", "State", "Digital input 1, state", Shown::InputState},
    {"DI1", "Alarm", "Digital input 1, alarm", Shown::Alarm},
    {"DI2", "Name", "Digital input 2, name", Shown::Text},
    {"DI2", "State", "Digital input 2, state", Shown::InputState},
    {"DI2", "Alarm", "Digital input 2, alarm", Shown::Alarm},
    {"DI3", "Name", "Digital input 3, name", Shown::Text},
    {"DI3", "State", "Digital input 3, state", Shown::InputState},
    {"DI3", "Alarm", "Digital input 3, alarm", Shown::Alarm},
    {"AI", "Name", "Analog input, name", Shown::Text},
    {"AI", "Scaled_Value", "Analog input, value", Shown::Text},
    {"AI", "Alarm", "Analog input, alarm", Shown::Alarm},
    {"TI", "Name", "Temperature input, name", Shown::Text},
    {"TI", "Value", "Temperature input, value", Shown::Text},
    {"TI", "Alarm", "Temperature input, alarm", Shown::Alarm},
    {"Relay1", "Name", "Relay 1, name", Shown::Text},
    {"Relay1", "State", "Relay 1, state", Shown::Relay},
    {"Relay2", "Name", "Relay 2, name", Shown::Text},
    {"Relay2", "State", "Relay 2, state", Shown::Relay},
}};

// The word a relay's state is shown in, and the word that switches it: "on" or "off".
constexpr std::string_view relayWord(std::string_view value) noexcept {
    return value == "1" ? "on" : "off";
}

// The words a field's value is shown in: the value's shown part (net::shownPart) for a text,
// the word for its flag otherwise.
std::string_view shownWord(const Field& field, std::string_view value) noexcept;

// The five alarms of the controller, as the document's elements name them.
enum class Alarm { Di1, Di2, Di3, Analog, Temperature };
inline constexpr std::array<Alarm, 5> kAlarms{Alarm::Di1, Alarm::Di2, Alarm::Di3, Alarm::Analog,
                                              Alarm::Temperature};
// "di1", "di2", "di3", "ai", "ti": the short names options and metrics use.
std::string_view alarmKey(Alarm alarm) noexcept;
std::string_view alarmElement(Alarm alarm) noexcept;

// The values of one status document.
class ControllerStatus {
public:
    // Reads every field of `document` by net::xmlValue; a missing value is empty.
    static ControllerStatus read(std::string_view document);

    // The value of a field as the document holds it (empty when missing or unknown).
    const std::string& value(std::string_view parent, std::string_view child) const;

    template <typename Visit>
    void forEachField(Visit&& visit) const {
        for (std::size_t i = 0; i < kFields.size(); ++i) visit(kFields[i], values_[i]);
    }

private:
    std::array<std::string, kFields.size()> values_;
};

// A value's leading number: optional blanks, a decimal number (sign, fraction and exponent
// allowed), then nothing or a blank and a unit. Nothing for any other text and for an infinite
// or NaN number. `unit` gets the text after the blank.
std::optional<double> leadingNumber(std::string_view text, std::string* unit = nullptr);

}  // namespace cli
