#include "sim/controller_service.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "sim/status_document.h"

namespace controller_sim {

namespace {

constexpr std::string_view kXmlType = "text/xml; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kPasswordKey = "pw";
constexpr std::string_view kMaskedPassword = "pw=***";
// A logged target is cut here, so that a long request cannot flood the log.
constexpr std::size_t kMaxLoggedTarget = 200;
constexpr std::size_t kMaxLoggedLine = 400;

// The request's target as it may be logged: every "pw" piece of the query masked, and a
// piece whose key cannot be decoded masked too, since it might spell the key in escapes.
std::string loggedTarget(const HttpRequest& request) {
    std::string out = request.rawPath;
    if (!request.rawQuery.empty()) {
        out.push_back('?');
        std::string_view rest = request.rawQuery;
        bool first = true;
        while (true) {
            const auto amp = rest.find('&');
            const std::string_view piece = rest.substr(0, amp);
            if (!first) out.push_back('&');
            first = false;
            // The key is decoded only for the comparison, and other pieces are logged as received.
            // So "pw=abc&x=1" becomes "pw=***&x=1", and "p%77=abc" is masked as well, because %77
            // is "w".
            const auto key = percentDecode(piece.substr(0, piece.find('=')), true);
            if (!key || *key == kPasswordKey) {
                out.append(kMaskedPassword);
            } else {
                out.append(piece);
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    // The cut comes after masking and leaves at most 203 bytes, dots included.
    if (out.size() > kMaxLoggedTarget) {
        out.resize(kMaxLoggedTarget);
        out.append("...");
    }
    return out;
}

std::string_view effectText(CommandEffect effect) {
    switch (effect) {
        case CommandEffect::Applied:
            return "done";
        case CommandEffect::NoChange:
            return "no change";
        case CommandEffect::Ignored:
            return "ignored";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "ignored";
}

std::string errorBody(int status, std::string_view reason) {
    std::string body = std::to_string(status);
    body.append(" ").append(statusReason(status));
    // With a reason the body reads "400 Bad Request: malformed escape in query", without one "404
    // Not Found".
    if (!reason.empty()) body.append(": ").append(reason);
    body.append("\r\n");
    return body;
}

}  // namespace

std::string_view statusReason(int status) noexcept {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

std::string httpResponse(int status, std::string_view contentType, std::string_view body,
                         std::string_view extraHeaders) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    out.append(statusReason(status)).append("\r\n");
    out.append("Server: ").append(kServerName).append("\r\n");
    out.append("Content-Type: ").append(contentType).append("\r\n");
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("Cache-Control: no-cache\r\n");
    // Inserted as it stands, so each extra header must bring its own CR LF; otherwise it would run
    // into the Connection line.
    out.append(extraHeaders);
    out.append("Connection: close\r\n\r\n");
    out.append(body);
    return out;
}

ControllerService::ControllerService(DeviceModel& device, std::string password)
    : device_(device), password_(std::move(password)) {}

Exchange ControllerService::reject(int status, std::string_view reason) const {
    std::string log = std::to_string(status) + " " + std::string(statusReason(status));
    if (!reason.empty()) log.append(" (").append(reason).append(")");
    // Copied before `log` is moved into the result below.
    std::string outcome = log;
    return {httpResponse(status, kTextType, errorBody(status, reason)), std::move(log),
            std::move(outcome)};
}

Exchange ControllerService::answer(const HttpRequest& request) {
    const std::string line = request.method + " " + loggedTarget(request) + " -> ";
    const auto refuse = [&](int status, std::string_view reason) {
        Exchange e = reject(status, reason);
        // Only the log line gets the method and target in front; the outcome stays as reject()
        // made it.
        e.logLine = line + e.logLine;
        return e;
    };
    if (request.method != "GET") {
        Exchange e = refuse(405, {});
        // The response is built again because reject() takes no extra headers, and a 405 answer
        // has to name the allowed methods.
        e.response = httpResponse(405, kTextType, errorBody(405, {}), "Allow: GET\r\n");
        return e;
    }
    if (request.path != kStatusPath) return refuse(404, {});
    const auto params = parseQuery(request.rawQuery);
    if (!params) return refuse(400, "malformed escape in query");

    // Stays empty when the query has no password. An empty optional equals no string, so a missing
    // password is refused even if the configured one is empty. The first "pw" decides; later ones
    // are not compared.
    std::optional<std::string_view> password;
    for (const auto& p : *params) {
        if (p.key == kPasswordKey) {
            password = p.value;
            break;
        }
    }
    if (password != std::string_view(password_)) {
        // A wrong password is still answered with status 200; the refusal is told by the XML
        // document, so a client has to read the body to notice it.
        return {httpResponse(200, kXmlType, refusalDocument()), line + "200 wrong password",
                "200 wrong password"};
    }

    std::string effects;
    // Commands run in query order, and the password may stand anywhere among them, since it was
    // checked before this loop. Every "pw" parameter is skipped, repeated ones included.
    for (const auto& p : *params) {
        if (p.key == kPasswordKey) continue;
        effects.append(", ").append(p.raw).append(" ").append(
            effectText(device_.apply(p.key, p.value)));
    }
    // Taken after the commands, so that the document and the log show the state they led to.
    const DeviceSnapshot snapshot = device_.snapshot();
    std::string log = line + "200 status, " + std::string(openerStateName(snapshot.opener));
    log.append(effects);
    // The target was already cut, but the effects grow with the number of parameters, so the whole
    // line needs its own limit.
    if (log.size() > kMaxLoggedLine) {
        log.resize(kMaxLoggedLine);
        log.append("...");
    }
    return {httpResponse(200, kXmlType, statusDocument(snapshot)), std::move(log), "200 status"};
}

}  // namespace controller_sim
