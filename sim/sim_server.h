// The controller's web server on Asio: accepts connections, reads one request from each,
// answers it through the ControllerService and closes the connection itself. Runs on the
// thread that runs its io_context; one slow client never holds up the others, and floods of
// connections cannot keep a client that sends its request from being served: a connection
// that sends nothing is dropped sooner than one that is sending its request, and when every
// place is taken a new connection takes the place of one that has been answered and is only
// waiting for its client to close, or else of the one that has been idle longest. Lines about
// connections given up on are summarised (LoadLog); each answered request has its own line.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "sim/controller_service.h"
#include "sim/load_log.h"

namespace controller_sim {

struct ServerLimits {
    // A client that has sent nothing by then after its connection was accepted is dropped.
    std::chrono::milliseconds firstByteTimeout{1000};
    // A client that has not sent its whole request head by then after its connection was
    // accepted is dropped.
    std::chrono::milliseconds requestTimeout{5000};
    // After the answer the server waits this long for the client to close, reading and
    // discarding what it still sends, so that the answer is not lost to a reset...
    std::chrono::milliseconds lingerTimeout{2000};
    // ...but no more than this many bytes: a client that goes on sending past its answer (a
    // line that never ends, say) is closed once it has sent them.
    std::size_t drainBytes = 16 * 1024;
    // Connections open at once. When all are taken, a new connection takes the place of the
    // one that has waited longest for its client to close after its answer; when there is
    // none, of the one still reading its request whose last byte (or whose accept, when it
    // has sent nothing) is oldest, once that one has had its grace. Until a place can be
    // given, the new connection waits, and those after it wait in the system's queue. When
    // the system runs out of descriptors for new connections, the server holds one place
    // fewer than it has open then.
    std::size_t maxConnections = 64;
    // A connection still reading its request keeps its place at least this long after its
    // accept, so that a client has time to send its request however fast others connect.
    std::chrono::milliseconds newcomerGrace{100};
};

class SimServer {
public:
    // Opens the listening socket; `error` tells why that failed, the server then serves
    // nothing. `service` must outlive every handler that the io_context holds, and the
    // server must stay until its io_context has stopped running.
    SimServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint,
              ControllerService& service, LogSink log, ServerLimits limits, std::error_code& error);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    asio::ip::tcp::endpoint localEndpoint() const;

    // Stops accepting and writes the counts of connections given up on that the log holds;
    // connections under way finish on their own.
    void stop();

    struct Shared;

private:
    void accept();
    void placeWaiting();
    void onAcceptFailed(const std::error_code& ec);

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    asio::steady_timer placeTimer_;
    asio::ip::tcp::socket waiting_;  // accepted, waiting for a place
    std::string waitingPeer_;
    std::shared_ptr<Shared> shared_;
    bool stopped_ = false;
};

// "127.0.0.1:8080" or "[::1]:8080".
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace controller_sim
