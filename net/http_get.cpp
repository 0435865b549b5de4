/*
 * Carries out one GET, from URL text to body lines. The URL is split, composed into a request and
 * its port parsed before a connection is opened; received bytes then go to a ResponseReader until
 * it stops asking for more. The inner fetch records each expected failure in the report, while
 * httpGetText resets the outputs first and turns exceptions into a failed transfer.
 */
#include "net/http_get.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "net/http_request.h"
#include "net/response_reader.h"
#include "net/tcp_connection.h"
#include "net/url_split.h"

namespace net {

namespace {

// Each read takes whatever has arrived, up to this much.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

using Failure = FetchReport::Failure;

// The constant false lets a step record its failure and leave fetch in one statement.
bool failed(FetchReport& report, Failure failure) {
    report.failure = failure;
    return false;
}

// Writes `lines` only once the reader is done, and leaves `report` alone on success, so the caller
// must have reset it.
bool fetch(std::string_view url, BodyLines& lines, const FetchOptions& options,
           FetchReport& report) {
    const std::optional<UrlParts> parts = splitUrl(url);
    if (!parts) return failed(report, Failure::BadUrl);
    const std::optional<std::string> request = composeRequest(*parts);
    if (!request) return failed(report, Failure::BadUrl);
    // composeRequest lets through port text without blanks or control bytes, so a port such as
    // 65536 is stopped only here.
    const std::optional<std::uint16_t> port = parsePort(parts->port);
    if (!port) return failed(report, Failure::BadUrl);

    TcpConnection connection;
    if (!connection.connect(parts->host, *port)) return failed(report, Failure::NoConnection);
    if (!connection.write(*request, options.sendTimeout)) {
        return failed(report, Failure::SendFailed);
    }

    // Every round either ends the loop or hands the reader at least one byte, and the reader
    // fails once the response passes its bounds, so the loop ends.
    ResponseReader reader;
    // Left uninitialised, since only the first `received` bytes of a read go to the reader.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
    ResponseReader::Result result = ResponseReader::Result::NeedMore;
    while (result == ResponseReader::Result::NeedMore) {
        std::size_t received = 0;
        switch (connection.readSome(buffer.get(), kReadBufferBytes, options.readIdleTimeout,
                                    received)) {
            case TcpConnection::Read::Data:
                result = reader.feed(std::string_view(buffer.get(), received));
                break;
            // A closed connection can be the normal end of a response, so the reader decides
            // whether what it holds is complete.
            case TcpConnection::Read::Ended:
                result = reader.endOfConnection();
                break;
            case TcpConnection::Read::Failed:
                return failed(report, Failure::ReadFailed);
        }
    }
    connection.shutDown();
    if (result != ResponseReader::Result::Done) {
        report.responseError = reader.error();
        return failed(report, Failure::BadResponse);
    }
    // assignBody throws for a body beyond its 32-bit offsets; httpGetText then reports ReadFailed.
    lines.assignBody(reader.takeBody());
    return true;
}

}  // namespace

bool httpGetText(std::string_view url, BodyLines& lines, const FetchOptions& options) {
    FetchReport report;
    return httpGetText(url, lines, options, report);
}

bool httpGetText(std::string_view url, BodyLines& lines, const FetchOptions& options,
                 FetchReport& report) {
    // A reused report would otherwise keep an earlier failure through a successful transfer.
    report = {};
    lines.clear();
    try {
        if (fetch(url, lines, options, report)) return true;
    } catch (const std::exception&) {
        // A resource failure (no socket, no memory) is a failed transfer like any other.
        report.failure = Failure::ReadFailed;
    }
    lines.clear();
    return false;
}

std::string describe(const FetchReport& report) {
    switch (report.failure) {
        case Failure::None:
            return "no failure";
        case Failure::BadUrl:
            return "the address or port cannot be sent in a request";
        case Failure::NoConnection:
            return "no connection to the controller";
        case Failure::SendFailed:
            return "the request could not be sent";
        case Failure::ReadFailed:
            return "the controller's answer stopped coming";
        case Failure::BadResponse:
            return std::string("the controller's answer is unreadable: ") +
                   errorReason(report.responseError);
    }
    // Reached only for a value outside the enumerators, as every named case returns.
    return "the transfer failed";
}

}  // namespace net
