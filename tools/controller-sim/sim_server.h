// The controller's web server on Asio: accepts connections, reads one request from each,
// answers it through the ControllerService and closes the connection itself. Runs on the
// thread that runs its io_context; one slow client never holds up the others.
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
    // A client that has not sent its whole request head by then is dropped.
    std::chrono::milliseconds requestTimeout{5000};
    // After the answer the server waits this long for the client to close, reading and
    // discarding what it still sends, so that the answer is not lost to a reset.
    std::chrono::milliseconds lingerTimeout{2000};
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
