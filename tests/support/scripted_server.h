// A loopback HTTP test server that answers from a byte script. For each connection it reads
// the request up to its empty line, records the exact bytes, then plays the script: send
// bytes, pause, close in order, reset, or stay silent. It runs on a thread of its own and
// listens only on 127.0.0.1 or ::1, on a port the system picks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace support {

struct Step {
    enum class Kind {
        Send,    // write `bytes`
        Pause,   // wait `duration`
        Close,   // orderly close: shut down sending (FIN), then close
        Reset,   // abortive close: SO_LINGER 0, so the peer sees a reset
        Silent,  // send nothing more and keep the connection open until the peer closes it
                 // (or kMaxSilence passes, or the server is destroyed)
    };
    Kind kind = Kind::Close;
    std::string bytes;
    std::chrono::milliseconds duration{0};
};

using Script = std::vector<Step>;

Step send(std::string bytes);
Step pause(std::chrono::milliseconds duration);
Step closeConnection();
Step resetConnection();
Step staySilent();

// A silent connection is closed after this long at the latest, so no test can hang on it.
inline constexpr std::chrono::milliseconds kMaxSilence{20000};
// A request larger than this is not waited for: the connection is closed.
inline constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

enum class Loopback { IPv4, IPv6 };

class ScriptedServer {
public:
    // Every connection is answered with `script`; a script that does not end in Close,
    // Reset or Silent is followed by an orderly close.
    explicit ScriptedServer(Script script, Loopback where = Loopback::IPv4);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // False when the loopback address could not be bound (no IPv6 on this machine, say).
    bool listening() const;
    std::uint16_t port() const;
    // The bytes received on each connection up to the request's empty line, and any that
    // arrived with them, in the order the requests were complete.
    std::vector<std::string> requests() const;
    // Connections accepted so far.
    std::size_t connections() const;
    // Connections that the peer closed (or reset) while the server was staying silent.
    std::size_t peerCloses() const;

    struct Impl;  // the listening socket, its thread and what was recorded; in the source

private:
    std::unique_ptr<Impl> impl_;
};

// A loopback listener that never accepts and so never reads: the system completes a
// connection and takes request bytes into its receive buffer until that is full, and then
// the sender's bytes stay in its own send buffer.
class DeafListener {
public:
    DeafListener();
    ~DeafListener();
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;
    std::uint16_t port() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A loopback port that nothing listens on, so that a connection to it is refused at once.
std::uint16_t closedLoopbackPort();

}  // namespace support
