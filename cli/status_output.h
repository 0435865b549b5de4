// The status written for people, for scripts (JSON) and for a metrics collector (the text
// exposition format that node_exporter's textfile collector reads).
#pragma once

#include <string>
#include <string_view>

#include "cli/controller_status.h"

namespace cli {

// One line per value, "<the window's words>: <value>", in the window's order. A control byte
// in a value becomes "?", so that every value stays on its line.
std::string statusText(const ControllerStatus& status);

// One JSON object (docs/automation.md names its fields), ended by a line end. Text that is
// not UTF-8 has each bad byte replaced by U+FFFD.
std::string statusJson(const ControllerStatus& status);

// Every metric with its HELP and TYPE lines. Without a status (`status` null) only
// lumeno_opener_up, as 0.
std::string statusMetrics(const ControllerStatus* status);

// `text` with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace cli
