// The controller's web server on Asio: accepts connections, reads one request from each,
// answers it through the ControllerService and closes the connection itself. Runs on the
// thread that runs its io_context; one slow client never holds up the others, and idle
// connections cannot keep a client that sends its request from being served: a connection
// that sends nothing is dropped sooner than one that is sending its request, and when every
// place is taken a new connection takes the place of the one that has been idle longest.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "tools/controller-sim/controller_service.h"

namespace controller_sim {

using LogSink = std::function<void(const std::string& line)>;

struct ServerLimits {
    // A client that has sent nothing by then after its connection was accepted is dropped.
    std::chrono::milliseconds firstByteTimeout{1000};
    // A client that has not sent its whole request head by then after its connection was
    // accepted is dropped.
    std::chrono::milliseconds requestTimeout{5000};
    // After the answer the server waits this long for the client to close, reading and
    // discarding what it still sends, so that the answer is not lost to a reset.
    std::chrono::milliseconds lingerTimeout{2000};
    // Connections open at once. When all are taken, a new connection takes the place of the
    // one still reading its request whose last byte (or whose accept, when it has sent
    // nothing) is oldest; when every one is past its request, the new connection is closed.
    std::size_t maxConnections = 64;
};

class SimServer {
public:
    // Opens the listening socket; `error` tells why that failed, the server then serves
    // nothing. `service` must outlive every handler that the io_context holds, and the
    // server must stay until its io_context has stopped running.
    SimServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint,
              ControllerService& service, LogSink log, ServerLimits limits, std::error_code& error);

    asio::ip::tcp::endpoint localEndpoint() const;

    // Stops accepting; connections under way finish on their own.
    void stop();

    struct Shared;

private:
    void accept();

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    std::shared_ptr<Shared> shared_;
    bool stopped_ = false;
};

// "127.0.0.1:8080" or "[::1]:8080".
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace controller_sim
