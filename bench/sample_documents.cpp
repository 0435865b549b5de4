/*
 * Builds repeatable inputs for the benchmarks: status documents of a chosen size, the values they
 * hold, and bodies that strain a reader. A document is a fixed head, filler log lines and a tail
 * whose values depend on the variant; httpResponse() can then wrap it for sending. The value table
 * repeats by hand what tail() writes, so the two must be changed together.
 */
#include "bench/sample_documents.h"

#include <cstdio>

namespace bench {
namespace {

// Leaves the Log element open for the filler; tail() begins by closing it.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    "<CurrentState>\r\n"
    "<Log>\r\n";

// The read elements. The two variants differ in every value, so that showing one after
// the other changes every control of the display.
std::string tail(int variant) {
    const bool b = variant % 2 != 0;
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    std::string t;
    t.append("</Log>\r\n<Main>\r\n<Name>").append(b ? "Garage door" : "Yard gate");
    t.append("</Name>\r\n<StateName>").append(b ? "Opening" : "Closed");
    t.append("</StateName>\r\n<OpeningTime>").append(b ? "7" : "0");
    t.append("</OpeningTime>\r\n<LastOpened>")
        .append(b ? "2026-12-21 08:01:44" : "2026-12-21 07:58:10");
    t.append("</LastOpened>\r\n<LastClosed>")
        .append(b ? "2026-12-21 07:59:02" : "2026-12-21 07:40:31");
    t.append("</LastClosed>\r\n</Main>\r\n");
    const char* diNames[2][3] = {{"Photocell", "Gate closed", "Tamper"},
                                 {"Beam", "Gate open", "Cover"}};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        t.append("<DI" + n + ">\r\n<Name>").append(diNames[b][i]);
        // Comparing with b inverts the pattern for the odd variant: the states are 1, 0, 1 or 0,
        // 1, 0, and the alarms below are 0, 0, 1 or 1, 1, 0.
        t.append("</Name>\r\n<State>").append(flag((i % 2 == 0) != b));
        t.append("</State>\r\n<Alarm>").append(flag((i == 2) != b));
        t.append("</Alarm>\r\n</DI" + n + ">\r\n");
    }
    t.append("<AI>\r\n<Name>").append(b ? "Battery" : "Supply");
    t.append("</Name>\r\n<Scaled_Value>").append(b ? "12.6 V" : "23.9 V");
    t.append("</Scaled_Value>\r\n<Alarm>").append(flag(b)).append("</Alarm>\r\n</AI>\r\n");
    t.append("<TI>\r\n<Name>").append(b ? "Outside" : "Cabinet");
    t.append("</Name>\r\n<Value>").append(b ? "-3.0" : "21.5");
    t.append("</Value>\r\n<Alarm>").append(flag(b)).append("</Alarm>\r\n</TI>\r\n");
    t.append("<Relay1>\r\n<Name>").append(b ? "Lamp" : "Light");
    t.append("</Name>\r\n<State>").append(flag(!b)).append("</State>\r\n</Relay1>\r\n");
    t.append("<Relay2>\r\n<Name>").append(b ? "Siren" : "Horn");
    t.append("</Name>\r\n<State>").append(flag(b)).append("</State>\r\n</Relay2>\r\n");
    t.append("</CurrentState>\r\n");
    return t;
}

// One log line; none of its tags ends in a marker that the readings search for.
std::string logLine(std::size_t n) {
    char line[160];
    // The text depends on n alone, so documents are the same in every run. For n = 3661 the time
    // is 01:01:01 and the text is "input 2 changed to on".
    const int len =
        std::snprintf(line, sizeof line,
                      "<Event><No>%07zu</No><At>2026-12-21 %02zu:%02zu:%02zu</At>"
                      "<Text>input %zu changed to %s</Text></Event>\r\n",
                      n, (n / 3600) % 24, (n / 60) % 60, n % 60, n % 3 + 1, n % 2 ? "on" : "off");
    return std::string(line, static_cast<std::size_t>(len));
}

}  // namespace

// The result has exactly `size` bytes once head, tail and the padding frame fit. For a smaller
// size it is just head and tail, which may be shorter or longer than asked.
std::string statusDocument(std::size_t size, int variant) {
    const std::string readPart = tail(variant);
    std::string doc;
    doc.reserve(size + 256);
    doc.append(kHead);
    const std::size_t fixed = readPart.size();  // the head is in `doc` already
    // The log fills the room left; a comment line pads the last few bytes exactly.
    constexpr std::size_t kPadFrame = 9;  // "<!--" "-->" CR LF
    for (std::size_t n = 0;; ++n) {
        const std::string line = logLine(n);
        // Room for the padding frame is kept back with every line, so padding always fits after at
        // least one log line.
        if (doc.size() + line.size() + kPadFrame + fixed > size) break;
        doc.append(line);
    }
    if (doc.size() + fixed + kPadFrame <= size) {
        // With size 2000, 1000 bytes so far and a tail of 900, a line of 96 no longer fits and 91
        // blanks make up the rest.
        const std::size_t blanks = size - doc.size() - fixed - kPadFrame;
        doc.append("<!--");
        doc.append(blanks, ' ');
        doc.append("-->\r\n");
    }
    doc.append(readPart);
    return doc;
}

// The variant must not be negative, as its remainder is used as an index. The pointer refers to
// static storage and leads to 24 values in the order tail() writes them.
const std::string_view* expectedValues(int variant) {
    static constexpr std::string_view kValues[2][24] = {
        {"Yard gate",
         "Closed",
         "0",
         "2026-12-21 07:58:10",
         "2026-12-21 07:40:31",
         "Photocell",
         "1",
         "0",
         "Gate closed",
         "0",
         "0",
         "Tamper",
         "1",
         "1",
         "Supply",
         "23.9 V",
         "0",
         "Cabinet",
         "21.5",
         "0",
         "Light",
         "1",
         "Horn",
         "0"},
        {"Garage door",
         "Opening",
         "7",
         "2026-12-21 08:01:44",
         "2026-12-21 07:59:02",
         "Beam",
         "0",
         "1",
         "Gate open",
         "1",
         "1",
         "Cover",
         "0",
         "0",
         "Battery",
         "12.6 V",
         "1",
         "Outside",
         "-3.0",
         "1",
         "Lamp",
         "0",
         "Siren",
         "1"},
    };
    return kValues[variant % 2];
}

std::string withLfLineEnds(std::string_view crlfText) {
    std::string out;
    out.reserve(crlfText.size());
    for (char c : crlfText) {
        // Drops every CR, even one without an LF after it, so the result is shorter than the input
        // by the number of CRs.
        if (c != '\r') out.push_back(c);
    }
    return out;
}

// Opens the tag of every reading and closes none, then fills up with one-letter lines and ends in
// a closing tag that is cut off. If the opening tags alone exceed `size`, the body is longer than
// asked.
std::string hostileBody(std::size_t size) {
    std::string body;
    body.reserve(size);
    std::string_view parent;
    for (const support::Reading& r : support::kReadings) {
        // Neighbouring readings with the same parent share one opening tag; a parent that comes
        // back later is opened again.
        if (r.parent != parent) {
            parent = r.parent;
            body.append("<").append(parent).append(">");
        }
        body.append("<").append(r.child).append(">");
    }
    constexpr std::string_view kEnd = "</";
    // The filler comes in pairs, so an odd gap takes one extra letter first. With size 100 and 61
    // bytes of tags, 37 are left: one letter, 18 pairs and the ending make 100. The first test
    // keeps the unsigned subtraction from wrapping.
    if (body.size() + kEnd.size() < size && (size - body.size() - kEnd.size()) % 2 != 0)
        body.push_back('a');
    while (body.size() + 2 + kEnd.size() <= size) body.append("a\n");
    body.append(kEnd);
    return body;
}

std::string httpResponse(std::string_view body) {
    // The length is taken from the body itself, so it stays right for any content passed in.
    std::string response =
        "HTTP/1.0 200 OK\r\n"
        "Content-Type: text/xml\r\n"
        "Connection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    response.append(body);
    return response;
}

}  // namespace bench
