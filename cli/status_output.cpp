/*
 * Renders a controller status as labelled lines, as a JSON object or as metrics text, each built
 * up in one growing string. Values are looked up by element and child name, or walked field by
 * field, and device text is escaped to suit the format; JSON and metrics first make it valid
 * UTF-8. JSON nesting follows C++ scopes: an object closes when its JsonObject is destroyed, so a
 * child must end before its parent writes again. In the metrics, a family has to be opened before
 * its samples.
 */
#include "cli/status_output.h"

#include <cstdio>
#include <optional>

#include "net/status_reading.h"

namespace cli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceAt(std::string_view text) {
    // `text` must not be empty, since the lead byte is read before any length check; validUtf8
    // calls this only while bytes remain. The bounds low and high apply to the second byte alone:
    // for ED A0 80 the lead sets high to 0x9F, A0 lies above it and the result is 0.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Reached by the continuation bytes 80 to BF, by C0 and C1, which could only start
        // overlong forms, and by F5 to FF.
        return 0;
    }
    // Has to come before b(1) and the later reads, which would run past the end of a sequence cut
    // short.
    if (text.size() < length) return 0;
    if (b(1) < low || b(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return length;
}

std::string lineText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : validUtf8(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out.append(escaped);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// Fifteen significant digits print 0.1 as "0.1", where seventeen would give 0.10000000000000001.
std::string numberText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// JSON's number, or null when the text reads no number.
std::string jsonNumber(std::string_view text) {
    const std::optional<double> number = leadingNumber(text);
    return number ? numberText(*number) : "null";
}

// Writes the opening brace when constructed and the closing one when destroyed, into a string it
// does not own and that must outlive it. Copying is deleted because a copy's destructor would add
// a second closing brace.
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
    ~JsonObject() { out_.push_back('}'); }
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;

    // Returns the shared string just after the colon, so the caller must append exactly one value
    // before the next key. Each object has its own first_, so a nested object starts without a
    // comma.
    std::string& key(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        appendJsonString(out_, name);
        out_.push_back(':');
        return out_;
    }
    void text(std::string_view name, std::string_view value) {
        appendJsonString(key(name), net::shownPart(value));
    }
    void flag(std::string_view name, std::string_view value) {
        key(name).append(net::flagIsSet(value) ? "true" : "false");
    }
    void word(std::string_view name, std::string_view w) { appendJsonString(key(name), w); }

private:
    std::string& out_;
    bool first_ = true;
};

void jsonInput(std::string& out, const ControllerStatus& s, int number) {
    const std::string element = "DI" + std::to_string(number);
    JsonObject o(out);
    o.key("input").append(std::to_string(number));
    o.text("name", s.value(element, "Name"));
    o.word("state", net::inputStateWord(s.value(element, "State")));
    o.flag("on", s.value(element, "State"));
    o.word("alarm", net::alarmWord(s.value(element, "Alarm")));
    o.flag("alarm_enabled", s.value(element, "Alarm"));
}

void jsonReading(JsonObject& parent, std::string_view key, const ControllerStatus& s,
                 std::string_view element, std::string_view valueChild) {
    // `out` is the parent's own string, standing just after the key. `o` closes on return, and
    // until then the parent must not write.
    std::string& out = parent.key(key);
    JsonObject o(out);
    o.text("name", s.value(element, "Name"));
    o.text("value", s.value(element, valueChild));
    o.key("number").append(jsonNumber(s.value(element, valueChild)));
    o.word("alarm", net::alarmWord(s.value(element, "Alarm")));
    o.flag("alarm_enabled", s.value(element, "Alarm"));
}

void jsonRelay(std::string& out, const ControllerStatus& s, int number) {
    const std::string element = "Relay" + std::to_string(number);
    JsonObject o(out);
    o.key("relay").append(std::to_string(number));
    o.text("name", s.value(element, "Name"));
    o.word("state", relayWord(s.value(element, "State")));
    o.flag("on", s.value(element, "State"));
}

// A label value of the exposition format: valid UTF-8, with \ " and line ends escaped.
std::string labelValue(std::string_view text) {
    std::string out;
    for (const char c : validUtf8(net::shownPart(text))) {
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '"') {
            out.append("\\\"");
        } else if (c == '\n') {
            // Tested before the control bytes below, which would otherwise turn the line feed into
            // "?".
            out.append("\\n");
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out.push_back('?');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// family() remembers the name that sample() repeats, so a sample belongs to the family opened
// last. Labels are written as given, so callers must escape their values beforehand.
class Metrics {
public:
    void family(std::string_view name, std::string_view help) {
        out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        out_.append("# TYPE ").append(name).append(" gauge\n");
        name_ = name;
    }
    void sample(std::string_view labels, double value) {
        out_.append(name_);
        if (!labels.empty()) out_.append("{").append(labels).append("}");
        out_.append(" ").append(numberText(value)).append("\n");
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::string name_;
};

std::string nameLabel(const ControllerStatus& s, std::string_view element) {
    return "name=\"" + labelValue(s.value(element, "Name")) + "\"";
}

}  // namespace

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequenceAt(text);
        // Only one byte is dropped on failure, so a good character right after a broken one is
        // kept: E2 41 gives U+FFFD and then "A".
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string statusText(const ControllerStatus& status) {
    std::string out;
    status.forEachField([&out](const Field& field, const std::string& value) {
        // lineText runs last, on the word actually printed, so a line feed in it cannot split the
        // entry.
        out.append(field.label).append(": ").append(lineText(shownWord(field, value))).append("\n");
    });
    return out;
}

std::string statusJson(const ControllerStatus& s) {
    std::string out;
    {
        // The enclosing block ends this object before the final line feed is added; without it the
        // closing brace would come after the line end.
        JsonObject top(out);
        {
            JsonObject main(top.key("main"));
            main.text("name", s.value("Main", "Name"));
            main.text("state", s.value("Main", "StateName"));
            main.text("opening_time", s.value("Main", "OpeningTime"));
            main.text("last_opened", s.value("Main", "LastOpened"));
            main.text("last_closed", s.value("Main", "LastClosed"));
        }
        // Arrays have no class of their own: brackets and commas are placed by hand on the same
        // string that `top` writes to.
        std::string& inputs = top.key("inputs");
        inputs.push_back('[');
        for (int i = 1; i <= 3; ++i) {
            if (i > 1) inputs.push_back(',');
            jsonInput(inputs, s, i);
        }
        inputs.push_back(']');
        jsonReading(top, "analog", s, "AI", "Scaled_Value");
        jsonReading(top, "temperature", s, "TI", "Value");
        std::string& relays = top.key("relays");
        relays.push_back('[');
        for (int i = 1; i <= 2; ++i) {
            if (i > 1) relays.push_back(',');
            jsonRelay(relays, s, i);
        }
        relays.push_back(']');
    }
    out.push_back('\n');
    return out;
}

std::string statusMetrics(const ControllerStatus* status) {
    Metrics m;
    m.family("lumeno_opener_up",
             "1 when the controller answered with a status document, 0 when it did not.");
    m.sample("", status ? 1 : 0);
    if (!status) return m.take();
    const ControllerStatus& s = *status;

    m.family("lumeno_opener_state_info",
             "The opener's state as the controller names it, always 1.");
    // A sample's value must be a number, so the state's text travels as a label on a constant 1.
    m.sample(nameLabel(s, "Main") + ",state=\"" + labelValue(s.value("Main", "StateName")) + "\"",
             1);
    m.family("lumeno_opener_open", "1 while the opener stands open, else 0.");
    m.sample("", s.value("Main", "StateName") == "Open" ? 1 : 0);
    std::string unit;
    const std::optional<double> time = leadingNumber(s.value("Main", "OpeningTime"), &unit);
    m.family("lumeno_opener_opening_time_seconds",
             "How long the opener's current or last movement took.");
    // A time in another unit gets no sample, since the metric's name promises seconds; its HELP
    // and TYPE lines stay.
    if (time && (unit.empty() || unit == "s")) m.sample("", *time);

    m.family("lumeno_opener_input_on", "A digital input's state: 1 ON, 0 OFF.");
    for (int i = 1; i <= 3; ++i) {
        const std::string element = "DI" + std::to_string(i);
        m.sample("input=\"" + std::to_string(i) + "\"," + nameLabel(s, element),
                 net::flagIsSet(s.value(element, "State")) ? 1 : 0);
    }
    m.family("lumeno_opener_alarm_enabled", "An input's alarm: 1 ENABLED, 0 DISABLED.");
    for (const Alarm alarm : kAlarms) {
        const std::string_view element = alarmElement(alarm);
        m.sample("input=\"" + std::string(alarmKey(alarm)) + "\"," + nameLabel(s, element),
                 net::flagIsSet(s.value(element, "Alarm")) ? 1 : 0);
    }
    m.family("lumeno_opener_analog_value", "The analog input's scaled value.");
    // Without a number the sample is left out, since a 0 would look like a real reading. The
    // temperature below is handled alike.
    if (const std::optional<double> v = leadingNumber(s.value("AI", "Scaled_Value")))
        m.sample(nameLabel(s, "AI"), *v);
    m.family("lumeno_opener_temperature", "The temperature input's value.");
    if (const std::optional<double> v = leadingNumber(s.value("TI", "Value")))
        m.sample(nameLabel(s, "TI"), *v);
    m.family("lumeno_opener_relay_on", "A relay's state: 1 on, 0 off.");
    for (int i = 1; i <= 2; ++i) {
        const std::string element = "Relay" + std::to_string(i);
        m.sample("relay=\"" + std::to_string(i) + "\"," + nameLabel(s, element),
                 net::flagIsSet(s.value(element, "State")) ? 1 : 0);
    }
    return m.take();
}

}  // namespace cli
