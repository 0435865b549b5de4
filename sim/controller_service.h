// The controller's web interface: turns one request into one answer and one log line.
// Pure apart from the device it drives, so that it can be exercised without sockets.
#pragma once

#include <string>
#include <string_view>

#include "sim/device_model.h"
#include "sim/request_head.h"

namespace controller_sim {

inline constexpr std::string_view kStatusPath = "/current_state.xml";
inline constexpr std::string_view kServerName = "lumeno-controller-sim";

struct Exchange {
    std::string response;  // the complete HTTP answer, header block and body
    std::string logLine;   // what happened, never with the password in it
    std::string outcome;   // the kind of answer, a short fixed text: "200 status"
};

class ControllerService {
public:
    ControllerService(DeviceModel& device, std::string password);

    // Answers a complete request: the status (after applying its commands) when the
    // password is right, the refusal document when it is wrong or missing.
    Exchange answer(const HttpRequest& request);

    // Answers a request that could not be read.
    Exchange reject(int status, std::string_view reason) const;

private:
    DeviceModel& device_;
    std::string password_;
};

// An HTTP answer with Content-Length that tells the client the server closes.
std::string httpResponse(int status, std::string_view contentType, std::string_view body,
                         std::string_view extraHeaders = {});

std::string_view statusReason(int status) noexcept;

}  // namespace controller_sim
