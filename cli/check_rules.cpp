#include "cli/check_rules.h"

#include <cstdio>

#include "net/status_reading.h"

namespace cli {

namespace {

constexpr std::string_view kPrefix = "LUMENO OPENER ";

std::string numberText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// The verdict's parts as they are found, the worst state kept.
class Findings {
public:
    void add(CheckState state, std::string text) {
        if (rank(state) > rank(state_)) state_ = state;
        if (!text_.empty()) text_.append(", ");
        text_.append(text);
    }
    CheckState state() const { return state_; }
    const std::string& text() const { return text_; }

private:
    // CRITICAL over WARNING over UNKNOWN over OK.
    static int rank(CheckState s) {
        switch (s) {
            case CheckState::Ok:
                return 0;
            case CheckState::Unknown:
                return 1;
            case CheckState::Warning:
                return 2;
            case CheckState::Critical:
                return 3;
        }
        return 0;
    }
    CheckState state_ = CheckState::Ok;
    std::string text_;
};

// One value of the performance data: 'label'=value[unit];[warn];[crit]
void addPerformance(std::string& data, std::string_view label, double value, std::string_view unit,
                    const std::optional<ThresholdRange>& warning,
                    const std::optional<ThresholdRange>& critical) {
    if (!data.empty()) data.push_back(' ');
    data.append(label).append("=").append(numberText(value)).append(unit);
    data.append(";").append(warning ? warning->text : "");
    data.append(";").append(critical ? critical->text : "");
}

void judgeReading(Findings& findings, std::string& performance, std::string_view label,
                  std::string_view name, const std::string& text,
                  const std::optional<ThresholdRange>& warning,
                  const std::optional<ThresholdRange>& critical) {
    const std::optional<double> value = leadingNumber(text);
    if (!value) {
        if (warning || critical) {
            findings.add(CheckState::Unknown, pluginText(name) + " reads no number");
        }
        return;
    }
    addPerformance(performance, label, *value, "", warning, critical);
    const std::string reading = pluginText(name) + " " + numberText(*value);
    if (critical && critical->alerts(*value)) {
        findings.add(CheckState::Critical, reading + " (critical " + critical->text + ")");
    } else if (warning && warning->alerts(*value)) {
        findings.add(CheckState::Warning, reading + " (warning " + warning->text + ")");
    }
}

bool matches(const std::vector<InputRule>& rules, int input, bool on) {
    for (const InputRule& r : rules)
        if (r.input == input && r.on == on) return true;
    return false;
}

}  // namespace

std::string_view checkStateName(CheckState state) noexcept {
    switch (state) {
        case CheckState::Ok:
            return "OK";
        case CheckState::Warning:
            return "WARNING";
        case CheckState::Critical:
            return "CRITICAL";
        case CheckState::Unknown:
            return "UNKNOWN";
    }
    return "UNKNOWN";
}

std::string pluginText(std::string_view text) {
    std::string out(net::shownPart(text));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '|') c = '?';
    }
    return out;
}

CheckVerdict judge(const ControllerStatus& status, const CheckRules& rules,
                   std::optional<double> openSeconds) {
    Findings findings;
    std::string performance;

    for (const Alarm alarm : kAlarms) {
        const std::string_view element = alarmElement(alarm);
        if (!net::flagIsSet(status.value(element, "Alarm"))) continue;
        const AlarmSet bit = alarmBit(alarm);
        const std::string text = pluginText(status.value(element, "Name")) + " alarm ENABLED";
        if (rules.criticalAlarms & bit) {
            findings.add(CheckState::Critical, text);
        } else if (rules.warningAlarms & bit) {
            findings.add(CheckState::Warning, text);
        }
    }

    for (int input = 1; input <= 3; ++input) {
        const std::string element = "DI" + std::to_string(input);
        const std::string& state = status.value(element, "State");
        const bool on = net::flagIsSet(state);
        const std::string text = pluginText(status.value(element, "Name")) + " " +
                                 std::string(net::inputStateWord(state));
        if (matches(rules.criticalInputs, input, on)) {
            findings.add(CheckState::Critical, text);
        } else if (matches(rules.warningInputs, input, on)) {
            findings.add(CheckState::Warning, text);
        }
    }

    if (rules.watchesOpenTime() && status.value("Main", "StateName") == kOpenStateName) {
        if (!openSeconds) {
            findings.add(CheckState::Unknown, "open since a time that cannot be read");
        } else {
            const std::string text = "open for " + numberText(*openSeconds) + " s";
            if (rules.criticalOpenSeconds && *openSeconds > *rules.criticalOpenSeconds) {
                findings.add(CheckState::Critical,
                             text + " (critical " + numberText(*rules.criticalOpenSeconds) + ")");
            } else if (rules.warningOpenSeconds && *openSeconds > *rules.warningOpenSeconds) {
                findings.add(CheckState::Warning,
                             text + " (warning " + numberText(*rules.warningOpenSeconds) + ")");
            }
        }
    }

    judgeReading(findings, performance, "temperature", status.value("TI", "Name"),
                 status.value("TI", "Value"), rules.warningTemperature, rules.criticalTemperature);
    judgeReading(findings, performance, "analog", status.value("AI", "Name"),
                 status.value("AI", "Scaled_Value"), rules.warningAnalog, rules.criticalAnalog);
    std::string unit;
    if (const std::optional<double> time =
            leadingNumber(status.value("Main", "OpeningTime"), &unit);
        time && (unit.empty() || unit == "s")) {
        addPerformance(performance, "opening_time", *time, "s", std::nullopt, std::nullopt);
    }
    if (openSeconds) {
        std::optional<ThresholdRange> none;
        addPerformance(performance, "open_for", *openSeconds, "s", none, none);
    }
    for (int input = 1; input <= 3; ++input) {
        const std::string element = "DI" + std::to_string(input);
        addPerformance(performance, "di" + std::to_string(input),
                       net::flagIsSet(status.value(element, "State")) ? 1 : 0, "", std::nullopt,
                       std::nullopt);
    }

    CheckVerdict verdict;
    verdict.state = findings.state();
    verdict.line.assign(kPrefix).append(checkStateName(verdict.state)).append(" - ");
    verdict.line.append(pluginText(status.value("Main", "Name")))
        .append(" ")
        .append(pluginText(status.value("Main", "StateName")));
    if (!findings.text().empty()) verdict.line.append(", ").append(findings.text());
    verdict.line.append(" | ").append(performance);
    return verdict;
}

CheckVerdict verdictWithout(CheckState state, std::string_view reason) {
    CheckVerdict verdict;
    verdict.state = state;
    verdict.line.assign(kPrefix)
        .append(checkStateName(state))
        .append(" - ")
        .append(pluginText(reason));
    return verdict;
}

}  // namespace cli
