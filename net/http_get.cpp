#include "net/http_get.h"

#include <memory>
#include <optional>

#include "net/http_request.h"
#include "net/response_reader.h"
#include "net/tcp_connection.h"
#include "net/url_split.h"

namespace net {

namespace {

// Each read takes whatever has arrived, up to this much.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

bool fetch(std::string_view url, BodyLines& lines, const FetchOptions& options) {
    const std::optional<UrlParts> parts = splitUrl(url);
    if (!parts) return false;
    const std::optional<std::string> request = composeRequest(*parts);
    if (!request) return false;
    const std::optional<std::uint16_t> port = parsePort(parts->port);
    if (!port) return false;

    TcpConnection connection;
    if (!connection.connect(parts->host, *port)) return false;
    if (!connection.write(*request, options.sendTimeout)) return false;

    // Every round either ends the loop or hands the reader at least one byte, and the reader
    // fails once the response passes its bounds, so the loop ends.
    ResponseReader reader;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
    ResponseReader::Result result = ResponseReader::Result::NeedMore;
    while (result == ResponseReader::Result::NeedMore) {
        std::size_t received = 0;
        switch (connection.readSome(buffer.get(), kReadBufferBytes, options.readIdleTimeout,
                                    received)) {
            case TcpConnection::Read::Data:
                result = reader.feed(std::string_view(buffer.get(), received));
                break;
            case TcpConnection::Read::Ended:
                result = reader.endOfConnection();
                break;
            case TcpConnection::Read::Failed:
                return false;
        }
    }
    connection.shutDown();
    if (result != ResponseReader::Result::Done) return false;
    lines.assignBody(reader.takeBody());
    return true;
}

}  // namespace

bool httpGetText(std::string_view url, BodyLines& lines, const FetchOptions& options) {
    lines.clear();
    try {
        if (fetch(url, lines, options)) return true;
    } catch (const std::exception&) {
        // A resource failure (no socket, no memory) is a failed transfer like any other.
    }
    lines.clear();
    return false;
}

}  // namespace net
