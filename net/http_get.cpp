#include "net/http_get.h"

#include <asio.hpp>
#include <memory>
#include <optional>

#include "net/http_request.h"
#include "net/percent_encoding.h"
#include "net/response_reader.h"
#include "net/url_split.h"

namespace net {

namespace {

using asio::ip::tcp;

// Each read takes whatever has arrived, up to this much.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// One TCP connection whose blocking steps are asynchronous operations run on a private
// io_context. A step with a deadline runs the context for at most that long; when the
// deadline passes first, the socket is closed, which ends the operation.
class Connection {
public:
    enum class Read { Data, Ended, Failed };

    // The system's connect attempt has no limit of its own, so it is one blocking call.
    bool connect(const tcp::endpoint& endpoint) {
        std::error_code ec;
        socket_.connect(endpoint, ec);
        return !ec;
    }

    // A long request may not fit the send buffer of a peer that does not read, so sending
    // has a deadline too.
    bool write(std::string_view bytes, std::chrono::milliseconds timeout) {
        std::error_code result = asio::error::would_block;
        asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                          [&](const std::error_code& ec, std::size_t) { result = ec; });
        return runFor(timeout) && !result;
    }

    // Waits at most `timeout` for data. Ended is the peer's orderly close or reset.
    Read readSome(char* buffer, std::size_t capacity, std::chrono::milliseconds timeout,
                  std::size_t& received) {
        std::error_code result = asio::error::would_block;
        received = 0;
        socket_.async_read_some(asio::buffer(buffer, capacity),
                                [&](const std::error_code& ec, std::size_t n) {
                                    result = ec;
                                    received = n;
                                });
        if (!runFor(timeout)) return Read::Failed;
        if (!result) return Read::Data;
        if (result == asio::error::eof || result == asio::error::connection_reset)
            return Read::Ended;
        return Read::Failed;
    }

    // Ends the exchange from this side: no more sending, then the socket goes.
    void shutDown() {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

    asio::io_context& context() { return io_; }

private:
    bool runFor(std::chrono::milliseconds timeout) {
        io_.restart();
        io_.run_for(timeout);
        if (io_.stopped()) return true;  // the operation completed
        std::error_code ignored;
        socket_.close(ignored);
        io_.run();  // lets the cancelled operation's handler run
        return false;
    }

    asio::io_context io_;
    tcp::socket socket_{io_};
};

// The first address of `host`: IPv4 addresses are looked up first, IPv6 only when there is
// no IPv4 address.
std::optional<tcp::endpoint> resolveFirst(asio::io_context& io, const std::string& host,
                                          std::uint16_t port) {
    tcp::resolver resolver(io);
    const std::string service = std::to_string(port);
    for (const tcp protocol : {tcp::v4(), tcp::v6()}) {
        std::error_code ec;
        const auto results =
            resolver.resolve(protocol, host, service, tcp::resolver::numeric_service, ec);
        if (!ec && !results.empty()) return results.begin()->endpoint();
    }
    return std::nullopt;
}

bool fetch(std::string_view url, BodyLines& lines, const FetchOptions& options) {
    const std::optional<UrlParts> parts = splitUrl(url);
    if (!parts) return false;
    const std::optional<std::string> request = composeRequest(*parts);
    if (!request) return false;
    const std::optional<std::uint16_t> port = parsePort(parts->port);
    if (!port) return false;

    Connection connection;
    const std::optional<tcp::endpoint> endpoint =
        resolveFirst(connection.context(), parts->host, *port);
    if (!endpoint || !connection.connect(*endpoint)) return false;
    if (!connection.write(*request, options.sendTimeout)) return false;

    // Every round either ends the loop or hands the reader at least one byte, and the reader
    // fails once the answer passes its bounds, so the loop ends.
    ResponseReader reader;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
    ResponseReader::Result result = ResponseReader::Result::NeedMore;
    while (result == ResponseReader::Result::NeedMore) {
        std::size_t received = 0;
        switch (connection.readSome(buffer.get(), kReadBufferBytes, options.readIdleTimeout,
                                    received)) {
            case Connection::Read::Data:
                result = reader.feed(std::string_view(buffer.get(), received));
                break;
            case Connection::Read::Ended:
                result = reader.endOfConnection();
                break;
            case Connection::Read::Failed:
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

std::string composeStatusUrl(std::string_view address, std::string_view port,
                             std::string_view password, std::string_view parameter) {
    std::string url;
    url.reserve(40 + address.size() + port.size() + 3 * password.size() + parameter.size());
    url.append("http://").append(address).append(":").append(port);
    url.append("/current_state.xml?pw=");
    appendQueryValueEncoded(url, password);
    url.append("&").append(parameter);
    return url;
}

}  // namespace net
