// The documents the controller answers with: its status, and the refusal of a wrong
// password. Written the way the controller writes them: an XML declaration, one simple
// element a line, no attributes, CR LF line ends.
#pragma once

#include <string>

#include "sim/device_model.h"

namespace controller_sim {

// The status document for one moment of the device.
std::string statusDocument(const DeviceSnapshot& snapshot);

// The answer to a request with a wrong or missing password; it holds a <Message> element.
std::string refusalDocument();

// A moment as the controller shows it: local time, "YYYY-MM-DD hh:mm:ss".
std::string formatTimestamp(TimePoint at);

}  // namespace controller_sim
