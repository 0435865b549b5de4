// The simulator's request reader and service on any bytes: reading the head in pieces, as the
// server does while bytes arrive, and one byte at a time, gives the outcome of reading it
// whole; no blank or control byte reaches the decoded path, the raw query or the log line;
// the log line does not depend on the password sent, so it never holds the right one; every
// answer states the length of its body in a well-formed head.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "sim/controller_service.h"
#include "sim/device_model.h"
#include "sim/request_head.h"

namespace {

using controller_sim::ParseResult;
using controller_sim::ParseStatus;

bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool holdsControl(std::string_view text) {
    for (const char c : text)
        if (isControl(c)) return true;
    return false;
}

bool sameOutcome(const ParseResult& a, const ParseResult& b) {
    if (a.status != b.status) return false;
    if (a.status == ParseStatus::Bad) return a.errorStatus == b.errorStatus && a.reason == b.reason;
    if (a.status == ParseStatus::NeedMore) return true;
    return a.consumed == b.consumed && a.request.method == b.request.method &&
           a.request.rawPath == b.request.rawPath && a.request.path == b.request.path &&
           a.request.rawQuery == b.request.rawQuery &&
           a.request.minorVersion == b.request.minorVersion;
}

// Feeds the bytes to one reader in pieces whose sizes come from `seed` (0: one byte at a time),
// as the server does while bytes arrive, and stops at the first outcome as the server does.
ParseResult readInPieces(std::string_view bytes, std::uint8_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    controller_sim::RequestHeadReader reader;
    std::size_t have = 0;
    while (true) {
        std::size_t piece = 1;
        if (seed != 0) {
            state = state * 1103515245u + 12345u;
            piece = 1 + (state >> 16) % 64;
        }
        piece = std::min(piece, bytes.size() - have);
        const ParseResult& r = reader.feed(bytes.substr(have, piece));
        have += piece;
        if (r.status != ParseStatus::NeedMore) {
            // It took bytes up to its outcome, and no more once it had one.
            FUZZ_CHECK(reader.received() <= have);
            FUZZ_CHECK(reader.feed("more").status == r.status);
            return r;
        }
        FUZZ_CHECK(reader.received() == have);
        if (have == bytes.size()) return r;
    }
}

// The answer's head is CR LF lines of printable bytes, and its Content-Length is the size of
// what follows the head.
void checkResponse(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos);
    const std::string_view head(response.data(), end + 2);
    FUZZ_CHECK(head.substr(0, 9) == "HTTP/1.1 ");
    std::size_t lengths = 0;
    std::size_t stated = 0;
    for (std::size_t pos = 0; pos < head.size();) {
        const auto lineEnd = head.find("\r\n", pos);
        FUZZ_CHECK(lineEnd != std::string_view::npos);
        const std::string_view line = head.substr(pos, lineEnd - pos);
        FUZZ_CHECK(!line.empty() && !holdsControl(line));
        constexpr std::string_view kLength = "Content-Length: ";
        if (line.substr(0, kLength.size()) == kLength) {
            ++lengths;
            stated = std::stoul(std::string(line.substr(kLength.size())));
        }
        pos = lineEnd + 2;
    }
    FUZZ_CHECK(lengths == 1);
    FUZZ_CHECK(stated == response.size() - end - 4);
}

// Percent-decodes a query key as the service does; empty when it cannot be decoded.
std::optional<std::string> decodedKey(std::string_view piece) {
    return controller_sim::percentDecode(piece.substr(0, piece.find('=')), true);
}

// The query with the value of every piece that may carry the password (its key decodes to
// "pw", or cannot be decoded) replaced by `value`; also gives the first password sent.
std::string withPasswordsReplaced(std::string_view query, std::string_view value,
                                  std::optional<std::string>& firstPassword) {
    std::string out;
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        if (start > 0) out.push_back('&');
        start = end + 1;
        const auto key = decodedKey(piece);
        if (key && *key != "pw") {
            out.append(piece);
            continue;
        }
        const auto equals = piece.find('=');
        if (key && !firstPassword) {
            firstPassword = controller_sim::percentDecode(
                equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1),
                true);
            if (!firstPassword) firstPassword = std::string();
        }
        out.append(piece.substr(0, equals)).append("=").append(value);
    }
    return out;
}

controller_sim::DeviceSettings deviceSettings() {
    controller_sim::DeviceSettings s;
    s.seed = 7;
    return s;
}

controller_sim::TimePoint fixedNow() {
    return controller_sim::TimePoint(std::chrono::hours(24 * 365 * 56));
}

// Answers `request` on a fresh device whose password is `password`.
controller_sim::Exchange answerOnce(const controller_sim::HttpRequest& request,
                                    const std::string& password) {
    controller_sim::DeviceModel device(deviceSettings(), fixedNow);
    controller_sim::ControllerService service(device, password);
    return service.answer(request);
}

// A password that the service is given and the request carries only in its pw pieces.
constexpr std::string_view kOtherPassword = "k3Y!q9";
constexpr std::string_view kOtherPasswordSent = "k3Y%21q9";

void checkService(const controller_sim::HttpRequest& request, std::string_view input) {
    std::optional<std::string> sent;
    controller_sim::HttpRequest other = request;
    other.rawQuery = withPasswordsReplaced(request.rawQuery, kOtherPasswordSent, sent);

    // The password sent is the right one; then a request that sent another password in the
    // same places, to a device whose password that is: the two log lines are the same, so
    // the log holds nothing of the password.
    const std::string right = sent.value_or("pelix");
    const controller_sim::Exchange first = answerOnce(request, right);
    const controller_sim::Exchange second = answerOnce(other, std::string(kOtherPassword));
    checkResponse(first.response);
    checkResponse(second.response);
    FUZZ_CHECK(!holdsControl(first.logLine));
    const auto target = [](const std::string& line) { return line.substr(0, line.find(" -> ")); };
    FUZZ_CHECK(target(first.logLine) == target(second.logLine));
    const bool bothRead = controller_sim::parseQuery(request.rawQuery).has_value() ==
                          controller_sim::parseQuery(other.rawQuery).has_value();
    if (sent && bothRead) FUZZ_CHECK(first.logLine == second.logLine);
    if (input.find(kOtherPassword) == std::string_view::npos &&
        input.find(kOtherPasswordSent) == std::string_view::npos) {
        FUZZ_CHECK(second.logLine.find(kOtherPassword) == std::string::npos);
        FUZZ_CHECK(second.logLine.find(kOtherPasswordSent) == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const ParseResult whole = controller_sim::parseRequestHead(bytes);
    FUZZ_CHECK(sameOutcome(readInPieces(bytes, seed), whole));
    if (seed != 0) FUZZ_CHECK(sameOutcome(readInPieces(bytes, 0), whole));

    if (whole.status == ParseStatus::Bad) {
        FUZZ_CHECK(whole.errorStatus >= 400 && !whole.reason.empty());
        controller_sim::DeviceModel device(deviceSettings(), fixedNow);
        const controller_sim::ControllerService service(device, "pelix");
        const controller_sim::Exchange e = service.reject(whole.errorStatus, whole.reason);
        checkResponse(e.response);
        FUZZ_CHECK(!holdsControl(e.logLine));
        return 0;
    }
    if (whole.status == ParseStatus::NeedMore) return 0;

    // The head read whole, up to its empty line: bytes after it change nothing.
    FUZZ_CHECK(whole.consumed <= bytes.size());
    FUZZ_CHECK(
        sameOutcome(controller_sim::parseRequestHead(bytes.substr(0, whole.consumed)), whole));
    const controller_sim::HttpRequest& request = whole.request;
    FUZZ_CHECK(!holdsControl(request.path));
    for (const std::string* text : {&request.rawPath, &request.rawQuery, &request.method}) {
        FUZZ_CHECK(text->find(' ') == std::string::npos && !holdsControl(*text));
    }
    checkService(request, bytes);
    return 0;
}
