#include "cli/invocation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "net/http_request.h"
#include "net/status_url.h"
#include "net/url_split.h"

namespace cli {

namespace {

// The longest time limit taken: a day, far more than any exchange needs.
constexpr double kMaxTimeoutSeconds = 86400;

struct Refusal {
    std::string why;
};

std::optional<double> secondsValue(std::string_view text) {
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

AlarmSet alarmList(std::string_view option, std::string_view text) {
    if (text == "all") return kAllAlarms;
    if (text == "none") return 0;
    AlarmSet set = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view key = text.substr(0, comma);
        bool known = false;
        for (const Alarm alarm : kAlarms) {
            if (key == alarmKey(alarm)) {
                set |= alarmBit(alarm);
                known = true;
            }
        }
        if (!known) {
            throw Refusal{std::string(option) +
                          " takes all, none or a list of di1, di2, di3, ai, ti, not \"" +
                          std::string(key) + "\""};
        }
        if (comma == std::string_view::npos) return set;
        text.remove_prefix(comma + 1);
    }
}

InputRule inputRule(std::string_view option, std::string_view text) {
    InputRule rule;
    if (text.size() >= 4 && text[0] >= '1' && text[0] <= '3' && text[1] == '=' &&
        (text.substr(2) == "on" || text.substr(2) == "off")) {
        rule.input = text[0] - '0';
        rule.on = text.substr(2) == "on";
        return rule;
    }
    throw Refusal{std::string(option) + " takes INPUT=on or INPUT=off, INPUT 1 to 3, not \"" +
                  std::string(text) + "\""};
}

ThresholdRange range(std::string_view option, std::string_view text) {
    std::optional<ThresholdRange> r = parseRange(text);
    if (!r) {
        throw Refusal{std::string(option) +
                      " takes a range such as 10, 10:, ~:10, 10:20 or @10:20, not \"" +
                      std::string(text) + "\""};
    }
    return *r;
}

double openSeconds(std::string_view option, std::string_view text) {
    const std::optional<double> s = secondsValue(text);
    if (!s || *s < 0) throw Refusal{std::string(option) + " takes seconds, 0 or more"};
    return *s;
}

// Whether the window's request can be made for this address and port: the device link's own
// rules decide, so that an address the program refuses is one the window cannot use either.
bool sendable(std::string_view host, std::string_view port) {
    const std::optional<net::UrlParts> parts =
        net::splitUrl(net::composeStatusUrl(host, port, "", ""));
    return parts && net::composeRequest(*parts).has_value();
}

class Parser {
public:
    Parser(std::span<const std::string_view> args, std::string_view defaultHost) : args_(args) {
        invocation_.host.assign(defaultHost);
    }

    Invocation run() {
        std::vector<std::string_view> words;
        for (i_ = 0; i_ < args_.size(); ++i_) {
            const std::string_view arg = args_[i_];
            if (endOfOptions_ || arg.size() < 2 || arg[0] != '-') {
                words.push_back(arg);
            } else if (arg == "--") {
                endOfOptions_ = true;
            } else {
                option(arg);
            }
        }
        command(words);
        if (!sendable(invocation_.host, invocation_.port))
            throw Refusal{"--host \"" + invocation_.host +
                          "\" cannot stand in a request (a blank, a control byte, an unclosed [)"};
        if (checkOptionSeen_ && invocation_.command != Command::Check)
            throw Refusal{"the thresholds are options of the check command"};
        return std::move(invocation_);
    }

private:
    void option(std::string_view arg) {
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        if ((name.starts_with("--pass") || name.starts_with("--pw")) && name != "--password-file") {
            throw Refusal{
                "no option takes the password, so that it never shows in the process "
                "list: use --password-file FILE or LUMENO_PASSWORD"};
        }
        const auto flag = [&](bool& target) {
            if (inlineValue) throw Refusal{std::string(name) + " takes no value"};
            target = true;
        };
        if (name == "--help" || name == "-h") {
            bool help = false;
            flag(help);
            help_ = true;
            return;
        }
        if (name == "--version") {
            bool version = false;
            flag(version);
            version_ = true;
            return;
        }
        if (name == "--json") return flag(invocation_.json);

        const std::string_view value = inlineValue ? *inlineValue : next(name);
        CheckRules& r = invocation_.rules;
        if (name == "--host") {
            if (value.empty()) throw Refusal{"--host needs an address"};
            invocation_.host.assign(value);
        } else if (name == "--port") {
            if (!net::parsePort(value)) throw Refusal{"--port needs a number from 1 to 65535"};
            invocation_.port.assign(value);
        } else if (name == "--timeout") {
            const std::optional<double> s = secondsValue(value);
            if (!s || *s <= 0 || *s > kMaxTimeoutSeconds)
                throw Refusal{"--timeout needs seconds above 0, at most 86400"};
            invocation_.timeout =
                std::chrono::milliseconds(std::max<long long>(1, std::llround(*s * 1000)));
        } else if (name == "--password-file") {
            invocation_.passwordFile.emplace(value);
        } else {
            checkOption(name, value, r);
        }
    }

    void checkOption(std::string_view name, std::string_view value, CheckRules& r) {
        checkOptionSeen_ = true;
        if (name == "--warn-alarms") {
            r.warningAlarms = alarmList(name, value);
        } else if (name == "--crit-alarms") {
            r.criticalAlarms = alarmList(name, value);
        } else if (name == "--warn-input") {
            r.warningInputs.push_back(inputRule(name, value));
        } else if (name == "--crit-input") {
            r.criticalInputs.push_back(inputRule(name, value));
        } else if (name == "--warn-open") {
            r.warningOpenSeconds = openSeconds(name, value);
        } else if (name == "--crit-open") {
            r.criticalOpenSeconds = openSeconds(name, value);
        } else if (name == "--warn-temperature") {
            r.warningTemperature = range(name, value);
        } else if (name == "--crit-temperature") {
            r.criticalTemperature = range(name, value);
        } else if (name == "--warn-analog") {
            r.warningAnalog = range(name, value);
        } else if (name == "--crit-analog") {
            r.criticalAnalog = range(name, value);
        } else {
            throw Refusal{"unknown option " + std::string(name) + " (see --help)"};
        }
    }

    std::string_view next(std::string_view name) {
        if (i_ + 1 >= args_.size()) throw Refusal{std::string(name) + " needs a value"};
        return args_[++i_];
    }

    void command(const std::vector<std::string_view>& words) {
        Invocation& v = invocation_;
        if (help_) {
            v.command = Command::Help;
            return;
        }
        if (version_) {
            v.command = Command::Version;
            return;
        }
        if (words.empty()) throw Refusal{"no command given (see --help)"};
        const std::string_view c = words[0];
        std::size_t expected = 1;
        if (c == "status") {
            v.command = Command::Status;
        } else if (c == "open") {
            v.command = Command::Open;
        } else if (c == "stop") {
            v.command = Command::Stop;
        } else if (c == "close") {
            v.command = Command::Close;
        } else if (c == "check") {
            v.command = Command::Check;
        } else if (c == "metrics") {
            v.command = Command::Metrics;
        } else if (c == "relay") {
            v.command = Command::Relay;
            expected = 3;
            if (words.size() < 3 || (words[1] != "1" && words[1] != "2") ||
                (words[2] != "on" && words[2] != "off"))
                throw Refusal{"relay takes 1 or 2, then on or off"};
            v.relay = words[1][0] - '0';
            v.relayOn = words[2] == "on";
        } else {
            throw Refusal{"unknown command \"" + std::string(c) + "\" (see --help)"};
        }
        if (words.size() > expected)
            throw Refusal{"unexpected argument \"" + std::string(words[expected]) + "\""};
        if (v.json && (v.command == Command::Check || v.command == Command::Metrics))
            throw Refusal{"--json is for status and the commands, not for " + std::string(c)};
    }

    std::span<const std::string_view> args_;
    std::size_t i_ = 0;
    bool endOfOptions_ = false;
    bool help_ = false;
    bool version_ = false;
    bool checkOptionSeen_ = false;
    Invocation invocation_;
};

}  // namespace

std::string Invocation::parameter() const {
    switch (command) {
        case Command::Open:
            return "MS=1";
        case Command::Stop:
            return "MS=2";
        case Command::Close:
            return "MS=0";
        case Command::Relay:
            return std::string(relay == 1 ? "R1=" : "R2=") + (relayOn ? "1" : "0");
        default:
            return "";
    }
}

ParsedArguments parseArguments(std::span<const std::string_view> args,
                               std::string_view defaultHost) {
    ParsedArguments parsed;
    for (const std::string_view a : args)
        if (a == "check") parsed.checkMode = true;
    try {
        parsed.invocation = Parser(args, defaultHost).run();
    } catch (const Refusal& refusal) {
        // The refusal quotes what was given; it stays one line whatever that holds.
        parsed.error = refusal.why;
        for (char& c : parsed.error)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return parsed;
}

std::string usageText(std::string_view defaultHost) {
    std::string text = R"(Usage: lumeno-opener [OPTIONS] COMMAND

Asks the controller for its status, or sends it a command, as the operator window does.

Commands:
  status             print every value, one per line (--json: one JSON object)
  open, stop, close  drive the opener, then print the fresh status
  relay 1|2 on|off   switch a relay, then print the fresh status
  check              a monitoring plugin: one line, exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
  metrics            the status as metrics in the Prometheus text format

Options:
  --host ADDRESS        the controller's address (default @HOST@)
  --port N              its port (default 80)
  --timeout SECONDS     the limit on the whole exchange, the connect included (default 10)
  --password-file FILE  read the password from FILE (its first line); else LUMENO_PASSWORD,
                        else the factory password. No option takes the password itself.
  --json                status and the commands: print one JSON object
  --help, --version

Check options (defaults: an enabled alarm warns, nothing else alerts):
  --warn-alarms LIST, --crit-alarms LIST    alarms that warn / are critical when enabled:
                                            all, none, or a list of di1,di2,di3,ai,ti
  --warn-input N=on|off, --crit-input N=on|off
                                            digital input N (1 to 3) in that state (repeatable)
  --warn-open SECONDS, --crit-open SECONDS  the opener open for longer than that
  --warn-temperature RANGE, --crit-temperature RANGE
  --warn-analog RANGE, --crit-analog RANGE  alert outside RANGE: 10, 10:, ~:10, 10:20; inside: @10:20

Exit codes outside check: 0 status shown, 2 bad usage, 3 password refused, 4 no answer
(no connection, or the time limit passed), 5 an answer that is not a status document.
)";
    text.replace(text.find("@HOST@"), 6, defaultHost);
    return text;
}

}  // namespace cli
