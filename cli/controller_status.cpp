#include "cli/controller_status.h"

#include <charconv>
#include <cmath>

#include "net/status_reading.h"
#include "net/xml_value.h"

namespace cli {

std::string_view shownWord(const Field& field, std::string_view value) noexcept {
    switch (field.shown) {
        case Shown::Text:
            return net::shownPart(value);
        case Shown::InputState:
            return net::inputStateWord(value);
        case Shown::Alarm:
            return net::alarmWord(value);
        case Shown::Relay:
            return relayWord(value);
    }
    return value;
}

std::string_view alarmKey(Alarm alarm) noexcept {
    switch (alarm) {
        case Alarm::Di1:
            return "di1";
        case Alarm::Di2:
            return "di2";
        case Alarm::Di3:
            return "di3";
        case Alarm::Analog:
            return "ai";
        case Alarm::Temperature:
            return "ti";
    }
    return "";
}

std::string_view alarmElement(Alarm alarm) noexcept {
    switch (alarm) {
        case Alarm::Di1:
            return "DI1";
        case Alarm::Di2:
            return "DI2";
        case Alarm::Di3:
            return "DI3";
        case Alarm::Analog:
            return "AI";
        case Alarm::Temperature:
            return "TI";
    }
    return "";
}

ControllerStatus ControllerStatus::read(std::string_view document) {
    ControllerStatus status;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        status.values_[i] = net::xmlValue(kFields[i].parent, kFields[i].child, document);
    }
    return status;
}

const std::string& ControllerStatus::value(std::string_view parent, std::string_view child) const {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].parent == parent && kFields[i].child == child) return values_[i];
    }
    static const std::string none;
    return none;
}

std::optional<double> leadingNumber(std::string_view text, std::string* unit) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // from_chars takes no "+"; a controller might write one.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double number = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
    std::string_view rest = text.substr(static_cast<std::size_t>(end - text.data()));
    if (!rest.empty()) {
        if (rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        if (rest.empty() || rest.find(' ') != std::string_view::npos) return std::nullopt;
    }
    if (unit) unit->assign(rest);
    return number;
}

}  // namespace cli
