// The controller's web server on Asio: accepts connections, reads one request from each,
// answers it through the ControllerService and closes the connection itself. One slow client
// never holds up the others.
//
// Event loops. With ServerLimits::loops at 1 it runs on the thread that runs its io_context.
// With more (Linux only), each loop has a listening socket of its own on the same port
// (SO_REUSEPORT), among which the system spreads the connections, a share of the places, and
// a strand of the io_context; the server runs loops - 1 threads of its own on the io_context
// beside the caller's, so that a flood that fills one core leaves the accepts of the others
// ahead of it. Those threads start serving once the caller's thread runs the io_context, so
// that nothing is logged before what the caller writes first. The loops share the ControllerService
// and the log under one lock. Before it shares the port among its loops the server makes sure no
// other socket listens there: a program of the same user that shares the port as well could
// otherwise join the group.
//
// Floods of connections. The server accepts every connection as soon as the system has it, so
// that a client's request is read on its first turn, and a connection whose whole request has
// arrived is answered at once, whatever the state of the places. Places bound what is held at
// once. When all are taken, the newcomer takes the place of, in this order: the connection
// answered longest ago that only waits for its client's close; else the connection still
// reading its request that was heard from longest ago (its last byte, or its connect when it
// has sent nothing), once that one has had its grace (newcomerGrace since the client
// connected); else the connection whose answer has been waiting longest to be sent. A reader
// about to give up its place is read once more first, so bytes that have arrived but not yet
// been read count as heard. Only when every place is held by a reader still in its grace does
// the next accept wait, until the first grace ends or a place comes free.
//
// The grace runs from the client's connect as the system saw it (on Linux), not from the
// accept: a connection that waited in the listen queue has had that time to send its request,
// and one that has still sent nothing may be replaced at once. So a flood cannot make the
// queue a waiting line: the accept only ever waits for connections that came within the last
// grace, and whatever waits behind them longer than that is taken as fast as it can be read.
// Every connection has its own bounds besides (the first byte, the whole head, the wait for
// the close), so none holds a place longer than those however quiet the flood.
//
// Descriptors. When an accept fails for want of descriptors (the process's limit or the whole
// system's), the server closes a connection by the same rule and accepts again at once; when
// it holds none it could close, it accepts again as soon as one of its connections ends, or
// after 250 ms when it holds none at all. Its places follow the process's limit as it changes
// (fitPlacesToDescriptors); a full system table lowers nothing. When the limit leaves fewer
// than 16 places a loop, the loops past the first stop accepting and give back their
// listening sockets, and the first holds every place.
//
// Lifetime. Every handler holds the state it uses, so the server object may go at any time on
// a thread that runs the io_context, or on none. stop(), which the destructor runs too, ends
// every use of the ControllerService and the log sink: they must outlive the last call to
// stop(), nothing more. The destructor waits for the server's own threads, which end once the
// io_context has no more work (the answers still being sent are out).
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sim/controller_service.h"
#include "sim/descriptor_limit.h"
#include "sim/load_log.h"

namespace controller_sim {

namespace detail {
// What the server's loops share; defined with them in sim_server.cpp.
struct ServerShared;
}  // namespace detail

struct ServerLimits {
    // A client that has sent nothing by then after its connection was accepted is dropped.
    std::chrono::milliseconds firstByteTimeout{1000};
    // A client that has not sent its whole request head by then after its connection was
    // accepted is dropped.
    std::chrono::milliseconds requestTimeout{5000};
    // An answer not yet taken whole by the system this long after it was ready (a client that
    // does not read) is given up on and its connection closed. A bound of its own, so that a
    // request completed just within requestTimeout still has this long for its answer.
    std::chrono::milliseconds sendTimeout{5000};
    // After the answer the server waits this long for the client to close, reading and
    // discarding what it still sends, so that the answer is not lost to a reset...
    std::chrono::milliseconds lingerTimeout{2000};
    // ...but no more than this many bytes: a client that goes on sending past its answer (a
    // line that never ends, say) is closed once it has sent them.
    std::size_t drainBytes = 16 * 1024;
    // Connections held at once; see the rule above for what a newcomer does when all are
    // taken.
    std::size_t maxConnections = 1024;
    // A connection still reading its request keeps its place at least this long after its
    // accept, so that a client has time to send its request however fast others connect.
    std::chrono::milliseconds newcomerGrace{50};
    // Event loops, each on a thread of its own with a share of the places and a listening
    // socket on the port, among which the system spreads the connections (Linux only; one
    // elsewhere). More than one keeps the accepts ahead of a flood that fills one core.
    std::size_t loops = 1;
};

// The most event loops a server runs.
inline constexpr std::size_t kMaxLoops = 8;

// The loops the program runs: one a core, at most kMaxLoops, where the system can spread one
// port's connections among them (Linux); one elsewhere.
std::size_t defaultLoops();

class SimServer {
public:
    // Opens the listening socket; `error` tells why that failed, the server then serves
    // nothing.
    SimServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint,
              ControllerService& service, LogSink log, ServerLimits limits, std::error_code& error);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    asio::ip::tcp::endpoint localEndpoint() const;

    // Fits the places to the process's limit of open descriptors, `besides` of which the
    // program holds for other things: raises the soft limit toward what the places need and
    // holds fewer places when the hard limit does not allow them. Whenever an accept then
    // fails for want of descriptors, and while it holds fewer places than it wants, the server
    // reads the limit again and follows it. Says nothing; the caller reports the fit.
    DescriptorFit fitPlacesToDescriptors(std::size_t besides);

    std::size_t places() const;
    // The loops that accept connections now.
    std::size_t loops() const;
    // What ended one of the server's own threads, or empty; the io_context is stopped then.
    std::string failure() const;

    // Stops accepting, closes every connection that is reading its request or waiting for its
    // client's close, gives answers still being sent at most 1 s more, and writes the counts
    // the log holds. Once those answers are out the io_context has no more work from the
    // server, and its run() returns when nothing else keeps it.
    void stop();

private:
    std::shared_ptr<detail::ServerShared> shared_;
    std::vector<std::thread> threads_;  // the loops past the first
};

// "127.0.0.1:8080" or "[::1]:8080".
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace controller_sim
