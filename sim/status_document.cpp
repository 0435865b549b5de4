/*
 * Builds the XML text of the controller's answers from a device snapshot, or from nothing for a
 * refusal. Each document is put together in one local writer, strictly in call order, and moved
 * out at the end. Helpers turn tenths, durations and moments into text before they reach the
 * writer. The writer checks no nesting: whoever opens a block with a plain line must close it the
 * same way.
 */
#include "sim/status_document.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "sim/local_time.h"

namespace controller_sim {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr std::string_view kNever = "-";

class DocumentWriter {
public:
    void line(std::string_view text) {
        text_.append(text);
        text_.append("\r\n");
    }
    // The value goes in as it is, without escaping, so it must hold no "<" or "&".
    void element(std::string_view name, std::string_view value) {
        text_.append("<").append(name).append(">");
        text_.append(value);
        text_.append("</").append(name).append(">\r\n");
    }
    void flag(std::string_view name, bool on) { element(name, on ? "1" : "0"); }
    // Moves the text out, so this must be the last call on a writer.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// The sign is written on its own because integer division loses it for small values: -5 gives
// whole 0 and fraction -5, printed as "-0.5".
std::string tenthsText(int tenths) {
    const int whole = tenths / 10;
    const int fraction = tenths % 10;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%d.%d", tenths < 0 ? "-" : "",
                  whole < 0 ? -whole : whole, fraction < 0 ? -fraction : fraction);
    return buffer;
}

// For example, 5990 ms becomes 59 tenths, "5.9 s".
std::string movementTimeText(std::chrono::milliseconds time) {
    // Tenths of a second, rounded down, so that an arrival reads as the full stroke.
    return tenthsText(static_cast<int>(time.count() / 100)) + " s";
}

std::string optionalTimestamp(const std::optional<TimePoint>& at) {
    return at ? formatTimestamp(*at) : std::string(kNever);
}

void digitalInput(DocumentWriter& w, std::string_view id, std::string_view name, bool state,
                  bool alarm) {
    // The temporary string lives until the call returns, long enough for the view that line()
    // takes.
    w.line(std::string("<").append(id).append(">"));
    w.element("Name", name);
    w.flag("State", state);
    w.flag("Alarm", alarm);
    w.line(std::string("</").append(id).append(">"));
}

void relay(DocumentWriter& w, std::string_view id, std::string_view name, bool state) {
    w.line(std::string("<").append(id).append(">"));
    w.element("Name", name);
    w.flag("State", state);
    w.line(std::string("</").append(id).append(">"));
}

}  // namespace

std::string formatTimestamp(TimePoint at) {
    // Floored first, since to_time_t may round or truncate a finer time; flooring keeps a moment
    // before the epoch in its own second too.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm local{};
    // A moment that can't be converted reads "-", just like one that never happened.
    if (!localTime(seconds, local)) {
        return std::string(kNever);
    }
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string statusDocument(const DeviceSnapshot& s) {
    DocumentWriter w;
    w.line(kDeclaration);
    w.line("<current_state>");
    // Name comes first in Main: a reader that looks for "Name>" must not land in StateName.
    w.line("<Main>");
    w.element("Name", "Gate");
    w.element("StateName", openerStateName(s.opener));
    w.element("OpeningTime", movementTimeText(s.movementTime));
    w.element("LastOpened", optionalTimestamp(s.lastOpened));
    w.element("LastClosed", optionalTimestamp(s.lastClosed));
    w.line("</Main>");
    // The two limit inputs report Alarm 0 whatever their state; among the inputs, only the
    // button's alarm comes from the snapshot.
    digitalInput(w, "DI1", "Closed limit", s.closedLimit, false);
    digitalInput(w, "DI2", "Open limit", s.openLimit, false);
    digitalInput(w, "DI3", "Push button", s.button, s.buttonAlarm());
    w.line("<AI>");
    w.element("Name", "Tank level");
    w.element("Scaled_Value", tenthsText(s.aiTenths));
    w.flag("Alarm", s.aiAlarm());
    w.line("</AI>");
    w.line("<TI>");
    w.element("Name", "Temperature");
    w.element("Value", tenthsText(s.tiTenths));
    w.flag("Alarm", s.tiAlarm());
    w.line("</TI>");
    relay(w, "Relay1", "Yard light", s.relay1);
    relay(w, "Relay2", "Door lock", s.relay2);
    w.line("</current_state>");
    return w.take();
}

// Shares the status document's root element, so a reader must look for Message, or the absent
// Main, to tell them apart.
std::string refusalDocument() {
    DocumentWriter w;
    w.line(kDeclaration);
    w.line("<current_state>");
    w.element("Message", "Wrong password");
    w.line("</current_state>");
    return w.take();
}

}  // namespace controller_sim
